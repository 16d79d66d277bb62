// The one path by which the library writes files: QOVFile's transfers, its
// copies across file systems and the image writers all call these instead of
// write(2), pwrite(2), fsync(2) and close(2), so that a test can make every
// write of the process fail as on a full disk.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "qovutil/qovfile.h"

namespace qov::util {

// As write(2), pwrite(2), fsync(2) and close(2) (close always releases the
// descriptor, even when it reports a failure).
ssize_t seamWrite(int fd, const void* data, size_t n);
ssize_t seamWriteAt(int fd, const void* data, size_t n, off_t offset);
int seamSync(int fd);
int seamClose(int fd);

// Test hook: a file system that is full once `bytes` more bytes have been
// written by this process. The write that passes the limit is cut short
// (the bytes up to it are written); from then on every write fails with
// ENOSPC, and so do fsync and close, as on a file system that reports a
// full disk only when the file is put on disk. A limit of 0 fails the first
// write. Only an in-process call sets it: the library never reads a limit
// from the environment (the tests' own build of the tools does, see
// tests/support/write_limit_from_env.cpp).
void setWriteLimit(uint64_t bytes);
// Removes the limit: writes go through.
void clearWriteLimit();
// Bytes written through the seam since the last setWriteLimit or
// clearWriteLimit, for tests that place a limit inside a known output.
uint64_t bytesWrittenSinceReset();

// Flushes and closes a handle as QOVFileClose does, and tells whether the
// file is complete: false when any write of the handle failed or was cut
// short (WriteError), or when the system reported a failure at close.
bool closeChecked(QOVFile* f);

}  // namespace qov::util
