// The fields of a directory-device channel block that both back ends use.
#include "drivers/channel_block.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cpu/bus.h"

// Ties a channel block in emulated memory to its host control block and reads the fields both
// share. The tie is a slot number in the block, checked against the channel address kept in the
// control block. Descriptor lookups go through it, so a control block must be attached before a
// descriptor is set. Mount lookups and the FS.XINF reply use the block's device index and drive
// number instead, range-checked before they index the drive table.
std::string chan_name(uint32_t ch)
{
    uint32_t n = peek_w(ch + chan::kNameLen);
    if (n > chan::kMaxName) n = chan::kMaxName;
    std::string s(n, '\0');
    for (uint32_t i = 0; i < n; ++i) s[i] = static_cast<char>(peek_b(ch + chan::kName + i));
    return s;
}

namespace {
std::vector<HF_FCB*> fcb_slots;  // slot k + 1 of a channel block
}

HF_FCB* chan_fcb(uint32_t ch)
{
    const uint32_t k = peek_l(ch + chan::kFcbLow);
    // Slots count from 1, so a stored 3 selects fcb_slots[2] and 0 means nothing is attached.
    if (k == 0 || k > fcb_slots.size()) return nullptr;
    HF_FCB* f = fcb_slots[k - 1];
    return f && f->chan == ch ? f : nullptr;
}

void set_chan_fcb(uint32_t ch, HF_FCB* f)
{
    // The old control block is unhooked but not deleted; emptying its slot first lets the search
    // below reuse it.
    if (HF_FCB* old = chan_fcb(ch)) {
        fcb_slots[peek_l(ch + chan::kFcbLow) - 1] = nullptr;
        old->chan = 0;
    }
    uint32_t k = 0;
    if (f) {
        auto free_slot = std::find(fcb_slots.begin(), fcb_slots.end(), nullptr);
        // Growing the vector can move it, so the iterator must be taken from insert.
        if (free_slot == fcb_slots.end()) free_slot = fcb_slots.insert(free_slot, nullptr);
        *free_slot = f;
        f->chan = ch;
        k = static_cast<uint32_t>(free_slot - fcb_slots.begin()) + 1;
    }
    poke_l(ch + chan::kFcbHigh, 0);
    poke_l(ch + chan::kFcbLow, k);
}

int chan_fd(uint32_t ch)
{
    const HF_FCB* f = chan_fcb(ch);
    return f ? f->fd : -1;
}

void set_chan_fd(uint32_t ch, int fd)
{
    // With no control block attached, only the copy is written and chan_fd still returns -1.
    if (HF_FCB* f = chan_fcb(ch)) f->fd = fd;
    poke_l(ch + chan::kHostFd, static_cast<uint32_t>(fd));
}

std::string chan_drive_mount(uint32_t ch)
{
    int32_t dev = static_cast<int32_t>(peek_l(ch + chan::kDevIndex));
    uint32_t drive = peek_w(ch + chan::kDrive);
    if (dev < 0 || dev >= kMaxDevices || drive >= kDrives || !drives[dev].mountPoints[drive]) return {};
    return drives[dev].mountPoints[drive];
}

bool nul_in_qname(std::string_view q) { return q.find('\0') != std::string_view::npos; }

void xinf_block(uint32_t ch, uint32_t total_k, uint32_t free_k, uint8_t* x)
{
    std::memset(x, 0xFF, 64);
    int32_t dev = static_cast<int32_t>(peek_l(ch + chan::kDevIndex));
    std::string mount = dev < 0 ? "kQVFSo root" : chan_drive_mount(ch);
    const char* qname = dev >= 0 && dev < kMaxDevices && drives[dev].qname ? drives[dev].qname : "";
    // Cut to 20 bytes, the text ends before the device-name length at offset 22.
    size_t ml = std::min<size_t>(mount.size(), 20);
    store_be16(x, static_cast<uint32_t>(ml));
    std::memcpy(x + 2, mount.data(), ml);
    size_t nl = std::min<size_t>(std::strlen(qname), 4);
    store_be16(x + 22, static_cast<uint32_t>(nl));
    std::memcpy(x + 24, qname, nl);
    // Drives are stored from 0 but reported from 1.
    x[28] = static_cast<uint8_t>(peek_w(ch + chan::kDrive) + 1);
    x[29] = 0;
    store_be16(x + 30, 1024);
    store_be32(x + 32, total_k);
    store_be32(x + 36, free_k);
    store_be32(x + 40, 64);
}
