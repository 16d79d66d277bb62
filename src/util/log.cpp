// LogString: appends a text to a log file through QOVFile.
#include <cstring>

#include "qovutil/memory.h"
#include "qovutil/qovfile.h"

namespace {
constexpr int32_t kLogBuffer = 1024;
}

QOV_API void LogString(const char* name, const char* text) {
  if (!name || !text) return;
  QOVFile* f = QOVFileOpen(kLogBuffer, name, QOVFILE_READWRITE);
  if (f) {
    QOVFileSetPos(f, QOVFileSize(f));
  } else {
    f = QOVFileCreate(kLogBuffer, name);
    if (!f) return;
  }
  QOVFilePut(f, text, static_cast<uint32_t>(std::strlen(text)));
  QOVFileClose(f);
}
