// The PRT device: what a QL program writes is piped into a host printing command.
#pragma once

#include <cstdio>

#include "drivers/device_driver.h"

// One open PRT channel.
struct PRT_PRIV {
    FILE* file;  // the printing command's standard input
    int tra;     // 1: translate through the QDOS translation table
};


int prt_init(int drv, uint32_t linkage);
int prt_test(int drv, uint32_t name);
int prt_open(int drv, void** priv);
void prt_close(int drv, void* priv);
void prt_io(int drv, void* priv);
int prt_read(void* p, void* buf, int n);
int prt_write(void* p, void* buf, int n);
int prt_pend(void* p);
