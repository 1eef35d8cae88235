/*
 * Runs test code on the emulator's own memory, instruction table and execution loop. Constructing
 * a TestMachine resets that global state, so all machines share one memory, one CPU and one
 * handler table, and a new one wipes what the last one left. A test loads code or data, calls
 * start to set the stack and program counter, then steps. The engine is chosen once, at start-up.
 * Assembling source stands apart: it runs the cross tools in a scratch directory and returns words
 * ready for load.
 */
#include "harness.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cpu/engine.h"
#include "cpu/exceptions.h"
#include "cpu/execute.h"
#include "cpu/instruction_table.h"
#include "qdos/rom_patch.h"
#include "support/scratch_dir.h"

namespace {
Handler* table_buffer()
{
    // One handler for each of the 65536 opcode words. The table is built on the first call and
    // kept for the life of the process, so every machine gets the same memory.
    static Handler* buffer = [] {
        auto* b = new Handler[65536];
        EmulatorTable(b);
        return b;
    }();
    return buffer;
}

// ZK_TEST_ENGINE runs the 68000 code of every test program with that engine, as it runs every
// zk the end-to-end tests start; unset or empty, the interpreter. Chosen before any test runs.
[[maybe_unused]] const bool engine_chosen = [] {
    const char* e = std::getenv("ZK_TEST_ENGINE");
    if (!e || !*e || std::strcmp(e, "interp") == 0) return select_engine(Engine::interp);
    // If select_engine turns the translate engine down, control falls through to the error exit,
    // so the tests do not run quietly on the other engine.
    if (std::strcmp(e, "translate") == 0 && select_engine(Engine::translate)) return true;
    std::fprintf(stderr, "ZK_TEST_ENGINE=%s: not an engine this build runs (interp or translate)\n", e);
    std::exit(2);
}();
}  // namespace

TestMachine::TestMachine()
{
    vm_allocate();
    std::memset(mem(), 0, kSpaceSize + kImageMargin);
    set_page_kind(0, kSpaceSize, kPageRam);
    install_machine_hooks();
    handler_table = table_buffer();
    EmulatorTable(handler_table);  // undo host routines a previous test attached
    cpu.reset();
    cpu.pc = host_pc(0x1000);
}

void TestMachine::load(uint32_t addr, const std::vector<uint16_t>& words)
{
    for (size_t i = 0; i < words.size(); ++i) poke_w(addr + 2 * static_cast<uint32_t>(i), words[i]);
}

void TestMachine::load_bytes(uint32_t addr, const std::vector<uint8_t>& bytes)
{
    for (size_t i = 0; i < bytes.size(); ++i) poke_b(addr + static_cast<uint32_t>(i), bytes[i]);
}

void TestMachine::set_vector(int vector, uint32_t handler) { poke_l(static_cast<uint32_t>(vector) * 4, handler); }

void TestMachine::set_kind(uint32_t addr, uint32_t len, int kind) { set_page_kind(addr, len, kind); }

void TestMachine::start(uint32_t addr, uint32_t stack)
{
    cpu.supervisor = 1;
    cpu.reg[15] = static_cast<int32_t>(stack);
    cpu.pc = host_pc(addr);
}

void TestMachine::step(int n)
{
    for (int i = 0; i < n; ++i) ExecuteChunk(0);
}

uint16_t TestMachine::sr() const { return GetSR(); }

void TestMachine::set_sr(uint16_t value)
{
    // Set the flag bytes directly: no stack switch, no interrupt check.
    cpu.trace = (value >> 15) & 1;
    cpu.supervisor = (value >> 13) & 1;
    cpu.iMask = static_cast<int8_t>((value >> 8) & 7);
    set_ccr(value);
}

bool have_assembler() { return std::system("command -v m68k-linux-gnu-as >/dev/null 2>&1") == 0; }

std::vector<uint16_t> assemble(const std::string& source)
{
    if (!have_assembler()) return {};
    const ScratchDir dir("zk-asm");
    const std::string& base = dir.path();
    {
        std::ofstream out(base + "/t.s");
        out << source << "\n";
    }
    std::string cmd = "cd " + base + " && m68k-linux-gnu-as -m68000 -o t.o t.s 2>err.txt"
                      " && m68k-linux-gnu-objcopy -O binary -j .text t.o t.bin";
    std::vector<uint16_t> words;
    // A failed run leaves words empty, the same answer as for a missing assembler; the messages on
    // stderr show the difference.
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(base + "/t.bin", std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 68000 words are stored high byte first: the bytes 0x70 0x05 become 0x7005. An odd last
        // byte is dropped.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) words.push_back(static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]));
    } else {
        std::ifstream err(base + "/err.txt");
        std::string line;
        while (std::getline(err, line)) std::fprintf(stderr, "assembler: %s\n", line.c_str());
    }
    return words;
}
