// The check of a QL-format medium when it is opened: what the files own against what the map
// and the header say is free.
#pragma once

// Result of CheckMedium.
enum class MediumCheck {
    sound,      // the map agrees with the files
    repaired,   // the free space was rebuilt in memory from what the files own; it goes out
                // with the first write
    shared,     // two files claim one group or block: the medium is now read-only
    unreadable  // a directory could not be read: nothing was judged or changed
};

// Checks the current (writable) medium and writes nothing. On QLWA media every file owns the
// groups its length needs and the rest of its own chain (what an interrupted write leaves);
// everything else beyond the header and map is free: a free chain or count that disagrees is
// mended in memory, to go out with the user's first write. On floppies the free count is made
// to agree with the map. Files that share a group, or a block named twice in a floppy map,
// make the medium read-only.
MediumCheck CheckMedium();
