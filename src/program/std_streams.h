// The three standard descriptors at start-up.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that none of them is
// handed out by a later open: with standard output closed, the first file a QL program opens
// would otherwise receive the console's text, and with standard input closed its contents
// would run as commands. Called first thing in main, before anything else is opened.
void ensure_standard_streams();
