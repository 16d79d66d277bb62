/* QOVFile: a buffered file with 64-bit positions and an LSB-first bit reader
   and writer. One buffer serves reading and writing in turn. */
#ifndef QOVUTIL_QOVFILE_H
#define QOVUTIL_QOVFILE_H

#include "api.h"

QOV_BEGIN_DECLS

/* Open modes of QOVFileOpen. */
#define QOVFILE_READ 250      /* reading only */
#define QOVFILE_READWRITE 251 /* reading and writing */

typedef struct QOVFile {
  int32_t Handle;      /* POSIX file descriptor; -1 when not open */
  uint32_t WriteError; /* 1 once the system wrote fewer bytes than asked (a flush included) or
                          refused a commit; never cleared */
  /* The name given at open or create. */
  char Name[QOV_NAME_BYTES];
  uint8_t* Buffer;     /* transfer buffer, allocated at the first transfer; NULL when unbuffered */
  uint32_t Capacity;   /* buffer size in bytes; 0 = unbuffered */
  uint32_t Limit;      /* reading: valid bytes in the buffer; writing: bytes the buffer may take */
  uint32_t Position;   /* reading: next byte to deliver; writing: bytes waiting */
  uint64_t FileOffset; /* reading: offset just past the buffered bytes; writing: offset of the
                          first waiting byte */
  uint64_t KnownSize;  /* file size as far as known; all ones = not yet known */
  uint32_t BitCount;   /* 0-7: bits taken from (reading) or waiting in (writing) BitByte */
  uint32_t BitByte;    /* the partly read byte, or the waiting bits in its low positions */
  uint32_t Mode;       /* 0 reading, 1 writing */
} QOVFile;

/* Opens an existing file in reading mode at position 0. bufferSize: its
   magnitude is the buffer capacity (0 = unbuffered). mode: QOVFILE_READ or
   QOVFILE_READWRITE. Returns the handle, or NULL for a missing name, a name of
   QOV_NAME_BYTES (4096) bytes or more (errno ENAMETOOLONG), a bad mode, a folder, a file held by
   QOVFileCreate, or a refused open. */
QOV_API QOVFile* QOVFileOpen(int32_t bufferSize, const char* name, uint32_t mode);
/* Creates (or truncates) a file for reading and writing, in writing mode at
   position 0. No other QOVFile handle may open the file while this one is open
   (an advisory lock); refused, and the file left as it is, while another handle
   has it open. Returns the handle or NULL. */
QOV_API QOVFile* QOVFileCreate(int32_t bufferSize, const char* name);
/* As QOVFileCreate, but QOVFileOpen may open the file while it is written. */
QOV_API QOVFile* QOVFileCreateWithRead(int32_t bufferSize, const char* name);
/* Flushes (padding waiting bits with zeros), closes and frees the handle.
   Nothing is reported: a writer that must know its file is complete flushes
   first with commit (QOVFileFlush(f, 1)), reads WriteError, then closes. */
QOV_API void QOVFileClose(QOVFile* f);

/* Reads up to n whole bytes from the byte position (ignores the bit state).
   Requests of at least the buffer capacity bypass the buffer. Returns the
   count read; fewer at the end of the file. */
QOV_API uint32_t QOVFileGetNB(QOVFile* f, void* dest, uint32_t n);
/* Reads n bytes of the bit stream: in the middle of a byte each byte is the
   next 8 bits. Returns the count of file bytes read. When the file ends in the
   middle of a byte, dest[count] receives that byte's remaining bits (zeros
   above) and the bit state ends. */
QOV_API uint32_t QOVFileGet(QOVFile* f, void* dest, uint32_t n);
/* Little-endian values of the bit stream; 0 bits where the file ends. */
QOV_API uint8_t QOVFileGet8(QOVFile* f);
QOV_API uint16_t QOVFileGet16(QOVFile* f);
QOV_API uint32_t QOVFileGet32(QOVFile* f);
/* Reads n bits (n = 0 gives 0; n is taken as ((n - 1) mod 32) + 1), the first
   bit read in the lowest position; bits past the end of the file are 0. */
QOV_API uint32_t QOVFileGetBits(QOVFile* f, uint32_t n);

/* Writes n whole bytes (ignores waiting bits). Requests larger than the
   buffer capacity bypass an empty buffer. Returns the count buffered or
   written; a short write sets WriteError. */
QOV_API uint32_t QOVFilePutNB(QOVFile* f, const void* src, uint32_t n);
/* Writes n bytes into the bit stream (merged with waiting bits). */
QOV_API uint32_t QOVFilePut(QOVFile* f, const void* src, uint32_t n);
/* Little-endian values into the bit stream; each returns its value. */
QOV_API uint8_t QOVFilePut8(QOVFile* f, uint8_t v);
QOV_API uint16_t QOVFilePut16(QOVFile* f, uint16_t v);
QOV_API uint32_t QOVFilePut32(QOVFile* f, uint32_t v);
/* Writes the low n bits of value (n taken as for QOVFileGetBits). */
QOV_API void QOVFilePutBits(QOVFile* f, uint32_t value, uint32_t n);

/* Writes waiting bits (zero padded) and bytes; commit nonzero also asks the
   system to put the file on disk (fsync). A short write or a refused commit
   sets WriteError (files that cannot be put on disk, such as pipes and
   devices, are no failure). In reading mode drops a partly read byte. */
QOV_API void QOVFileFlush(QOVFile* f, uint8_t commit);
/* Moves the bit stream to the next byte boundary (zero padding when writing). */
QOV_API void QOVFileByteAlign(QOVFile* f);
/* Byte-aligns, then moves to the next multiple of a (at least 1), appending
   zero bytes when that lies beyond the end. */
QOV_API void QOVFileAlign(QOVFile* f, uint32_t a);

/* Current byte position (the partly read byte counts as current); 0 when the
   file is not open. */
QOV_API uint64_t QOVFileGetPos(QOVFile* f);
/* Moves to byte p and returns the position before the move. Any real move
   clears the bit state; p equal to the position changes nothing. */
QOV_API uint64_t QOVFileSetPos(QOVFile* f, uint64_t p);
/* File size, counting bytes still waiting in the buffer. */
QOV_API uint64_t QOVFileSize(QOVFile* f);
/* 1 when the position is at or beyond the end (or the file is not open). */
QOV_API uint8_t QOVFileAtEnd(QOVFile* f);
/* The bit count, 0-7 (0 when the file is not open). */
QOV_API uint64_t QOVFileBitPos(QOVFile* f);
/* 1 when file offset x is among the unread buffered bytes of a reading handle. */
QOV_API uint32_t QOVFileIsInBuffer(QOVFile* f, uint64_t x);

/* Reads a line of at most size - 1 bytes into dest, without its line feed and
   carriage returns. Returns dest. */
QOV_API char* QOVFileGetLine(QOVFile* f, char* dest, uint32_t size);
/* Copies the name into dest (when not NULL) and returns the handle's own copy;
   NULL when the file is not open. */
QOV_API char* QOVFileGetName(QOVFile* f, char* dest);
/* Upper 32 bits of the last-write time as 100-ns units since 1 January 1601
   UTC (one unit is about 429.5 s); 0 when the file is not open. */
QOV_API uint32_t QOVFileGetTime(QOVFile* f);
/* Flushes, then sets the file's access and modification times to the file
   time whose upper 32 bits are t and lower 32 bits 0 (the system keeps no
   settable creation time). */
QOV_API void QOVFileSetTime(QOVFile* f, uint32_t t);

/* Deletes a file: 0 done, 1 no such file, 2 other failure. */
QOV_API uint32_t QOVFileErase(const char* name);
/* Moves existingName to newName (destination first), never replacing an
   existing file; files also move between file systems (copy, then delete):
   0 done, 1 existingName does not exist, 2 other failure. */
QOV_API uint32_t QOVFileRename(const char* newName, const char* existingName);
/* Size of a file in bytes; 0 when it cannot be opened. */
QOV_API uint64_t qovfilesize(const char* name);

QOV_END_DECLS

#endif
