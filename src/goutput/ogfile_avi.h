// AVI output of the graphics output handle: one video stream of bottom-up
// DIB frames (stored as full frames or compressed to Motion-JPEG, as the
// compression choice says) and at most one PCM sound track, paced against
// the frames with a lead of three quarters of a second.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/avi/avi_codecs.h"
#include "qovutil/ogfile.h"

namespace qov::goutput {

// Makes the AVI file and its video stream for `name` (the handle's kind,
// size and rate already set): the overwrite question, the compression
// choice, the file. Sends "Error creating the output AVI file." (after a
// crash text where one applies) and returns false when it cannot.
bool createAvi(OGFile* o, QOVWindow owner, const char* name, uint32_t flags);
void putAvi(OGFile* o, const void* pixels, const uint8_t* palette);
uint32_t aviSoundAmount(OGFile* o, uint32_t rate, uint32_t bits, uint32_t channels);
void putAviSound(OGFile* o, const void* data, uint32_t bytes);
// Finishes the file (a failure notes the file as failed); returns its size
// on disk.
uint64_t closeAvi(OGFile* o);
// Frees what the AVI kind holds without finishing the file (a failed create).
void releaseAvi(OGFile* o);

// A compressor of the codec registry and its quality.
struct AviChoice {
  avi::CompressorKind compression = avi::CompressorKind::kFullFrames;
  int quality = avi::kDefaultJpegQuality;  // Motion-JPEG, 1-100
};

// The choice made without asking: the caller's preset, else the profile's
// "AVICompressor" (raw or mjpeg) and "AVIQuality" in section "QOV Video
// Tools", else full frames.
AviChoice defaultAviChoice();
// The caller's preset for the next creates (nullopt: ask again).
void presetAviChoice(std::optional<AviChoice> choice);
std::optional<AviChoice> aviChoicePreset();

// Test hook: the size a RIFF segment may reach before the file goes on in
// extended form (0 restores the default of 1 GB).
void setAviSegmentLimit(uint64_t bytes);

}  // namespace qov::goutput
