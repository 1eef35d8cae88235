// The SuperBASIC side of the socket-device tests: a small machine-code routine that makes
// one TRAP #1, #2 or #3 with registers poked by SuperBASIC. The host side is in
// support/socket_peers.h.
#pragma once

#include <iterator>
#include <string>

#include "support/socket_peers.h"

namespace peers {

// The routine CALLed from SuperBASIC: makes TRAP #t (t = 1, 2 or 3, the long at b) with
// D0-D3/A0-A3 from the 8 longs at b+4, and stores D0-D3/A0-A3 afterwards at b+36. b = mc+58.
//        movem.l d1-d7/a0-a5,-(a7) ; lea blk(pc),a4 ; movem.l 4(a4),d0-d3/a0-a3
//        cmpi.l #1,(a4) ; beq.s t1 ; cmpi.l #2,(a4) ; beq.s t2
//        trap #3 ; bra.s done
// t1:    trap #1 ; bra.s done
// t2:    trap #2
// done:  lea blk(pc),a4 ; movem.l d0-d3/a0-a3,36(a4) ; movem.l (a7)+,d1-d7/a0-a5
//        moveq #0,d0 ; rts
// blk:
// SuperBASIC around it (lines 1 to 16 and from 1000; a program goes between): TRP t,d0,d1,d2,d3,a0,a1,a2 makes the call, RG(i) gives register i of
// the result (0-3 D0-D3, 4-7 A0-A3); OPN(name$,key) opens a channel and gives its ID, or the
// error (repeating an open that is not complete, such as an accept with nobody calling);
// CLS_ID id closes it; TX(id,t$) sends a text (IO.SSTRG), RX$(id,n) receives up to n bytes
// (operation 83, waiting for the first); NTEXT(t$) gives the address of t$ as a C string.
inline std::string trap_routine()
{
    static const long code[] = {1223131132, 1241120820, 1290538767, 265364,     1,
                                1728842900, 2,          1728597571, 1611025985, 1610763842,
                                1241120784, 1223429903, 2378975,    1073639424, 1316290560};
    std::string s;
    s += "1 mc=RESPR(256): b=mc+58: nm=RESPR(1024): buf=RESPR(33000)\n";
    for (size_t i = 0; i < std::size(code); ++i)
        s += std::to_string(2 + i) + " POKE_L mc+" + std::to_string(4 * i) + "," + std::to_string(code[i]) + "\n";
    s += "1000 DEFine PROCedure TRP(tn,k,d1,d2,d3,a0,a1,a2)\n"
         "1010 POKE_L b,tn: POKE_L b+4,k: POKE_L b+8,d1: POKE_L b+12,d2: POKE_L b+16,d3\n"
         "1020 POKE_L b+20,a0: POKE_L b+24,a1: POKE_L b+28,a2: POKE_L b+32,0\n"
         "1030 CALL mc\n"
         "1040 END DEFine\n"
         "1050 DEFine FuNction RG(i)\n"
         "1060 RETurn PEEK_L(b+36+4*i)\n"
         "1070 END DEFine\n"
         "1080 DEFine FuNction OPN(n$,k)\n"
         "1085 LOCal i\n"
         "1090 POKE_W nm,LEN(n$): FOR i=1 TO LEN(n$): POKE nm+1+i,CODE(n$(i))\n"
         "1100 REPeat o: TRP 2,1,-1,0,k,nm,0,0: IF RG(0)<>-1 THEN EXIT o\n"
         "1110 IF RG(0)<0 THEN RETurn RG(0)\n"
         "1120 RETurn RG(4)\n"
         "1130 END DEFine\n"
         "1140 DEFine PROCedure CLS_ID(c)\n"
         "1150 TRP 2,2,0,0,0,c,0,0\n"
         "1160 END DEFine\n"
         "1170 DEFine FuNction TX(c,t$)\n"
         "1175 LOCal i\n"
         "1180 FOR i=1 TO LEN(t$): POKE buf+i-1,CODE(t$(i))\n"
         "1190 TRP 3,7,0,LEN(t$),-1,c,buf,0: RETurn RG(0)\n"
         "1200 END DEFine\n"
         "1210 DEFine FuNction RX$(c,n)\n"
         "1220 LOCal i,r$\n"
         "1230 TRP 3,83,0,n,-1,c,buf,0: r$=\"\"\n"
         "1240 FOR i=1 TO RG(1): r$=r$&CHR$(PEEK(buf+i-1))\n"
         "1250 RETurn r$\n"
         "1260 END DEFine\n"
         "1270 DEFine FuNction NTEXT(t$)\n"
         "1275 LOCal i\n"
         "1280 FOR i=1 TO LEN(t$): POKE nm+i-1,CODE(t$(i))\n"
         "1290 POKE nm+LEN(t$),0: RETurn nm\n"
         "1300 END DEFine\n";
    return s;
}

}  // namespace peers
