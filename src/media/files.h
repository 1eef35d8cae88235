// QL-format media images: opening, making, deleting and closing files and directories.
#pragma once

#include <cstdint>

#include "media/medium.h"

// Channels of kind-1 drives (the emulated address of the channel block). Each selects the
// drive's medium first, loading it when it is not open.
// The drive's medium, now current; null when it cannot be opened.
FLP_FCB* QFOpenDisk(uint32_t ch);
// Open of a file: keys 0 and 1 an existing one (1 shared), 2 a new one, 3 a new one or an
// existing one emptied; 0 or a QDOS error.
int image_open(uint32_t ch, int key);
// Open of a directory (key 4); 0 or a QDOS error.
int image_open_dir(uint32_t ch);
// Deletion (key -1); 0 or a QDOS error. No channel is made.
int image_delete(uint32_t ch);
// FS.MKDIR on the channel's file (empty, just made): QLWA media make it a directory and move
// the files of its parent named after it into it; floppies cannot hold one (QERR_NI).
int image_make_dir(uint32_t ch);
// QLWA: an entry for a new file in the directory `dirfn` (as FileNumber gives a directory):
// the first unused one, or a new one at the end, the directory grown to hold it. *n gets its
// index; 0 or a QDOS error.
int image_new_entry(const FileNum& dirfn, int* n);
// Marks the directory sector of the entry last fetched by GetFileHeader changed.
void RewriteHeader();
// Data length of the channel's file, -1 when the medium cannot be opened.
int32_t image_length(uint32_t ch);
void image_close(uint32_t ch);
