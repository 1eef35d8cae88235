// The error codes of QDOS, and the one translation of host errors into them.
#pragma once

// QDOS error codes, as they come back in D0 (0 is success).
enum QdosError : int {
    QERR_NC = -1,   // not complete
    QERR_NJ = -2,   // invalid job
    QERR_OM = -3,   // out of memory
    QERR_OR = -4,   // out of range
    QERR_BO = -5,   // buffer full
    QERR_NO = -6,   // channel not open
    QERR_NF = -7,   // not found
    QERR_EX = -8,   // already exists
    QERR_IU = -9,   // in use
    QERR_EF = -10,  // end of file
    QERR_DF = -11,  // drive full
    QERR_BN = -12,  // bad device name
    QERR_TE = -13,  // transmission error
    QERR_FF = -14,  // format failed
    QERR_BP = -15,  // bad parameter
    QERR_FM = -16,  // bad or changed medium
    QERR_XP = -17,  // error in expression
    QERR_OV = -18,  // arithmetic overflow
    QERR_NI = -19,  // not implemented
    QERR_RO = -20,  // read only
    QERR_BL = -21,  // bad line
};

// The QDOS error for a host error number, from one table. An error the table does not know
// is "not implemented", and is said once (at verbosity 1) naming the device and the errno.
int qdos_error(int err, const char* device = nullptr);
// The same for the current errno.
int zkaperr(const char* device = nullptr);
