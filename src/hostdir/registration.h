// The host-directory drives' pieces on the machine: their back end of the directory devices,
// the RAM device's directories made at start-up and wiped at exit, and the reopening of host
// files in a forked copy.
#pragma once

void hostdir_register();
