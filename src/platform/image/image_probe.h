// Information about a still-image file from its header, for the detection
// chains that ask each still kind in turn about the same file.
//
// Contract of every probe:
// - It looks at file.head() first and returns QOV_IMG_BADFORMAT at once,
//   having read nothing more, when those bytes are not of its format.
// - Only a file of its own format makes it read further, and then only what
//   its answer needs: chunk, segment or block headers (bodies are stepped
//   over by offset), a TIFF directory, a GIF's block structure for its frame
//   count. Nothing it allocates grows with the file.
// - Results: QOV_IMG_OK with `info` filled; QOV_IMG_BADFORMAT, or
//   QOV_IMG_UNSUPPORTED for a valid file of a variant the loaders do not
//   handle; QOV_IMG_BADARG for a null `info`. `info` is left as it was on
//   failure.
// The exported information calls (bmpinfo ...) are FileProbe::open plus the
// probe; the span calls (bmpInfoMem ...) the probe over FileProbe::overBytes.
#pragma once

#include "qovutil/image.h"
#include "util/file_probe.h"

namespace qov::image {

int bmpProbe(qov::FileProbe& file, BmpInfo* info);
int pcxProbe(qov::FileProbe& file, PcxInfo* info);
// TGA files have no signature: the header fields are checked strictly
// enough (types, depths, map fields, descriptor, and the pixel data the
// file must hold) that files of the other formats are refused from the head.
int tgaProbe(qov::FileProbe& file, TgaInfo* info);
// Walks the whole block structure (through a small buffer) to count frames.
int gifProbe(qov::FileProbe& file, GifInfo* info);
// libtiff reads the header and the first directory through positioned reads.
int tiffProbe(qov::FileProbe& file, TiffInfo* info);
// Marker segment headers up to the frame header; then libjpeg reads the
// tables up to the first scan, stepping over segment bodies it does not need.
int jpegProbe(qov::FileProbe& file, JpegInfo* info);
// Chunk headers up to the first IDAT (a bounded number); only the bodies of
// IHDR, PLTE and tRNS are read.
int pngProbe(qov::FileProbe& file, PngInfo* info);

}  // namespace qov::image
