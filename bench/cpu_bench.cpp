// Interpreter speed: runs a flat 68000 program through the emulator's own bus and execution
// loop, exactly as the run loop does (chunks of ExecuteChunk(3000) over the QL page map with RAM
// up to 4 MB), until the processor executes STOP.
//
//   cpu_bench [FILE] [--at ADDR] [--ssp SSP] [--pc PC] [--repeat K] [--nested] [--engine interp|translate]
//
// Prints: instructions=N d0=0xXXXXXXXX seconds=S mips=M (with --repeat, the median run).
// --nested runs the program through the nested run that host code uses to call into QDOS
// (ExecuteUntil, with a return address the program never reaches) instead of ExecuteChunk.
// --engine chooses the engine of the timed runs; the count is always the interpreter's.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/engine.h"
#include "cpu/exceptions.h"
#include "cpu/execute.h"
#include "cpu/instruction_table.h"
#include "cpu/bus.h"

namespace {

constexpr int kChunk = 3000;

struct Run {
    uint32_t d0;
    double seconds;
};

void load_program(const std::vector<uint8_t>& image, uint32_t at, uint32_t ssp0, uint32_t pc0)
{
    std::memset(mem(), 0, kSpaceSize + kImageMargin);
    std::memcpy(mem() + at, image.data(), image.size());
    poke_l(0, ssp0);
    poke_l(4, pc0);
    set_page_kind(0, kSpaceSize, kPageUnmapped);
    set_page_kind(0, 0x400000, kPageRam);
    std::memset(cpu.reg, 0, sizeof cpu.reg);
    InitialSetup();
}

// The exact instruction count: one instruction per chunk until the processor stops.
[[gnu::noinline]] uint64_t count_instructions(const std::vector<uint8_t>& image, uint32_t at, uint32_t ssp0, uint32_t pc0)
{
    load_program(image, at, ssp0, pc0);
    uint64_t count = 0;
    while (!cpu.stopped && !(pc_address() & 1)) {
        ExecuteChunk(0);
        ++count;
    }
    return count;
}

// A timed run in chunks of the run loop's size.
[[gnu::noinline]] Run run_once(const std::vector<uint8_t>& image, uint32_t at, uint32_t ssp0, uint32_t pc0,
                                bool nested)
{
    load_program(image, at, ssp0, pc0);
    auto t0 = std::chrono::steady_clock::now();
    if (nested) {
        // A return address the program never reaches: each call runs its whole budget.
        while (!cpu.stopped && !(pc_address() & 1)) {
            cpu.budget = kChunk + 1;
            ExecuteUntil(kAddressMask - 1);
        }
    } else {
        while (!cpu.stopped && !(pc_address() & 1)) ExecuteChunk(kChunk);
    }
    auto t1 = std::chrono::steady_clock::now();
    return {cpu.dreg(0), std::chrono::duration<double>(t1 - t0).count()};
}

}  // namespace

int main(int argc, char** argv)
{
    std::string file = ZK_SOURCE_DIR "/../shared/bench/bench.bin";
    uint32_t at = 0x40000, ssp0 = 0xFFFF0, pc0 = 0x40000;
    int repeat = 1;
    bool nested = false;
    Engine engine = Engine::interp;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&] { return i + 1 < argc ? std::strtoul(argv[++i], nullptr, 0) : 0ul; };
        if (a == "--at") at = static_cast<uint32_t>(next());
        else if (a == "--ssp") ssp0 = static_cast<uint32_t>(next());
        else if (a == "--pc") pc0 = static_cast<uint32_t>(next());
        else if (a == "--repeat") repeat = std::max(1, static_cast<int>(next()));
        else if (a == "--nested") nested = true;
        else if (a == "--engine" && i + 1 < argc) {
            std::string e = argv[++i];
            if (e != "interp" && e != "translate") {
                std::fprintf(stderr, "cpu_bench: --engine takes interp or translate\n");
                return 2;
            }
            engine = e == "translate" ? Engine::translate : Engine::interp;
        }
        else file = a;
    }
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "cpu_bench: cannot open %s\n", file.c_str());
        return 2;
    }
    std::vector<uint8_t> image;
    int c;
    while ((c = std::fgetc(f)) != EOF) image.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    if (at + image.size() > 0x400000) {
        std::fprintf(stderr, "cpu_bench: image does not fit below 4 MB\n");
        return 2;
    }

    vm_allocate();
    static Handler functions[65536];
    EmulatorTable(functions);

    uint64_t count = count_instructions(image, at, ssp0, pc0);
    if (!select_engine(engine)) {
        std::fprintf(stderr, "cpu_bench: this build has no translator\n");
        return 2;
    }
    std::vector<Run> runs;
    for (int i = 0; i < repeat; ++i) runs.push_back(run_once(image, at, ssp0, pc0, nested));
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    const Run& r = runs[runs.size() / 2];
    std::printf("instructions=%llu d0=0x%08X seconds=%.4f mips=%.1f\n", static_cast<unsigned long long>(count), r.d0,
                r.seconds, static_cast<double>(count) / r.seconds / 1e6);
    return 0;
}
