/*
 * Gives tests scratch folders, whole-file reads and writes, shell commands and temporary
 * environment changes. TempDir and ScopedEnv act in the constructor and undo it in the destructor,
 * so ScopedEnv objects for one variable must end in reverse order. The other functions keep no
 * state between calls.
 */
#include "support/tempdir.h"

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qovtest {

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "qovtest-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so the path is taken from templ only afterwards.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string deepFolder(const std::filesystem::path& base, size_t length) {
  constexpr size_t kStep = 200;  // bytes of each folder's name
  std::string path = base.string() + "/";
  if (length < path.size() + 2) throw std::invalid_argument("deepFolder: too short");
  while (path.size() < length) {
    const size_t left = length - path.size();
    // One byte is kept for the '/'. With 202 bytes left, n drops from 200 to 199, leaving 2 for a
    // last one-letter folder.
    size_t n = std::min(kStep, left - 1);
    // Never leave a single byte, which could not hold a name and its '/'.
    if (left - 1 - n == 1) --n;
    path += std::string(n, static_cast<char>('a' + path.size() % 26)) + "/";
  }
  std::filesystem::create_directories(path);
  return path;
}

std::vector<unsigned char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string shellQuoted(const std::string& s) {
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

int runCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  // A shell ended by a signal also gives -1.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // Copied before the change below, which may invalidate getenv's pointer; old_ stays empty only
  // if the variable was unset.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace qovtest
