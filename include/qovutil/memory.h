/* Library allocator, millisecond timer and log files. */
#ifndef QOVUTIL_MEMORY_H
#define QOVUTIL_MEMORY_H

#include "api.h"

/* Allocates a block of `size` bytes, 32-byte aligned, from the library's
   private heap. Contents are not cleared. Returns NULL for a size of 0 or
   0xFFFFFFFF, or when memory is exhausted. Release with utilfree. */
QOV_API void* utilmalloc(uint32_t size);

/* Releases a block from utilmalloc (or a record the library built the same
   way). NULL does nothing. */
QOV_API void utilfree(void* block);

/* Milliseconds of a monotonic clock. The first call of the process returns 0
   and later values count from it; the value never goes back (unless by more
   than 2^30 ms), and a counter that drifts from the coarse tick by more than
   200 ms over one interval is corrected to the tick. Safe from any thread:
   all threads read one timeline, and the values of successive calls never go
   back whichever threads make them. */
QOV_API uint32_t QOVTimerRead(void);

/* Appends `text` (without its NUL, no line end added) to the file `name`,
   creating it when missing. Fails silently. */
QOV_API void LogString(const char* name, const char* text);

#endif
