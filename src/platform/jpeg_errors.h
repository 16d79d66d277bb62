// libjpeg's error handling for the library's JPEG users: errors long-jump
// back to the caller's setjmp instead of ending the process, corrupt-data
// warnings are tolerated (the picture decodes with artefacts) up to a count,
// and data that ends early is an error.
//
// libjpeg's error exit must not return: it long-jumps back to the setjmp in
// the entry point. Code between a setjmp and a possible long jump keeps no
// automatic objects with destructors.
#pragma once

#include <cstdio>  // jpeglib.h needs FILE

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>

namespace qov::platform {

// Corrupt-data warnings tolerated before a picture counts as broken.
constexpr int kMaxJpegWarnings = 1000;

struct JpegErrors {
  jpeg_error_mgr mgr;  // first, so that the j_common_ptr's err converts back
  std::jmp_buf jump;
  int warnings = 0;
};

[[noreturn]] inline void jpegFail(j_common_ptr c) {
  std::longjmp(reinterpret_cast<JpegErrors*>(c->err)->jump, 1);
}

inline void jpegMessage(j_common_ptr c, int level) {
  if (level >= 0) return;
  auto* errors = reinterpret_cast<JpegErrors*>(c->err);
  if (c->err->msg_code == JWRN_JPEG_EOF || ++errors->warnings > kMaxJpegWarnings)
    std::longjmp(errors->jump, 1);
}

inline void setJpegErrors(jpeg_common_struct* c, JpegErrors& errors) {
  c->err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpegFail;
  errors.mgr.emit_message = jpegMessage;
}

}  // namespace qov::platform
