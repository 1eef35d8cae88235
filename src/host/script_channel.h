// The script channel: the QL console on standard input and output (options -s and -p).
#pragma once

extern int script_read_enable;  // the script's standard input may be read (set by the first trap #3)

// Its character set: the host's (UTF-8 under a UTF-8 locale, otherwise ISO 8859-1), one of
// those two, or the QL's own bytes unchanged.
enum { kScriptCharsAuto, kScriptCharsRaw, kScriptCharsLatin1, kScriptCharsUtf8 };
extern int script_chars;
// "auto", "raw", "iso-8859-1" (or "latin1") or "utf-8"; false for anything else.
bool parse_script_chars(const char* text);
int script_read(void* priv, void* buf, int len);
int script_write(void* priv, void* buf, int len);
int script_pend(void* priv);
