// Runs the recorded single-instruction cases of a hardware-accurate 68000 against the
// interpreter: one instruction each through the real execution loop, exception processing
// included, then every register, SR, PC and memory byte is compared.
//
//   cpu_vectors [DIR] [FILTER] [-v] [--engine interp|translate]
//
// DIR holds *.txt.gz files (default: ../shared/m68k-single-step beside the repository); FILTER
// keeps the files whose names contain it; -v prints each failing case. --engine translate runs
// each case through the translator, as a block of its one instruction where the translator
// takes the instruction and through the interpreter where it leaves it.
//
// Cases recorded with an address error are compared like the others where the interpreter
// raises that error: on an instruction fetch from an odd address after a jump, branch, call or
// return, with the whole group 0 frame. zk does not check data accesses for alignment (a word
// or long at an odd address is read or written byte by byte), so the cases whose recorded
// address error came from a data access, or from an operand read through the PC, are skipped,
// and the output says so and counts them.
//
// Every flag is compared, also those the manual calls undefined (CHK's Z, V and C, N and Z after
// a division overflow, N and V after BCD arithmetic): the interpreter gives the values the
// recording shows.
//
// To see every memory write, all pages start as clean screen pages over the whole space: the
// first write to a page marks it, and after the case each marked page is compared whole. The
// translator runs code and stores to plain RAM only, so under it the pages are RAM, and the
// pages compared whole are those of every byte the case lists.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/engine.h"
#include "cpu/exceptions.h"
#include "cpu/handlers.h"
#include "cpu/execute.h"
#include "cpu/instruction_table.h"
#include "cpu/translate_block.h"
#include "cpu/bus.h"
#include "gzlines.h"

namespace {

struct Case {
    std::string flags, name;
    uint32_t init[19] = {}, fin[19] = {};
    std::vector<std::pair<uint32_t, uint8_t>> mem_init, mem_final;
};

enum { kUsp = 15, kSsp = 16, kSr = 17, kPc = 18 };
const char* const kRegNames[19] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "a0", "a1",
                                   "a2", "a3", "a4", "a5", "a6", "usp", "ssp", "sr", "pc"};

bool parse_regs(const std::string& line, uint32_t* out)
{
    std::istringstream in(line.substr(2));
    for (int i = 0; i < 19; ++i) {
        std::string tok;
        if (!(in >> tok)) return false;
        out[i] = static_cast<uint32_t>(std::stoul(tok, nullptr, 16));
    }
    return true;
}

void parse_mem(const std::string& line, std::vector<std::pair<uint32_t, uint8_t>>& out)
{
    std::istringstream in(line.substr(1));
    std::string tok;
    while (in >> tok) {
        auto colon = tok.find(':');
        out.emplace_back(static_cast<uint32_t>(std::stoul(tok.substr(0, colon), nullptr, 16)),
                         static_cast<uint8_t>(std::stoul(tok.substr(colon + 1), nullptr, 16)));
    }
}

std::vector<Case> read_cases(const std::string& path)
{
    std::vector<Case> cases;
    Case cur;
    read_gz_lines(path, [&](const std::string& line) {
        if (line.size() < 2) return;
        switch (line[0]) {
        case 't': {
            cur = Case{};
            std::istringstream in(line.substr(2));
            in >> cur.flags;
            std::getline(in, cur.name);
            break;
        }
        case 'i': parse_regs(line, cur.init); break;
        case 'm': parse_mem(line, cur.mem_init); break;
        case 'f': parse_regs(line, cur.fin); break;
        case 'n':
            parse_mem(line, cur.mem_final);
            cases.push_back(cur);
            break;
        default: break;
        }
    });
    return cases;
}

constexpr uint32_t kPages = kSpaceSize >> 12;

// The kind every page has at the start of a case.
int fresh_page_kind() { return cpu_engine == Engine::translate ? kPageRam : kPageScreen; }

void setup_memory()
{
    vm_allocate();
    std::memset(mem(), 0, kSpaceSize + kImageMargin);
    qlscreen.zk_lo = 0;
    qlscreen.zk_len = kSpaceSize;
    qlscreen.zk_hi = kSpaceSize;
    vm_setscreen();
    std::memset(screen_changes.scrModTable, 0, screen_changes.sct_size + 1);
    set_page_kind(0, kSpaceSize, fresh_page_kind());
}

void load_state(const Case& c)
{
    cpu.reset();
    for (int i = 0; i < 15; ++i) cpu.reg[i] = static_cast<int32_t>(c.init[i]);
    uint16_t sr = static_cast<uint16_t>(c.init[kSr]);
    cpu.trace = (sr >> 15) & 1;
    cpu.supervisor = (sr >> 13) & 1;
    cpu.iMask = static_cast<int8_t>((sr >> 8) & 7);
    set_ccr(sr);
    if (cpu.supervisor) {
        cpu.reg[15] = static_cast<int32_t>(c.init[kSsp]);
        cpu.usp = static_cast<int32_t>(c.init[kUsp]);
    } else {
        cpu.reg[15] = static_cast<int32_t>(c.init[kUsp]);
        cpu.ssp = static_cast<int32_t>(c.init[kSsp]);
    }
    cpu.pc = host_pc(c.init[kPc]);
    for (auto [a, v] : c.mem_init) poke_b(a, v);
}

// One instruction and the exception it raises. A case recorded with T set ends before the
// trace exception that follows the instruction, so that instruction is run the way the loop
// runs a traced instruction, with the trace frame still to come.
void run_one_instruction()
{
    if (!cpu.trace) {
        ExecuteChunk(0);
        return;
    }
    cpu.extraFlag = 0;
    cpu.budget = 1;
    ExecuteLoop();
}

void final_state(uint32_t* out)
{
    for (int i = 0; i < 15; ++i) out[i] = static_cast<uint32_t>(cpu.reg[i]);
    out[kUsp] = static_cast<uint32_t>(cpu.supervisor ? cpu.usp : cpu.reg[15]);
    out[kSsp] = static_cast<uint32_t>(cpu.supervisor ? cpu.reg[15] : cpu.ssp);
    out[kSr] = GetSR();
    out[kPc] = pc_address() & kAddressMask;
}

// Compares memory and puts it back to all zero, all pages clean. Returns the differences.
std::vector<std::string> check_and_reset_memory(const Case& c)
{
    std::vector<std::string> diffs;
    if (fresh_page_kind() == kPageRam) {
        // RAM pages are not marked by their writes: compare those of every listed byte.
        for (auto [a, v] : c.mem_init) screen_changes.scrModTable[(a & kAddressMask) >> 12] = 1;
        for (auto [a, v] : c.mem_final) screen_changes.scrModTable[(a & kAddressMask) >> 12] = 1;
    }
    for (auto [a, v] : c.mem_final) {
        uint32_t addr = a & kAddressMask;
        if (mem()[addr] != v) {
            char msg[96];
            std::snprintf(msg, sizeof msg, "mem %06x: got %02x want %02x", addr, mem()[addr], v);
            diffs.emplace_back(msg);
        }
    }
    // Any other byte of a written page must still be zero.
    std::vector<uint8_t> listed;
    for (uint32_t p = 0; p < kPages; ++p) {
        if (!screen_changes.scrModTable[p]) continue;
        uint8_t* page = mem() + (p << 12);
        for (uint32_t i = 0; i < 4096; ++i) {
            if (!page[i]) continue;
            uint32_t addr = (p << 12) | i;
            bool is_listed = std::any_of(c.mem_final.begin(), c.mem_final.end(),
                                         [&](const auto& e) { return (e.first & kAddressMask) == addr; });
            if (!is_listed && diffs.size() < 8) {
                char msg[96];
                std::snprintf(msg, sizeof msg, "mem %06x: got %02x, not expected to change", addr, page[i]);
                diffs.emplace_back(msg);
            }
        }
        std::memset(page, 0, 4096);
        host_wrote(p << 12, 4096);
        screen_changes.scrModTable[p] = 0;
        set_page_kind(p << 12, 4096, fresh_page_kind());
    }
    for (auto [a, v] : c.mem_init) poke_b(a, 0);
    for (auto [a, v] : c.mem_final) poke_b(a, 0);
    std::memset(mem() + kSpaceSize, 0, kImageMargin);
    return diffs;
}

// What a case is compared for.
enum class Kind {
    kCompared,        // a plain case, or an address error on an instruction fetch
    kDataAccess,      // an address error on a data access: not modelled
    kOperandThroughPc,  // an address error on an operand read through the PC: not modelled
    kUnknown,         // a flag this runner does not know: a failure, so that none goes unseen
};

// The mnemonic, the first word of the case's name after its number.
std::string mnemonic(const Case& c)
{
    std::istringstream in(c.name);
    std::string number, word;
    in >> number >> word;
    return word;
}

Kind kind_of(const Case& c)
{
    if (c.flags == "-") return Kind::kCompared;
    if (c.flags == "AED") return Kind::kDataAccess;
    if (c.flags != "AEP") return Kind::kUnknown;
    // The instructions that change the flow fail at the fetch from their odd target; any other
    // instruction recorded with a program-space address error read an operand through the PC.
    static const char* const kFlow[] = {"JMP", "JSR", "BSR", "Bcc", "DBcc", "RTE", "RTR", "RTS"};
    std::string m = mnemonic(c);
    for (const char* f : kFlow)
        if (m == f) return Kind::kCompared;
    return Kind::kOperandThroughPc;
}

struct Tally {
    int passed = 0, failed = 0, data_skipped = 0, pc_operand_skipped = 0, fetch_errors = 0, fetch_errors_failed = 0;
    int skipped() const { return data_skipped + pc_operand_skipped; }
    void add(const Tally& t)
    {
        passed += t.passed;
        failed += t.failed;
        data_skipped += t.data_skipped;
        pc_operand_skipped += t.pc_operand_skipped;
        fetch_errors += t.fetch_errors;
        fetch_errors_failed += t.fetch_errors_failed;
    }
};

Tally run_file(const std::filesystem::path& path, bool verbose_fail)
{
    Tally t;
    std::string file = path.filename().string();
    for (const Case& c : read_cases(path.string())) {
        Kind kind = kind_of(c);
        if (kind == Kind::kDataAccess) {
            ++t.data_skipped;
            continue;
        }
        if (kind == Kind::kOperandThroughPc) {
            ++t.pc_operand_skipped;
            continue;
        }
        if (kind == Kind::kUnknown) {
            ++t.failed;
            std::printf("  FAIL %s:%s: unknown flags '%s'\n", file.c_str(), c.name.c_str(), c.flags.c_str());
            continue;
        }
        load_state(c);
        run_one_instruction();
        uint32_t got[19];
        final_state(got);
        std::vector<std::string> diffs;
        for (int i = 0; i < 19; ++i) {
            uint32_t want = c.fin[i], have = got[i];
            if (i == kPc) {
                want &= kAddressMask;
                // A stopped processor: the recording shows the STOP's own address; the
                // interpreter is already past it, where the frame of the interrupt that ends
                // the stop returns to, as the 68000 manual describes.
                if (cpu.stopped && c.name.find("STOP") != std::string::npos) want = (want + 4) & kAddressMask;
            }
            if (want != have) {
                char msg[96];
                std::snprintf(msg, sizeof msg, "%s: got %x want %x", kRegNames[i], have, want);
                diffs.emplace_back(msg);
            }
        }
        auto mdiffs = check_and_reset_memory(c);
        diffs.insert(diffs.end(), mdiffs.begin(), mdiffs.end());
        bool fetch_error = c.flags == "AEP";
        if (fetch_error) ++t.fetch_errors;
        if (diffs.empty()) {
            ++t.passed;
            continue;
        }
        ++t.failed;
        if (fetch_error) ++t.fetch_errors_failed;
        if (verbose_fail) {
            std::printf("  FAIL %s:%s (sr %04x pc %06x)\n", file.c_str(), c.name.c_str(), c.init[kSr], c.init[kPc]);
            for (const auto& d : diffs) std::printf("    %s\n", d.c_str());
        }
    }
    return t;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string dir = ZK_SOURCE_DIR "/../shared/m68k-single-step";
    std::string filter;
    bool verbose_fail = false;
    std::string engine = "interp";
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-v") verbose_fail = true;
        else if (a == "--engine" && i + 1 < argc) engine = argv[++i];
        else if (positional++ == 0) dir = a;
        else filter = a;
    }
    if (!std::filesystem::is_directory(dir)) {
        std::fprintf(stderr, "cpu_vectors: no vector directory %s\n", dir.c_str());
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().string().ends_with(".txt.gz") && e.path().filename().string().find(filter) != std::string::npos)
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "cpu_vectors: no *.txt.gz files in %s matching '%s'\n", dir.c_str(), filter.c_str());
        return 2;
    }

    if (engine != "interp" && engine != "translate") {
        std::fprintf(stderr, "cpu_vectors: --engine takes interp or translate\n");
        return 2;
    }
    if (!select_engine(engine == "translate" ? Engine::translate : Engine::interp)) {
        std::fprintf(stderr, "cpu_vectors: this build has no translator\n");
        return 2;
    }
    // One instruction per block, so that each case's budget of one instruction lets it run.
    translate::set_max_block(1);
    translate::set_warm_up(1);
    setup_memory();
    static Handler functions[65536];
    EmulatorTable(functions);

    Tally total;
    for (const auto& f : files) {
        Tally t = run_file(f, verbose_fail);
        std::printf("%-22s %5d passed, %4d failed, %4d skipped; %3d instruction-fetch address errors, %d failed\n",
                    f.filename().string().c_str(), t.passed, t.failed, t.skipped(), t.fetch_errors, t.fetch_errors_failed);
        total.add(t);
    }
    std::printf("compared %d cases recorded with an address error on an instruction fetch (AEP), frame included: "
                "%d failed\n",
                total.fetch_errors, total.fetch_errors_failed);
    std::printf("skipped %d cases recorded with an address error on a data access (AED): zk does not check data "
                "accesses for alignment, a word or long at an odd address is read or written byte by byte\n",
                total.data_skipped);
    std::printf("skipped %d cases recorded with an address error on an operand read through the PC (AEP): to zk "
                "that is a data access, not checked for alignment either\n",
                total.pc_operand_skipped);
    if (cpu_engine == Engine::translate)
        std::printf("translated %llu blocks, %llu could not be generated\n",
                    static_cast<unsigned long long>(translate::translate_stats().blocks),
                    static_cast<unsigned long long>(translate::translate_stats().failed));
    std::printf("%d passed, %d failed, %d skipped\n", total.passed, total.failed, total.skipped());
    return total.failed || translate::translate_stats().failed ? 1 : 0;
}
