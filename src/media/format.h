// New, empty QL-format media: what a format leaves on a double-density ("QL5A") or
// high-density ("QL5B") floppy, or a "QLWA" hard disk of a chosen size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class NewMedium { ql5a, ql5b, qlwa };

// The image bytes of an empty medium named `name` (up to 10 characters on floppies, 20 on a
// hard disk). `sectors` is the hard disk's size (at least 64 sectors, at most 65535 x 64);
// floppies have 1440 (QL5A) or 2880 (QL5B). Empty when the size cannot be made.
std::vector<uint8_t> make_empty_medium(NewMedium kind, const std::string& name, uint32_t sectors);
