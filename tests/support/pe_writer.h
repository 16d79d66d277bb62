// Tiny PE program files for tests: a DOS header, the PE headers (PE32 or
// PE32+), one ".rsrc" section holding a resource tree built from a list of
// resources, and bytes after it standing for an embedded movie. The layout
// of what was written comes back too, so that tests can damage exact fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qovtest {

using Bytes = std::vector<unsigned char>;

// One resource: type, name id and language. A non-empty typeName makes the
// type entry a named one (named entries come before those by id in their
// directory). Resources are listed in their directories in the order given.
struct PeResource {
  uint32_t type = 6;
  uint32_t id = 2;
  uint32_t language = 0x409;
  Bytes data;
  std::u16string typeName;
};

struct PeFixture {
  bool pe32Plus = false;
  // Entries of the optional header's data directory (the resource directory
  // is entry 2).
  uint32_t dataDirectories = 16;
  std::vector<PeResource> resources;
  // Written after the section: the embedded movie.
  Bytes tail;
};

// File offsets of what buildPe wrote.
struct PeLayout {
  size_t peHeaderAt = 0;        // "PE\0\0"
  size_t optionalHeaderAt = 0;  // the optional header's magic
  size_t resourceEntryAt = 0;   // the resource directory's RVA and size
  size_t sectionTableAt = 0;    // the ".rsrc" section header
  size_t sectionAt = 0;         // its raw data, which starts with the root
  uint32_t sectionRva = 0;      // its virtual address
  size_t sectionEnd = 0;        // the end of its raw data (start of the tail)
  // Per resource, in the order given: the directory entries leading to it
  // (root, type directory, name directory), its data entry and its data.
  struct Path {
    size_t typeEntryAt = 0, idEntryAt = 0, languageEntryAt = 0, dataEntryAt = 0, dataAt = 0;
  };
  std::vector<Path> resources;
};

Bytes buildPe(const PeFixture& fixture, PeLayout* layout = nullptr);

// A string-table block: 16 strings, each its length in units then its units;
// strings not given are empty.
Bytes peStringBlock(const std::vector<std::u16string>& strings);

// A program file whose string table names the offset of `movie`, which
// follows the resource section: "<prefix><offset>" in string 1 of block 2.
Bytes programWith(const Bytes& movie, const std::u16string& prefix = u"play:");

// Little-endian stores into a built file.
void putLe16(Bytes& bytes, size_t at, uint32_t value);
void putLe32(Bytes& bytes, size_t at, uint32_t value);
uint32_t getLe32(const Bytes& bytes, size_t at);

}  // namespace qovtest
