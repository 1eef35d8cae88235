// QL-format media images: directories and the search for a file by its QDOS name.
#pragma once

#include <cstdint>
#include <string_view>

#include "media/medium.h"

// Directories. A directory is a file of 64-byte entries (QDOS file headers) whose first entry
// belongs to the directory itself; on QLWA media the word at 58 of an entry is the file's
// first group, and subdirectory d holds its file f under the full name d_f.
constexpr int kEntryLen = 64;

// Entry i of directory `dir` inside its cached sector (valid until the next cache request);
// null with current_medium.error set when that sector cannot be read.
uint8_t* DirEntry(int dir, int i);
// Entries (the first included) that directory `dir` of `len` bytes can really hold: len / 64,
// but on QLWA media no more than the different groups of its chain hold, so that a chain that
// loops is not read round and round.
uint32_t dir_entry_count(int dir, uint32_t len);
// A directory entry (a copy of it) made fit to be shown to the QL: one that no QDOS could have
// written is shown as unused (a length past the medium's size) or with its name cut to 36
// characters (a longer name length), so that no program listing it runs on for ever.
void ShowEntry(uint8_t* e);
// Number of the root directory: 0 on floppies, its first group on QLWA media.
int root_number();
// The root directory of the current medium, as a directory channel or search result holds it.
inline bool is_root(const FileNum& f) { return f.entrynum == 0 && f.file == root_number(); }
// Searches `name` (QDOS rules: letters of either case match) from the root, descending into
// subdirectories. Not found: file 0, entrynum -1. With `dir_wanted` the deepest directory the
// name leads to is the result (the root when none); *matched gets the length of name matched.
FileNum FileNumber(std::string_view name, bool dir_wanted, int* matched);
// The file's 64-byte entry inside its cached directory sector (also kept in lastSector), or
// null with current_medium.error set.
uint8_t* GetFileHeader(const FileNum& file, int entry);
// Data length of the file (entry length - 64; the root: root_flen() - 64), 0 when unreadable.
uint32_t qfLen(const FileNum& file, int entry);
