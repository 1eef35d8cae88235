// The check of a QL-format medium when it is opened: what the files own against what the map
// and the header say is free.
#pragma once

// Result of CheckMedium.
enum class MediumCheck {
    sound,      // the map agrees with the files
    repaired,   // the free space was rebuilt from what the files own and written back
    shared,     // two files claim one group or block: the medium is now read-only
    unreadable  // a directory could not be read: nothing was judged or changed
};

// Checks the current (writable) medium. On QLWA media every file owns the groups its length
// needs and everything else beyond the header and map is free: a free chain or count that
// disagrees, or a file chain that runs on past what its length needs (the trace of an
// interrupted write), is mended and written back. On floppies the free count is made to agree
// with the map. Files that share a group, or a block named twice in a floppy map, make the
// medium read-only.
MediumCheck CheckMedium();
