// Shared set-up of the graphics output tests: a scripted user, fresh status
// and dialog state, a private folder that also serves as the configuration
// folder (so no profile of the machine leaks in), a callback that records
// what it is sent, and frames with known pixels.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qovutil/ogfile.h"
#include "support/image_fixtures.h"
#include "support/tempdir.h"
#include "ui/dialog_internal.h"
#include "ui/scripted_backend.h"
#include "ui/status_internal.h"

namespace qovtest {

struct Message {
  std::string text;
  int32_t code = 0;
  bool operator==(const Message&) const = default;
};

inline std::vector<Message>& recorded() {
  static std::vector<Message> messages;
  return messages;
}

inline uint8_t recordMessage(const char* text, int32_t code) {
  recorded().push_back({text ? text : "<null>", code});
  return 0;
}

using qovtest::ScopedEnv;

// A frame as the caller hands it over: rows of `pitch` pixels, with the
// bytes past each row's width (and alpha) set to noise that must not reach
// the output.
struct Frame {
  uint32_t width = 0, height = 0;
  int32_t pitch = 0;  // pixels
  bool eightBit = false;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> palette;  // 768 bytes for 8-bit frames

  const void* pixels() const { return bytes.data(); }
  // The picture the frame shows, alpha 255.
  Rgba picture() const {
    Rgba out;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.px.resize(4 * static_cast<size_t>(width) * height);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        uint8_t* d = out.px.data() + 4 * (static_cast<size_t>(y) * width + x);
        if (eightBit) {
          const uint8_t i = bytes[static_cast<size_t>(y) * pitch + x];
          d[0] = palette[3 * i];
          d[1] = palette[3 * i + 1];
          d[2] = palette[3 * i + 2];
        } else {
          const uint8_t* s = bytes.data() + 4 * (static_cast<size_t>(y) * pitch + x);
          d[0] = s[2];
          d[1] = s[1];
          d[2] = s[0];
        }
        d[3] = 255;
      }
    return out;
  }
};

// Smooth gradients, so that lossy formats stay close; `seed` shifts them so
// that the frames of a sequence differ.
inline Frame makeFrame32(uint32_t w, uint32_t h, int32_t pitch, int seed = 0) {
  Frame f{w, h, pitch, false, std::vector<uint8_t>(4 * static_cast<size_t>(pitch) * h, 0xEE), {}};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = f.bytes.data() + 4 * (static_cast<size_t>(y) * pitch + x);
      p[0] = static_cast<uint8_t>(x * 5 + seed * 40);  // blue
      p[1] = static_cast<uint8_t>(y * 7 + seed * 20);  // green
      p[2] = static_cast<uint8_t>(200 - (x + y) * 2);  // red
      p[3] = static_cast<uint8_t>(x * 31 + y * 17);    // alpha: dropped
    }
  return f;
}

inline Frame makeFrame8(uint32_t w, uint32_t h, int32_t pitch, int seed = 0) {
  Frame f{w,
          h,
          pitch,
          true,
          std::vector<uint8_t>(static_cast<size_t>(pitch) * h, 0xEE),
          std::vector<uint8_t>(768)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      f.bytes[static_cast<size_t>(y) * pitch + x] = static_cast<uint8_t>((x * 3 + y * 5) % 256);
  for (int i = 0; i < 256; ++i) {
    f.palette[3 * i] = static_cast<uint8_t>(i + seed * 50);
    f.palette[3 * i + 1] = static_cast<uint8_t>(255 - i);
    f.palette[3 * i + 2] = static_cast<uint8_t>(i / 2 + 40);
  }
  return f;
}

class OGFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui = qov::ui::useScriptedBackend();
    qov::ui::status::resetProcessState();
    qov::ui::dialog::resetProcessState();
    recorded().clear();
  }
  void TearDown() override {
    qov::ui::status::resetProcessState();
    qov::ui::dialog::resetProcessState();
    EXPECT_FALSE(ui->exhausted()) << "a pump waited for a step the script did not have";
  }

  OGFile* create(const std::string& name, uint32_t frames, uint32_t width, uint32_t height,
                 int32_t pitch, bool eightBit, uint32_t flags = OGFILE_REPLACE,
                 uint32_t rateNum = 25, uint32_t rateDen = 1) {
    return OGFileCreate(nullptr, name.c_str(), frames, rateNum, rateDen, width, height, pitch,
                        recordMessage, flags, eightBit ? 1 : 0);
  }

  TempDir dir;
  // The profile is looked for in the test's own folder.
  ScopedEnv config{"XDG_CONFIG_HOME", dir.path().c_str()};
  std::shared_ptr<qov::ui::ScriptedBackend> ui;
};

}  // namespace qovtest
