/*
 * Builds small PE images in memory, with one resource section and an optional tail, and records
 * where each structure landed so that tests can find and alter it. buildPe has the resources
 * grouped into a tree and written with offsets relative to the section, then puts the headers in
 * front, appends the tail and turns the recorded offsets into file offsets. programWith builds
 * twice, because a string inside the resources has to state where the tail begins. The put
 * functions overwrite bytes that exist already, so each buffer gets its full size first.
 */
#include "support/pe_writer.h"

#include <algorithm>
#include <utility>

namespace qovtest {

namespace {

// Data entries hold addresses in the loaded image, this plus the section offset, while links
// inside the tree are plain section offsets.
constexpr uint32_t kSectionRva = 0x1000;
// In an entry's first word this bit marks a name offset instead of an id; in the second, a further
// directory instead of a data entry.
constexpr uint32_t kHighBit = 0x80000000u;

size_t align4(size_t n) {
  return (n + 3) & ~size_t{3};
}

// Resources grouped as the tree holds them: types, then ids in a type, then
// languages in an id, each list in first-seen order (named types first).
struct IdGroup {
  uint32_t id;
  // Indexes into the caller's resource list, which let the recorded paths keep the caller's order.
  std::vector<size_t> resources;
};
struct TypeGroup {
  uint32_t type;
  std::u16string name;
  std::vector<IdGroup> ids;
};

// A type is identified by number and name together. Resources that agree in type, id and language
// are not merged; each gets its own language entry.
std::vector<TypeGroup> groupResources(const std::vector<PeResource>& resources) {
  std::vector<TypeGroup> types;
  // The first pass takes named types and the second numbered ones, as a PE directory lists its
  // named entries first.
  for (int named = 1; named >= 0; --named) {
    for (size_t r = 0; r < resources.size(); ++r) {
      const PeResource& res = resources[r];
      if (res.typeName.empty() == (named == 1)) continue;
      TypeGroup* type = nullptr;
      for (TypeGroup& t : types)
        if (t.type == res.type && t.name == res.typeName) type = &t;
      // Growing a list can move its elements, so these pointers are looked up afresh for each
      // resource and not kept.
      if (!type) type = &types.emplace_back(TypeGroup{res.type, res.typeName, {}});
      IdGroup* id = nullptr;
      for (IdGroup& i : type->ids)
        if (i.id == res.id) id = &i;
      if (!id) id = &type->ids.emplace_back(IdGroup{res.id, {}});
      id->resources.push_back(r);
    }
  }
  return types;
}

// Writes just the two entry counts; the 12 bytes before them stay zero from the buffer's creation.
void putDirectory(Bytes& out, size_t at, uint32_t named, uint32_t ids) {
  putLe16(out, at + 12, named);
  putLe16(out, at + 14, ids);
}

// The ".rsrc" section's bytes; `paths` gets offsets relative to the section.
Bytes buildResourceSection(const std::vector<PeResource>& resources,
                           std::vector<PeLayout::Path>& paths) {
  // Offsets are all settled before any byte is written, because parents point to pieces laid out
  // after them. The writing loops must visit the groups in the same order as the layout loops,
  // since the offset lists are matched by position.
  const std::vector<TypeGroup> types = groupResources(resources);
  paths.assign(resources.size(), {});

  // Offsets of every piece, in the order they are laid out.
  size_t end = 16 + 8 * types.size();
  std::vector<size_t> typeDirAt, idDirAt;
  for (const TypeGroup& t : types) {
    typeDirAt.push_back(end);
    end += 16 + 8 * t.ids.size();
  }
  for (const TypeGroup& t : types) {
    for (const IdGroup& i : t.ids) {
      idDirAt.push_back(end);
      end += 16 + 8 * i.resources.size();
    }
  }
  for (PeLayout::Path& p : paths) {
    p.dataEntryAt = end;
    end += 16;
  }
  std::vector<size_t> nameAt;
  for (const TypeGroup& t : types) {
    // Pushed for numbered types too, so that the list can be indexed by type.
    nameAt.push_back(end);
    // A name is a 2-byte length and its UTF-16 units, with no terminator: 5 units take 12 bytes.
    if (!t.name.empty()) end = align4(end + 2 + 2 * t.name.size());
  }
  for (size_t r = 0; r < resources.size(); ++r) {
    paths[r].dataAt = end;
    end = align4(end + resources[r].data.size());
  }

  Bytes out(end, 0);
  const uint32_t namedTypes = static_cast<uint32_t>(std::count_if(
      types.begin(), types.end(), [](const TypeGroup& t) { return !t.name.empty(); }));
  putDirectory(out, 0, namedTypes, static_cast<uint32_t>(types.size()) - namedTypes);
  // Runs on across types, because idDirAt is one flat list for the whole tree.
  size_t idDir = 0;
  for (size_t t = 0; t < types.size(); ++t) {
    const TypeGroup& type = types[t];
    const size_t rootEntry = 16 + 8 * t;
    if (type.name.empty()) {
      putLe32(out, rootEntry, type.type);
    } else {
      putLe32(out, rootEntry, kHighBit | static_cast<uint32_t>(nameAt[t]));
      putLe16(out, nameAt[t], static_cast<uint32_t>(type.name.size()));
      for (size_t k = 0; k < type.name.size(); ++k)
        putLe16(out, nameAt[t] + 2 + 2 * k, type.name[k]);
    }
    putLe32(out, rootEntry + 4, kHighBit | static_cast<uint32_t>(typeDirAt[t]));
    putDirectory(out, typeDirAt[t], 0, static_cast<uint32_t>(type.ids.size()));
    for (size_t i = 0; i < type.ids.size(); ++i, ++idDir) {
      const IdGroup& id = type.ids[i];
      const size_t typeEntry = typeDirAt[t] + 16 + 8 * i;
      putLe32(out, typeEntry, id.id);
      putLe32(out, typeEntry + 4, kHighBit | static_cast<uint32_t>(idDirAt[idDir]));
      putDirectory(out, idDirAt[idDir], 0, static_cast<uint32_t>(id.resources.size()));
      for (size_t l = 0; l < id.resources.size(); ++l) {
        const size_t r = id.resources[l];
        const size_t languageEntry = idDirAt[idDir] + 16 + 8 * l;
        putLe32(out, languageEntry, resources[r].language);
        // The high bit stays clear here: this is the leaf level, and the offset leads to a data
        // entry.
        putLe32(out, languageEntry + 4, static_cast<uint32_t>(paths[r].dataEntryAt));
        paths[r].typeEntryAt = rootEntry;
        paths[r].idEntryAt = typeEntry;
        paths[r].languageEntryAt = languageEntry;
        // An image address, not a section offset: data at 88 is stored as 0x1058.
        putLe32(out, paths[r].dataEntryAt, kSectionRva + static_cast<uint32_t>(paths[r].dataAt));
        putLe32(out, paths[r].dataEntryAt + 4, static_cast<uint32_t>(resources[r].data.size()));
        std::copy(resources[r].data.begin(), resources[r].data.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(paths[r].dataAt));
      }
    }
  }
  return out;
}

}  // namespace

void putLe16(Bytes& bytes, size_t at, uint32_t value) {
  // at() throws when the offset lies outside the buffer, so a wrong offset cannot write past its
  // end.
  bytes.at(at) = static_cast<unsigned char>(value);
  bytes.at(at + 1) = static_cast<unsigned char>(value >> 8);
}

void putLe32(Bytes& bytes, size_t at, uint32_t value) {
  putLe16(bytes, at, value & 0xFFFF);
  putLe16(bytes, at + 2, value >> 16);
}

uint32_t getLe32(const Bytes& bytes, size_t at) {
  // The upper bytes are widened before shifting; as an int, a byte of 0x80 or more shifted by 24
  // would reach the sign bit.
  return bytes.at(at) | uint32_t{bytes.at(at + 1)} << 8 | uint32_t{bytes.at(at + 2)} << 16 |
         uint32_t{bytes.at(at + 3)} << 24;
}

// A block has 16 length-prefixed strings. Missing ones become a zero length and those past the
// sixteenth are ignored, so a block with just "Player" takes 14 + 15 * 2 = 44 bytes.
Bytes peStringBlock(const std::vector<std::u16string>& strings) {
  Bytes out;
  for (size_t i = 0; i < 16; ++i) {
    const std::u16string s = i < strings.size() ? strings[i] : std::u16string();
    out.push_back(static_cast<unsigned char>(s.size()));
    out.push_back(static_cast<unsigned char>(s.size() >> 8));
    for (char16_t c : s) {
      out.push_back(static_cast<unsigned char>(c));
      out.push_back(static_cast<unsigned char>(c >> 8));
    }
  }
  return out;
}

Bytes buildPe(const PeFixture& fixture, PeLayout* layout) {
  PeLayout l;
  std::vector<PeLayout::Path> paths;
  const Bytes section = buildResourceSection(fixture.resources, paths);

  l.peHeaderAt = 0x40;
  l.optionalHeaderAt = l.peHeaderAt + 4 + 20;
  const size_t directoriesAt = fixture.pe32Plus ? 112 : 96;
  const size_t optionalBytes = directoriesAt + 8 * size_t{fixture.dataDirectories};
  // The resource directory is the third entry of 8 bytes, hence 16. The offset is computed even
  // with fewer entries, when it points beyond the directories; the write below checks the count.
  l.resourceEntryAt = l.optionalHeaderAt + directoriesAt + 16;
  l.sectionTableAt = l.optionalHeaderAt + optionalBytes;
  // With 16 directories in a PE32 image, the optional header starts at 88 and takes 224 bytes, the
  // section table is at 312 and the section at 352.
  l.sectionAt = align4(l.sectionTableAt + 40);
  l.sectionRva = kSectionRva;
  l.sectionEnd = l.sectionAt + section.size();

  Bytes out(l.sectionEnd, 0);
  out[0] = 'M';
  out[1] = 'Z';
  putLe32(out, 0x3C, static_cast<uint32_t>(l.peHeaderAt));
  out[l.peHeaderAt] = 'P';
  out[l.peHeaderAt + 1] = 'E';
  // COFF header: machine, one section, optional header size, characteristics.
  const size_t coff = l.peHeaderAt + 4;
  putLe16(out, coff, fixture.pe32Plus ? 0x8664 : 0x14C);
  putLe16(out, coff + 2, 1);
  putLe16(out, coff + 16, static_cast<uint32_t>(optionalBytes));
  putLe16(out, coff + 18, fixture.pe32Plus ? 0x0022 : 0x0102);
  // Optional header: magic, alignments, image and header sizes, directories.
  const size_t opt = l.optionalHeaderAt;
  putLe16(out, opt, fixture.pe32Plus ? 0x20B : 0x10B);
  putLe32(out, opt + 32, 0x1000);
  putLe32(out, opt + 36, 4);
  putLe32(out, opt + 56, kSectionRva + static_cast<uint32_t>(align4(section.size())));
  putLe32(out, opt + 60, static_cast<uint32_t>(l.sectionAt));
  // The directory count sits right before the directories in both formats, at 92 or 108.
  putLe32(out, opt + directoriesAt - 4, fixture.dataDirectories);
  if (fixture.dataDirectories > 2 && !fixture.resources.empty()) {
    putLe32(out, l.resourceEntryAt, kSectionRva);
    putLe32(out, l.resourceEntryAt + 4, static_cast<uint32_t>(section.size()));
  }
  // The section header: name, virtual size and address, raw size and place,
  // characteristics (initialised, readable data).
  const size_t sh = l.sectionTableAt;
  const char name[] = ".rsrc";
  std::copy(name, name + 5, out.begin() + static_cast<std::ptrdiff_t>(sh));
  putLe32(out, sh + 8, static_cast<uint32_t>(section.size()));
  putLe32(out, sh + 12, kSectionRva);
  putLe32(out, sh + 16, static_cast<uint32_t>(section.size()));
  putLe32(out, sh + 20, static_cast<uint32_t>(l.sectionAt));
  putLe32(out, sh + 36, 0x40000040);
  std::copy(section.begin(), section.end(), out.begin() + static_cast<std::ptrdiff_t>(l.sectionAt));
  // The tail starts exactly at sectionEnd, and neither the section's sizes nor the image size
  // include it.
  out.insert(out.end(), fixture.tail.begin(), fixture.tail.end());

  for (PeLayout::Path& p : paths) {
    p.typeEntryAt += l.sectionAt;
    p.idEntryAt += l.sectionAt;
    p.languageEntryAt += l.sectionAt;
    p.dataEntryAt += l.sectionAt;
    p.dataAt += l.sectionAt;
  }
  l.resources = std::move(paths);
  if (layout) *layout = std::move(l);
  return out;
}

Bytes programWith(const Bytes& movie, const std::u16string& prefix) {
  PeFixture pe;
  pe.tail = movie;
  // The offset's digits change the block's size: settle the layout with a
  // number of the same width first.
  pe.resources.push_back({6, 2, 0x409, peStringBlock({u"Player", prefix + u"000000"}), u""});
  PeLayout layout;
  // Only the layout matters here; the bytes are dropped.
  buildPe(pe, &layout);
  std::u16string digits;
  // Adding 1000000 and dropping the first digit pads with zeros: 532 becomes "1000532", then
  // "000532". This gives six digits for offsets below 1000000.
  for (char ch : std::to_string(1000000 + layout.sectionEnd).substr(1))
    digits += static_cast<char16_t>(ch);
  // The string keeps its length, so the second build puts the tail at the offset just written.
  pe.resources[0].data = peStringBlock({u"Player", prefix + digits});
  return buildPe(pe);
}

}  // namespace qovtest
