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
inline constexpr int32_t kIoSbyte = 0x05;   // send a byte
inline constexpr int32_t kIoSstrg = 0x07;   // send a string of bytes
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

// Vectored utilities: the addresses in the ROM that hold their entry points.
inline constexpr uint32_t kVecIoQtest = 0xDE;  // IO.QTEST: test a queue for a byte
inline constexpr uint32_t kVecIoQin = 0xE0;    // IO.QIN: put a byte into a queue
inline constexpr uint32_t kVecMmRechp = 0xC2;  // MM.RECHP: release a common-heap block
inline constexpr uint32_t kVecUtUnlnk = 0xD4;  // UT.UNLNK: unlink an item from a list

// System variables, as offsets from their base (SV.xxxx).
inline constexpr uint32_t kSvKeyq = 0x4C;   // the current keyboard queue
inline constexpr uint32_t kSvJbbas = 0x68;  // base of the job table
inline constexpr uint32_t kSvJbtop = 0x6C;  // top of the job table
inline constexpr uint32_t kSvChbas = 0x78;  // base of the channel table
inline constexpr uint32_t kSvChtop = 0x7C;  // top of the channel table

// Channel block offsets (CH.xxxx).
inline constexpr uint32_t kChTag = 0x10;    // word: the tag of the channel
inline constexpr uint32_t kChJobwt = 0x14;  // the job waiting for the channel

}  // namespace qdos
