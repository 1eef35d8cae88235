/*
 * Prints the processor state to standard output and writes emulated memory to a host file; the
 * exception trace logs its headline through log_message, then reuses the register dump.
 */
#include "host/log.h"
#include "hw/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/bus.h"
#include "cpu/hooks.h"

namespace {
constexpr uint32_t kCoreSize = 0x100000;
}  // namespace

void DbgInfo()
{
    // A7 (dreg(15)) is the current mode's stack pointer, so only the other mode's pointer comes
    // from its saved field.
    uint32_t user_sp = cpu.supervisor ? static_cast<uint32_t>(cpu.usp) : cpu.dreg(15);
    uint32_t super_sp = cpu.supervisor ? cpu.dreg(15) : static_cast<uint32_t>(cpu.ssp);
    // A null cpu.pc prints as 0 without calling pc_address().
    std::printf("DebugInfo: PC=%lx, code=%x, SupervisorMode: %s USP=%x SSp=%x A7=%x\n",
                static_cast<unsigned long>(cpu.pc ? pc_address() : 0), cpu.code, cpu.supervisor ? "yes" : "no", user_sp,
                super_sp, cpu.dreg(15));
    std::printf("Register Dump:\t Dn\t\tAn\n");
    for (int i = 0; i < 8; ++i) std::printf("%d\t\t%8x\t%8x\n", i, cpu.dreg(i), cpu.areg(i));
}

void trace_exception(int vector)
{
    // TRAP #0 is vector 32 on the 68000, so vector 35 prints as TRAP #3.
    if (vector == kReturnFromException) log_message(kError, "RTE");
    else log_message(kError, "Entering TRAP #%d", vector - 32);
    DbgInfo();
}

void CoreDump()
{
    int fd = open("qlcore", O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
        log_message(kError, "coredump failed: read: : %s", std::strerror(errno));
        return;
    }
    // A short write also counts as failure.
    if (write(fd, mem(), kCoreSize) != static_cast<ssize_t>(kCoreSize))
        log_message(kError, "coredump failed: write: %s", std::strerror(errno));
    else
        log_message(kNotice, "memory dump saved as qlcore");
    close(fd);
}

// The delivered build says nothing about accesses to unemulated registers.
void debug(const char* /*text*/) {}
// Callers still evaluate the arguments, side effects included.
void debug2(const char* /*text*/, uint32_t /*value*/) {}
void debugIPC(const char* /*text*/, uint32_t /*value*/) {}
