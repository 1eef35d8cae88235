// The idle release of QL-format medium images.
#pragma once

// Closes QL-format medium images that have been idle for a while; every 27th timer tick.
void TestCloseDevs();
