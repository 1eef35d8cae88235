// The BOOT and PRT devices.
//
// BOOT hands a QL program the command given on the emulator's command line as a read-only
// text; every open reads it from the start. PRT pipes what a QL program writes into a host
// printing command.
#pragma once

#include <cstdio>

#include "drivers/QL_driver.h"

// One open BOOT channel: its own read position in the shared boot text.
struct BOOT_PRIV {
    const char* str_p;
    io_read_fn read;
    io_write_fn write;
    io_pend_fn pend;
};

// One open PRT channel.
struct PRT_PRIV {
    FILE* file;  // the printing command's standard input
    int tra;     // 1: translate through the QDOS translation table
};

extern open_arg prt_par[4];
extern open_arg boot_par[1];

int boot_init(int drv, uint32_t linkage);
int boot_test(int drv, uint32_t name);
int boot_open(int drv, void** priv);
void boot_close(int drv, void* priv);
void boot_io(int drv, void* priv);

// Callbacks of a text in host memory: BOOT_PRIV::str_p is the read position.
int str_read(void* p, void* buf, int n);
int str_pend(void* p);
int boot_write(void* p, void* buf, int n);

int prt_init(int drv, uint32_t linkage);
int prt_test(int drv, uint32_t name);
int prt_open(int drv, void** priv);
void prt_close(int drv, void* priv);
void prt_io(int drv, void* priv);
int prt_read(void* p, void* buf, int n);
int prt_write(void* p, void* buf, int n);
int prt_pend(void* p);
