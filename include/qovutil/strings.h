/* Text, switch, number and file-name helpers. Every operation works in place
   on caller-owned NUL-terminated buffers and checks no buffer sizes.

   Blanks are bytes 0x01-0x20 and 0x80-0xFF; printing bytes are 0x21-0x7F.
   A switch is '/', a switch character (letters match in either case) and an
   optional value written right behind it; the first matching occurrence is
   cut out of the line, blanks around it stay.

   File names on this platform: '/' is the separator written; '\' is also
   accepted when names are split. There are no drive letters and ':' is an
   ordinary character: AddBackslash appends '/', GetDrive returns '/' (the
   root every absolute name starts with), and GetFilePieces' drive piece is
   always empty. Buffers passed to ExpandFileName, IsDirectory, GetFilePieces
   and GetDrive must hold QOV_NAME_BYTES (4096) bytes: their results are at
   most QOV_NAME_BYTES - 1 bytes long. */
#ifndef QOVUTIL_STRINGS_H
#define QOVUTIL_STRINGS_H

#include "api.h"

/* Removes blanks from both ends. */
QOV_API void Trim(char* text);
/* Removes every byte outside 0x21-0x7F from both ends (same as Trim). */
QOV_API void TrimAscii(char* text);
/* Removes leading blanks only. */
QOV_API void TrimL(char* text);
/* Moves the first word (printing bytes, then blanks and one comma) of line
   into word, trimmed, and removes it and the blanks after it from line. */
QOV_API void GetAndRemoveFirst(char* word, char* line);
/* As GetAndRemoveFirst, but a word that starts with '"' runs to the next '"'
   (without the quotes; a comma after the closing quote stays in line). An
   unclosed quote takes the whole line, quote included. Word and rest are
   trimmed at both ends. */
QOV_API void GetAndRemoveFirstQuoted(char* word, char* line);
/* Trims, then drops a '"' at both ends of a text of 2 bytes or more. */
QOV_API void RemoveQuotes(char* text);
/* Trims, then appends the separator '/' unless the path is empty or already
   ends in '/' or '\'. */
QOV_API void AddBackslash(char* path);

/* Finds and removes a plain switch "/c" (c given in upper case for letters),
   followed by the end, a blank or one of !"#$%&'()*+,-./ which stays.
   Returns 1 if found, else 0 (line unchanged). */
QOV_API uint8_t GetSwitch(char* line, char c);
/* Finds and removes "/c<integer>" (optional '-', digits; 32-bit wrap); what
   follows the digits stays. Returns its value, or def (line unchanged). */
QOV_API int32_t GetSwitchNum(char* line, char c, int32_t def);
/* Finds and removes "/c<text>" (printing bytes up to a '/') or "/c\"text\""
   (up to the closing quote or the end). Copies the value, or def (NULL = empty)
   when not found, into value; returns 1 if found, else 0. */
QOV_API uint8_t GetSwitchStr(char* line, char c, char* value, const char* def);
/* Finds and removes "/c<fraction>" (see atofr); stores the value or the
   defaults into num and den. */
QOV_API void GetSwitchFractional(char* line, char c, int32_t* num, uint32_t* den, int32_t defNum,
                                 uint32_t defDen);
/* Applies every "/-c": removes the earlier switches of character c with their
   values and the "/-c" itself; later ones stay, so "/P /-P /P" leaves P on.
   A removed value never reaches into the "/-c". A trailing "/-" cuts the
   line. */
QOV_API void RemoveMinusSwitches(char* line);

/* Reads an exact fraction ("29.97", "30000;1001", "-1.5", ".5") in lowest
   terms into num/den (0/1 for no number). Returns the first byte not read. */
QOV_API char* atofr(const char* text, int32_t* num, uint32_t* den);
/* Reduces num/den by their greatest common divisor; nothing when either is 0. */
QOV_API void GCDNums(uint32_t* num, uint32_t* den);
/* Writes value in decimal read as signed; returns the position of the NUL. */
QOV_API char* U32toa(char* buffer, uint32_t value);
/* Reads an optionally signed decimal after white space, wrapping in 32 bits. */
QOV_API uint32_t atoU32(const char* text);
/* First occurrence of c in text (c = 0 finds the terminator), or NULL. */
QOV_API char* findchar(const char* text, char c);
/* Writes value with ',' between groups of three digits (27 bytes at most);
   returns buffer. */
QOV_API char* CommaNum(char* buffer, uint64_t value);
/* Writes a duration in words with at most two units ("1 minute 0 seconds");
   returns buffer. */
QOV_API char* GetElapsedTime(char* buffer, uint32_t ms);
/* Turns a frame-rate argument into a frame period in 10 us units: positive =
   frames per second, -1500..-1 = milliseconds, below -1500 = minus the period;
   0 gives 0 and any other result is at least 5. */
QOV_API int32_t MakeFrameRate(int32_t rate);

/* Position of the '.' that starts the name's extension (not looking past a
   '/' or '\'), or NULL. */
QOV_API char* HasExtension(const char* name);
/* Replaces name by its absolute form against the current directory, with
   "." and ".." folded lexically (the file need not exist) and a trailing '/'
   kept. An empty name, or a result of QOV_NAME_BYTES bytes or more, leaves the
   buffer as it was. */
QOV_API void ExpandFileName(char* name);
/* Trims path, rewrites it to the absolute directory it names (empty = the
   current directory; no trailing '/' except for the root "/") and returns 1
   if it is a directory one can enter. With stay nonzero and a result of 1 the
   process's current directory is moved there; otherwise it is untouched. A
   name too long to expand gives 0 and stays as it was. */
QOV_API uint8_t IsDirectory(char* path, uint8_t stay);
/* Expands path and rebuilds it from the requested pieces: drive (always
   empty here), directory (with its trailing '/'), name, extension (with its
   '.'). A directory gets "*.*" as its name before the split and never gives
   a name or extension. */
QOV_API void GetFilePieces(char* path, uint8_t drive, uint8_t directory, uint8_t name,
                           uint8_t extension);
/* Expands path in place (as ExpandFileName) and returns the drive: always
   '/', the one root every absolute name starts with. */
QOV_API char GetDrive(char* path);
/* Writes directory (ending in its own separator) + an 8.3 name: the nibbles
   of value as letters ('A' + nibble, low nibble first) with the prefix (at
   most 8 bytes used) written over their start, extension "AAA". directory may
   point into buffer. Returns buffer. */
QOV_API char* GetTempName(char* buffer, const char* directory, const char* prefix, uint32_t value);

#endif
