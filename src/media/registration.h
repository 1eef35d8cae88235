// The medium images' pieces on the machine: their back end of the directory devices and the
// release of idle images.
#pragma once

void media_register();
