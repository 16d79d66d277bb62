// A private temporary folder for a test, removed with everything in it when
// the object goes away.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qovtest {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Full path of a file inside the folder, as a string for the C interface.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Makes `folder` the current folder for the life of the object, then puts
// back the one there was.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(saved_); }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path saved_;
};

// Makes a folder inside `base` whose path, with the '/' that ends it, is
// exactly `length` bytes long: nested folders, since one name in a path
// holds at most 255 bytes. Returns that path.
std::string deepFolder(const std::filesystem::path& base, size_t length);

// Whole-file helpers for fixtures.
std::vector<unsigned char> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
void writeFile(const std::string& path, const std::string& text);

// `s` in single quotes, as one word of a shell command.
std::string shellQuoted(const std::string& s);

// Runs a shell command; returns its exit status (-1 when it could not run).
int runCommand(const std::string& command);

// Sets (or with NULL removes) an environment variable for the life of the
// object, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qovtest
