/* Export and linkage macros shared by every public qovutil header. */
#ifndef QOVUTIL_API_H
#define QOVUTIL_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QOV_EXTERN_C extern "C"
#define QOV_BEGIN_DECLS extern "C" {
#define QOV_END_DECLS }
#else
#define QOV_EXTERN_C
#define QOV_BEGIN_DECLS
#define QOV_END_DECLS
#endif

/* Every exported function carries QOV_API: C linkage, default visibility.
   Everything else in the library is hidden. */
#define QOV_API QOV_EXTERN_C __attribute__((visibility("default")))

/* Bytes of every record field that holds a file name, its NUL included: the
   system's PATH_MAX. A name of QOV_NAME_BYTES bytes or more is refused, never
   shortened. The file-name helpers of strings.h take buffers of this size. */
#define QOV_NAME_BYTES 4096
/* Bytes of a list line as read and kept for repeating: a name of the longest
   length with its quotes and switches. */
#define QOV_LINE_BYTES (QOV_NAME_BYTES + 256)

/* Message callback given to every open operation.
   code 0 progress, 1 progress starting a new activity, 2 error (the operation
   fails), 3 the user declined to overwrite (no text), 4 warning (the operation
   goes on). After progress texts of the frame and palette loops a nonzero
   answer means cancel. */
typedef uint8_t (*MessageCallback)(const char* text, int32_t code);

#endif
