// The condition table: one function per 68000 condition, for the handlers that look the
// condition up at run time.
#include "cpu/conditions.h"

int CondT() { return cond<kCondT>(); }
int CondF() { return cond<kCondF>(); }
int CondHI() { return cond<kCondHI>(); }
int CondLS() { return cond<kCondLS>(); }
int CondCC() { return cond<kCondCC>(); }
int CondCS() { return cond<kCondCS>(); }
int CondNE() { return cond<kCondNE>(); }
int CondEQ() { return cond<kCondEQ>(); }
int CondVC() { return cond<kCondVC>(); }
int CondVS() { return cond<kCondVS>(); }
int CondPL() { return cond<kCondPL>(); }
int CondMI() { return cond<kCondMI>(); }
int CondGE() { return cond<kCondGE>(); }
int CondLT() { return cond<kCondLT>(); }
int CondGT() { return cond<kCondGT>(); }
int CondLE() { return cond<kCondLE>(); }

int (*const ConditionTrue[16])() = {CondT,  CondF,  CondHI, CondLS, CondCC, CondCS, CondNE, CondEQ,
                                    CondVC, CondVS, CondPL, CondMI, CondGE, CondLT, CondGT, CondLE};
