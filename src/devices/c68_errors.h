// Host error numbers in the numbering of the QL's c68 C library.
#pragma once

// The c68 number of a host socket error (ENOTSOCK to EINPROGRESS become 40 to 67); every
// other error gives -1.
int c68err(int err);
