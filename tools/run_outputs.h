// The files a run of a tool writes, so that a run that fails or is cancelled
// leaves none of them behind. Only names the run created, or was allowed to
// replace, are added: a file that was there before and was not to be
// replaced is never among them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace qovtools {

class RunOutputs {
 public:
  void add(const std::string& name) {
    if (!name.empty() && std::find(names_.begin(), names_.end(), name) == names_.end())
      names_.push_back(name);
  }

  // Removes every regular file added (a device or a pipe stays) and forgets
  // them all. Returns how many were removed.
  size_t removeAll() {
    size_t removed = 0;
    for (const std::string& name : names_) {
      struct stat st {};
      if (::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(name.c_str()) == 0)
        ++removed;
    }
    names_.clear();
    return removed;
  }

 private:
  std::vector<std::string> names_;
};

}  // namespace qovtools
