// The file systems' pieces on the machine: the directory-device entries, the idle release of
// media images, the RAM device's wipe at exit and the reopening of files in a forked copy.
#pragma once

void fs_register();
