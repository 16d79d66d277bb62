// Messages of the graphics output handle, and the question asked before a
// file is replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qovutil/ogfile.h"

namespace qov::goutput {

inline constexpr const char* kUnsupported = "Unsupported output file type or color depth.";
inline constexpr const char* kFlicNotCreated = "Error creating the output flic.";
inline constexpr const char* kOutOfMemory = "Out of memory.";
inline constexpr const char* kAviNotCreated = "Error creating the output AVI file.";
inline constexpr const char* kNameTooLong = "Output file name is too long.";

// "Error writing the output file NAME."
std::string writeFailedText(const char* file);

// Message codes of the callback.
inline constexpr int32_t kCodeError = 2;
inline constexpr int32_t kCodeDeclined = 3;

// Sends text with code to the handle's callback; a handle without one is
// silent.
void report(const OGFile* o, const char* text, int32_t code);

// Notes that a write of `file` failed: sets Error, and FailedFile when it is
// the first failure.
void noteWriteFailure(OGFile* o, const char* file);

// Sends "Error writing the output file NAME." (code 2) when a write failed.
void reportWriteFailure(const OGFile* o);

// Whether `file` may be written: always with OGFILE_REPLACE, otherwise when
// overwrite() agrees (asked through the dialog with OGFILE_DIALOG). A refusal
// sends code 3 with an empty text.
bool mayReplace(const OGFile* o, const char* file, uint32_t flags);
// The same for the files of a run that exist already: one of them is asked
// about as mayReplace does, several with one question ("N files exist,
// replace them?"). None: true.
bool mayReplaceAll(const OGFile* o, const std::vector<std::string>& existing, uint32_t flags);

}  // namespace qov::goutput
