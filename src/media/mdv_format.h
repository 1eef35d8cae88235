// A blank microdrive cartridge, as the QL's FORMAT leaves one: the records of a cartridge
// image remade with a new medium name, a map and an empty directory, every other sector free.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// The records of a blank cartridge, one for each entry of `sectors` (the sector numbers in
// the order the tape passes the head, as the old image had them), named `name` (cut to 10
// characters and space-padded) and stamped with `random` in every sector header. The map
// goes in the lowest sector number there is, the directory (its own 64-byte entry, length 64)
// in the next. Empty when `sectors` holds fewer than two sectors, more than 255 or one twice.
std::vector<uint8_t> make_blank_cartridge(const std::vector<uint8_t>& sectors, std::string_view name, uint16_t random);
