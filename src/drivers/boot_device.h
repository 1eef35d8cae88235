// The BOOT device: it hands a QL program the command given on the emulator's command line
// as a read-only text; every open reads it from the start.
#pragma once

#include "drivers/device_driver.h"
#include "drivers/stream_io.h"

// One open BOOT channel: its own read position in the shared boot text.
struct BOOT_PRIV {
    const char* str_p;
    io_read_fn read;
    io_write_fn write;
    io_pend_fn pend;
};


int boot_init(int drv, uint32_t linkage);
int boot_test(int drv, uint32_t name);
int boot_open(int drv, void** priv);
void boot_close(int drv, void* priv);
void boot_io(int drv, void* priv);

// Callbacks of a text in host memory: BOOT_PRIV::str_p is the read position.
int str_read(void* p, void* buf, int n);
int str_pend(void* p);
int boot_write(void* p, void* buf, int n);
