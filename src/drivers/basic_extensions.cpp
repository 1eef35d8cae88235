// SuperBASIC keywords that reach the host, and their linkage into SuperBASIC.
//
// The keywords are linked with the standard QDOS procedure table (BP.INIT). Each keyword's
// code is the single word 0xAAB0; BASEXTCmd tells them apart by the address it runs at.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qdos/abi.h"
#include "host/log.h"
#include "cpu/cpu.h"
#include "cpu/handlers.h"
#include "drivers/host_keywords.h"
#include "host/process.h"
#include "cpu/bus.h"
#include "drivers/basic_extensions.h"
#include "qdos/strings.h"
#include "qdos/rom_patch.h"
#include "qdos/traps.h"

BAS_PFENTRY* ext_list = nullptr;

namespace {

// SuperBASIC: A6 is the base of its area, A3 to A5 the arguments' name-table entries, and the
// arithmetic stack pointer (relative to A6) lives at 0x58(A6).
constexpr uint32_t kBvRip = 0x58;

// QDOS vectors of the SuperBASIC interface.
constexpr uint32_t kBpInit = 0x110;   // link procedures and functions
constexpr uint32_t kCaGtstr = 0x116;  // fetch string arguments
constexpr uint32_t kCaGtlin = 0x118;  // fetch long-integer arguments
constexpr uint32_t kBvChrix = 0x11A;  // reserve room on the arithmetic stack

uint32_t sb_base() { return cpu.areg(6); }
uint32_t rip() { return peek_l(sb_base() + kBvRip); }
void set_rip(uint32_t v)
{
    poke_l(sb_base() + kBvRip, v);
    cpu.set_areg(1, v);
}

uint32_t even(uint32_t n) { return (n + 1) & ~1u; }

// Fetches the first argument through a CA.GTxxx vector: A5 is moved down to cover only it.
// Returns false when there is no argument at all; otherwise D0 and D3 tell how it went.
bool fetch_first(uint32_t vector, int limit)
{
    if (bas_argcount() < 1) return false;
    int32_t a5 = cpu.reg[13];
    cpu.set_areg(5, cpu.areg(3) + 8);
    QLvector(vector, limit);
    cpu.reg[13] = a5;
    return true;
}

bool fetched_one() { return (cpu.dreg(3) & 0xFFFF) == 1; }

void add_keyword(const char* name, int type, bas_err (*command)())
{
    ext_list = new BAS_PFENTRY{name, type, command, 0, ext_list};
}

// The word the linkage table gives for a group: the count, or a larger figure when the names
// are long, which SuperBASIC uses to size its name table.
uint32_t group_word(uint32_t count, uint32_t names)
{
    return 7 * count >= names ? count : (count + names + 7) / 8;
}

// Writes the entries of one type; returns the next table position.
uint32_t write_group(BAS_PFENTRY* list, int type, uint32_t pos, uint32_t* code)
{
    for (BAS_PFENTRY* e = list; e; e = e->link) {
        if (e->type != type) continue;
        if (pos & 1) {
            log_message(kError, "basic extension problem");
            cleanup(3);
        }
        poke_w(*code, kOpBasExt);
        e->code_addr = *code;
        poke_w(pos, static_cast<uint16_t>(static_cast<int16_t>(*code - pos)));
        uint32_t len = static_cast<uint32_t>(std::strlen(e->name));
        poke_b(pos + 2, len);
        for (uint32_t i = 0; i < len; ++i) poke_b(pos + 3 + i, static_cast<uint8_t>(e->name[i]));
        pos += even(3 + len);
        *code += 2;
    }
    return pos;
}

}  // namespace

int bas_argcount() { return static_cast<int>((cpu.areg(5) - cpu.areg(3)) / 8); }

uint32_t bas_resstack(int n)
{
    uint32_t size = even(static_cast<uint32_t>(n));
    cpu.reg[1] = static_cast<int32_t>(size);
    QLvector(kBvChrix, 200000);
    if (static_cast<int32_t>(cpu.dreg(0)) < -1) return 0;
    set_rip(rip() - size);
    return sb_base() + rip();
}

void bas_deallocstack(int n)
{
    if (n & 1) log_message(kWarning, "deallocing %d bytes of SB stack ?!?!!", n);
    set_rip(rip() + static_cast<uint32_t>(n));
}

int bas_getln(int32_t* value)
{
    if (!fetch_first(kCaGtlin, 20000000) || cpu.reg[0] != 0 || !fetched_one()) return -1;
    *value = static_cast<int32_t>(peek_l(sb_base() + cpu.areg(1)));
    bas_deallocstack(4);
    return 0;
}

bool bas_getstr(std::string* out)
{
    if (!fetch_first(kCaGtstr, 2000000) || cpu.reg[0] < 0 || !fetched_one()) return false;
    *out = peek_qstr(sb_base() + cpu.areg(1));
    bas_deallocstack(static_cast<int>(even(2 + static_cast<uint32_t>(out->size()))));
    return true;
}

void bas_retstr(int len, const char* text)
{
    uint32_t at = bas_resstack(len + 2);
    if (!at) return;
    poke_qstr(at, std::string_view(text, static_cast<size_t>(len)));
    cpu.reg[4] = 1;
}

void bas_retint(int v)
{
    uint32_t at = bas_resstack(2);
    if (!at) return;
    poke_w(at, static_cast<uint32_t>(v));
    cpu.reg[4] = 3;
}

void create_link_table(BAS_PFENTRY* list)
{
    uint32_t nproc = 0, nfunc = 0, lproc = 0, lfunc = 0, size = 10, entries = 0;
    for (BAS_PFENTRY* e = list; e; e = e->link) {
        uint32_t len = static_cast<uint32_t>(std::strlen(e->name));
        if (e->type == kBasProcedure) {
            ++nproc;
            lproc += len;
        } else if (e->type == kBasFunction) {
            ++nfunc;
            lfunc += len;
        } else {
            log_message(kError, "wrong basic extension type %d", e->type);
            return;
        }
        // Offset word, length byte, the name, padded to an even length.
        size += even(3 + len);
        ++entries;
    }

    cpu.reg[1] = static_cast<int32_t>(size + 2 * entries + 112);
    cpu.reg[2] = 0;
    QLtrap(1, qdos::kMtAlchp, 2000000);
    if (cpu.reg[0] != 0) {
        log_message(kError, "allocation failed, QDOS error %d", cpu.reg[0]);
        return;
    }
    const uint32_t base = cpu.areg(0);
    uint32_t entry = base + even(size + 16);

    uint32_t pos = base;
    poke_w(pos, group_word(nproc, lproc));
    pos = write_group(list, kBasProcedure, pos + 2, &entry);
    poke_w(pos, 0);
    poke_w(pos + 2, group_word(nfunc, lfunc));
    pos = write_group(list, kBasFunction, pos + 4, &entry);
    poke_w(pos, 0);
    poke_w(pos + 2, 0);

    cpu.set_areg(1, base);
    QLvector(kBpInit, 2000000);
}

void init_bas_exts()
{
    // Newest first: added in the reverse of the table order.
    add_keyword("Kill_KAVO", kBasProcedure, bas_kill);
    add_keyword("KAVO_RELEASE$", kBasFunction, bas_release);
    add_keyword("getXenv$", kBasFunction, bas_getxenv);
    add_keyword("Fork_KAVO", kBasFunction, bas_fork);
    add_keyword("getXargC", kBasFunction, bas_getxargc);
    add_keyword("getXarg$", kBasFunction, bas_getxarg);
    add_keyword("getXres", kBasFunction, bas_scr_xlim);
    add_keyword("getYres", kBasFunction, bas_scr_ylim);
    add_keyword("SCR_XLIM", kBasFunction, bas_scr_xlim);
    add_keyword("SCR_YLIM", kBasFunction, bas_scr_ylim);
    create_link_table(ext_list);
}

void BASEXTCmd()
{
    const uint32_t at = pc_address() - 2;
    for (BAS_PFENTRY* e = ext_list; e; e = e->link) {
        if (e->code_addr == at) {
            cpu.reg[0] = e->command();
            rts();
            return;
        }
    }
    rts();
    log_message(kError, "problem with basic extension");
}
