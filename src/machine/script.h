// The script channel: the QL console on standard input and output (options -s and -p).
#pragma once

extern int script_read_enable;  // the script's standard input may be read (set by the first trap #3)

int script_read(void* priv, void* buf, int len);
int script_write(void* priv, void* buf, int len);
int script_pend(void* priv);
