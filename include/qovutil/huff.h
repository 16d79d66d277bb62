/* Huff: a Huffman encoder over 8-bit symbols (byte mode) or 16-bit symbols
   (word mode), writing its code tree and then its codes into a QOVFile bit
   stream, every field lowest bit first.

   A block is coded in two passes over the same symbols: HuffInitStats, then
   HuffAddStat for every symbol, then HuffStartEncode (builds the code and
   writes the tree), then HuffEncode for every symbol again, in the same order.

   Tree layout in the stream (v: a symbol; a word-mode leaf value is its low
   byte coded with the low-byte tree, then its high byte with the high-byte
   tree):
     byte mode, nothing counted   0
     byte mode, one symbol        1, 0, v (8 bits), 0
     byte mode, more symbols      1, 1, preorder body, 0
     word mode, nothing counted   0
     word mode, one symbol        1, low-byte tree, high-byte tree,
                                  three escape values (16 bits each), 0, v, 0
     word mode, more symbols      1, low-byte tree, high-byte tree,
                                  three escape values (16 bits each), 1,
                                  preorder body, 0
   The preorder body of a node is its left (0) child, then its right (1)
   child; a leaf child is a 0 bit and its value, an inner child a 1 bit and
   that node's body.

   Word mode keeps the three most recent distinct values (Lasts). Each has an
   escape: a value no symbol of the block uses, which stands for "the value in
   that recent place" and gets a code of its own when its place was met at
   least 32 times while counting. A decoder updates its recent values after
   every value exactly as HuffAddStat describes.

   Threads: HuffStartEncode uses process-wide scratch tables, so no two
   HuffStartEncode calls (on any handles) may run at the same time in the
   process. Everything else works on its handle alone; a handle is used by one
   thread at a time. */
#ifndef QOVUTIL_HUFF_H
#define QOVUTIL_HUFF_H

#include "api.h"
#include "qovfile.h"

QOV_BEGIN_DECLS

typedef struct Huff Huff;

/* The encoder record; the caller may read every field. */
struct Huff {
  uint32_t SymbolBytes; /* source bytes coded by HuffEncode since the last tree with two or more
                           symbols: 1 per symbol in byte mode, 2 in word mode */
  uint32_t BitCount;    /* bits written by HuffEncode over the same span */
  QOVFile* Output;      /* the bit file written to; NULL writes nothing */
  Huff* LowBytes;       /* word mode: byte-mode encoder of the leaf values' low bytes; NULL in
                           byte mode */
  Huff* HighBytes;      /* word mode: the same for the high bytes */
  uint32_t Lasts[3];    /* word mode: the three most recent distinct symbols, most recent first */
  uint32_t Escapes[3];  /* word mode: while counting, how often each recent place was met; after
                           HuffStartEncode, the symbol value that stands for each escape */
  uint32_t* Codes;      /* 256 or 65536 words: the counts while counting; the codes (first branch
                           in bit 0) after HuffStartEncode */
  uint8_t* Lengths;     /* 256 or 65536 code lengths in bits (0-30); 255 marks an escape without
                           a code. Only counted symbols have meaningful entries. */
  uint8_t HasStats;     /* 1 once HuffAddStat has been called since HuffInitStats */
  uint8_t TooDeep;      /* 1 if the last tree build made a code longer than 30 bits */
};

/* Opens an encoder: byte mode (symbols 0-255) when byteMode is nonzero, word
   mode (symbols 0-65535) when it is 0. The counts start cleared. Returns the
   handle, or NULL when memory runs out. */
QOV_API Huff* HuffOpen(uint8_t byteMode);

/* Sets the output bit file of h and of its two byte-mode encoders. */
QOV_API void HuffSetOutput(Huff* h, QOVFile* file);

/* Starts a block: every count 0, HasStats 0, Lasts and Escapes 0. */
QOV_API void HuffInitStats(Huff* h);

/* Sets Lasts to 0, for a caller that codes the block in a separate run from
   its counting (HuffStartEncode does this too). */
QOV_API void HuffInitLasts(Huff* h);

/* Counts one symbol: its low 16 bits in word mode, its low 8 bits in byte
   mode. In word mode a symbol equal to a recent value counts for that value's
   escape instead (and gets a count of 1 if it had none); a symbol equal to
   Lasts[1] or Lasts[2], or to none of them, becomes Lasts[0] and pushes the
   others down one place. */
QOV_API void HuffAddStat(Huff* h, uint32_t symbol);

/* Builds the code from the counts and writes the tree. Returns 12 when
   nothing was counted (a single 0 bit written), 20 for a single symbol (coded
   in zero bits), else 8 x n + 8 for n symbols in the tree; and -1 when a code
   would be longer than 30 bits (TooDeep set), when in word mode every one of
   the 65536 values was counted (no value is left to stand for the escapes),
   or when the scratch tables cannot be allocated (nothing written then). On
   -1 the stream keeps the bits already written and the handle holds no usable
   code for the block. The counts are gone afterwards: their words hold the
   codes. */
QOV_API int32_t HuffStartEncode(Huff* h);

/* Writes the code of a symbol counted in this block (low 16 or 8 bits, as for
   HuffAddStat). In word mode a recent value is coded with its escape when
   that code is strictly shorter, and the recent values are updated. */
QOV_API void HuffEncode(Huff* h, uint32_t symbol);

/* Frees h, its tables and its byte-mode encoders. NULL does nothing. */
QOV_API void HuffClose(Huff* h);

QOV_END_DECLS

#endif
