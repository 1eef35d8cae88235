// SuperBASIC keywords that reach the host.
//
// Each keyword's machine code is the single private opcode 0xAAB0; its host routine finds the
// keyword by the address it was executed at.
#pragma once

#include <cstdint>
#include <string>

using bas_err = int;

struct BAS_PFENTRY {
    const char* name;
    int type;               // 1 function, 2 procedure
    bas_err (*command)();
    uint32_t code_addr;     // the keyword's 0xAAB0 in emulated memory
    BAS_PFENTRY* link;
};

constexpr int kBasFunction = 1;
constexpr int kBasProcedure = 2;

// The keywords added to SuperBASIC, newest first. A global because the one keyword entry
// 0xAAB0, reached from SuperBASIC with only the keyword's code address, finds its host
// routine in it.
extern BAS_PFENTRY* ext_list;

void init_bas_exts();
void create_link_table(BAS_PFENTRY* list);
void BASEXTCmd();

// SuperBASIC calling conventions for the keyword implementations.
int bas_argcount();                 // (A5 - A3) / 8
uint32_t bas_resstack(int n);       // reserves n bytes on the arithmetic stack; 0 on failure
void bas_deallocstack(int n);
int bas_getln(int32_t* value);      // 0, or -1 when the first argument is no long integer
// The first argument as text (the characters of the QDOS string); false on failure.
bool bas_getstr(std::string* out);
void bas_retstr(int len, const char* text);
void bas_retint(int v);
