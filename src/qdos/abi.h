// The numbers of the QDOS interface by name: trap keys, I/O operation codes, system-variable
// and channel-block offsets, and where the QL's RAM begins. The error codes are in
// qdos_errors.h.
#pragma once

#include <cstdint>

#include "qdos/errors.h"

namespace qdos {

// RAM starts here, and so does the screen memory QDOS knows: the ROM and the I/O area lie
// below it.
inline constexpr uint32_t kRamBase = 0x20000;

// Trap #1 keys (D0): manager traps.
inline constexpr int32_t kMtInf = 0x00;    // system information
inline constexpr int32_t kMtIpcom = 0x11;  // send a command to the IPC
inline constexpr int32_t kMtBaud = 0x12;   // set the baud rate
inline constexpr int32_t kMtRclck = 0x13;  // read the clock into D1
inline constexpr int32_t kMtSclck = 0x14;  // set the clock to D1
inline constexpr int32_t kMtAclck = 0x15;  // adjust the clock by D1 seconds
inline constexpr int32_t kMtAlchp = 0x18;  // allocate common heap
inline constexpr int32_t kMtLpoll = 0x1C;  // link a polled task
inline constexpr int32_t kMtLschd = 0x1E;  // link a task into the scheduler list
inline constexpr int32_t kMtLiod = 0x20;   // link a simple device driver
inline constexpr int32_t kMtLdd = 0x22;    // link a directory device driver

// Trap #3 keys (D0): I/O operations on a channel, as a driver's I/O routine receives them.
inline constexpr int32_t kIoPend = 0x00;    // test for pending input
inline constexpr int32_t kIoFbyte = 0x01;   // fetch a byte
inline constexpr int32_t kIoFline = 0x02;   // fetch a line ending in a newline
inline constexpr int32_t kIoFstrg = 0x03;   // fetch a string of bytes
inline constexpr int32_t kIoEdlin = 0x04;   // edit a line in the channel's buffer
inline constexpr int32_t kIoSbyte = 0x05;   // send a byte
inline constexpr int32_t kIoSstrg = 0x07;   // send a string of bytes
inline constexpr int32_t kSdWdef = 0x0D;    // redefine a screen window
inline constexpr int32_t kFsCheck = 0x40;   // check that all pending operations are done
inline constexpr int32_t kFsFlush = 0x41;   // flush the buffers
inline constexpr int32_t kFsPosab = 0x42;   // position the file pointer absolutely
inline constexpr int32_t kFsPosre = 0x43;   // position the file pointer relatively
inline constexpr int32_t kFsMdinf = 0x45;   // medium information
inline constexpr int32_t kFsHeads = 0x46;   // set the file header
inline constexpr int32_t kFsHeadr = 0x47;   // read the file header
inline constexpr int32_t kFsLoad = 0x48;    // load a file into memory
inline constexpr int32_t kFsSave = 0x49;    // save memory to a file
inline constexpr int32_t kFsRenam = 0x4A;   // rename the file
inline constexpr int32_t kFsTrunc = 0x4B;   // truncate the file at the file pointer
inline constexpr int32_t kFsDate = 0x4C;    // read or set a file date
inline constexpr int32_t kFsMkdir = 0x4D;   // make the file a directory
inline constexpr int32_t kFsVers = 0x4E;    // read or set the file version
inline constexpr int32_t kFsXinf = 0x4F;    // extended medium information
inline constexpr int32_t kIopPinf = 0x70;   // pointer interface information

// Trap #3 keys (D0) of a socket channel: the BSD socket calls and the host's name services,
// with their arguments in the registers.
inline constexpr int32_t kIpListen = 80;
inline constexpr int32_t kIpSend = 81;
inline constexpr int32_t kIpSendto = 82;
inline constexpr int32_t kIpRecv = 83;
inline constexpr int32_t kIpRecvfrom = 84;
inline constexpr int32_t kIpGetsockopt = 85;
inline constexpr int32_t kIpSetsockopt = 86;
inline constexpr int32_t kIpShutdown = 87;
inline constexpr int32_t kIpBind = 88;
inline constexpr int32_t kIpConnect = 89;
inline constexpr int32_t kIpFcntl = 90;
inline constexpr int32_t kIpGethostname = 91;
inline constexpr int32_t kIpGetsockname = 92;
inline constexpr int32_t kIpGetpeername = 93;
inline constexpr int32_t kIpGethostbyname = 94;
inline constexpr int32_t kIpGethostbyaddr = 95;
inline constexpr int32_t kIpSethostent = 96;
inline constexpr int32_t kIpEndhostent = 97;
inline constexpr int32_t kIpHErrno = 98;        // read h_errno
inline constexpr int32_t kIpGetservent = 99;
inline constexpr int32_t kIpGetservbyname = 100;
inline constexpr int32_t kIpGetservbyport = 101;
inline constexpr int32_t kIpSetservent = 102;
inline constexpr int32_t kIpEndservent = 103;
inline constexpr int32_t kIpGetnetent = 104;
inline constexpr int32_t kIpGetnetbyname = 105;
inline constexpr int32_t kIpGetnetbyaddr = 106;
inline constexpr int32_t kIpSetnetent = 107;
inline constexpr int32_t kIpEndnetent = 108;
inline constexpr int32_t kIpGetprotoent = 109;
inline constexpr int32_t kIpGetprotobyname = 110;
inline constexpr int32_t kIpGetprotobynumber = 111;
inline constexpr int32_t kIpSetprotoent = 112;
inline constexpr int32_t kIpEndprotoent = 113;
inline constexpr int32_t kIpInetAton = 114;
inline constexpr int32_t kIpInetAddr = 115;
inline constexpr int32_t kIpInetAddr2 = 116;    // a second key for inet_addr
inline constexpr int32_t kIpInetNtoa = 117;
inline constexpr int32_t kIpInetMakeaddr = 118;
inline constexpr int32_t kIpInetLnaof = 119;
inline constexpr int32_t kIpInetNetof = 120;
inline constexpr int32_t kIpIoctl = 121;
inline constexpr int32_t kIpGetdomainname = 122;
inline constexpr int32_t kIpHErrnoText = 123;   // the message for h_errno
inline constexpr int32_t kIpLerrno = 124;       // read and clear the channel's error number
inline constexpr int32_t kIpFirst = kIpListen;  // the block of socket keys
inline constexpr int32_t kIpLast = kIpLerrno;

// Trap #3 keys (D0) of the sound device: it takes these file keys for operations of its own.
inline constexpr int32_t kSndFlush = kFsFlush;     // play what is buffered
inline constexpr int32_t kSndUnused = kFsMdinf;    // not implemented
inline constexpr int32_t kSndSetParams = kFsHeads; // set the rate, format, channels and bits
inline constexpr int32_t kSndGetParams = kFsHeadr; // read the rate, format, channels and bits

// Open keys (D3 of IO.OPEN): how a file is opened.
inline constexpr int32_t kOpenDelete = -1;     // delete the file
inline constexpr int32_t kOpenOld = 0;         // old file, exclusive
inline constexpr int32_t kOpenShared = 1;      // old file, shared
inline constexpr int32_t kOpenNew = 2;         // new file, exclusive
inline constexpr int32_t kOpenOverwrite = 3;   // new file, overwriting an old one
inline constexpr int32_t kOpenDir = 4;         // directory

// Vectored utilities: the addresses in the ROM that hold their entry points.
inline constexpr uint32_t kVecIoQtest = 0xDE;  // IO.QTEST: test a queue for a byte
inline constexpr uint32_t kVecIoQin = 0xE0;    // IO.QIN: put a byte into a queue
inline constexpr uint32_t kVecMmRechp = 0xC2;  // MM.RECHP: release a common-heap block
inline constexpr uint32_t kVecUtUnlnk = 0xD4;  // UT.UNLNK: unlink an item from a list

// The system variables' base: QDOS keeps them at the start of RAM's first 32K above the screen.
inline constexpr uint32_t kSysVars = 0x28000;

// System variables, as offsets from their base (SV.xxxx).
inline constexpr uint32_t kSvRamt = 0x14;   // the top of RAM
inline constexpr uint32_t kSvPollm = 0x30;  // word: the count of polls
inline constexpr uint32_t kSvScrst = 0x33;  // byte: the screen is frozen while nonzero
inline constexpr uint32_t kSvDdlst = 0x48;  // the list of directory device drivers
inline constexpr uint32_t kSvKeyq = 0x4C;   // the current keyboard queue
inline constexpr uint32_t kSvJbbas = 0x68;  // base of the job table
inline constexpr uint32_t kSvJbtop = 0x6C;  // top of the job table
inline constexpr uint32_t kSvChbas = 0x78;  // base of the channel table
inline constexpr uint32_t kSvChtop = 0x7C;  // top of the channel table
inline constexpr uint32_t kSvMinervaExt = 0x7C; // Minerva: its extended system variables
inline constexpr uint32_t kSvSound = 0x96;  // byte: nonzero while a tone sounds (BEEPING reads it)
inline constexpr uint32_t kSvTmode = 0xA0;  // byte: the transmit mode the frame interrupt restores
inline constexpr uint32_t kSvTk2Data = 0xAC;  // Toolkit II: the default data directory
inline constexpr uint32_t kSvTk2Prog = 0xB0;  // Toolkit II: the default program directory
inline constexpr uint32_t kSvTk2Dest = 0xB4;  // Toolkit II: the default destination
inline constexpr uint32_t kSvFsdef = 0x100; // physical definition blocks, by drive ID
inline constexpr uint32_t kSvFslst = 0x140; // the list of open file channels
inline constexpr uint32_t kSvTrtab = 0x146; // the character translation table

// Channel block offsets (CH.xxxx).
inline constexpr uint32_t kChTag = 0x10;    // word: the tag of the channel
inline constexpr uint32_t kChJobwt = 0x14;  // the job waiting for the channel

}  // namespace qdos
