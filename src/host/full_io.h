// Whole transfers on a host descriptor: each call moves all n bytes or reports failure,
// carrying on after a partial transfer or an interrupting signal, so that no caller mistakes a
// short write for a finished one.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Writes n bytes at the file position.
bool write_fully(int fd, const void* p, size_t n);
// Writes n bytes at offset `at`, leaving the file position alone.
bool write_fully_at(int fd, const void* p, size_t n, off_t at);
// Reads n bytes from offset `at`; false on an error or when the file ends first.
bool read_fully_at(int fd, void* p, size_t n, off_t at);
