// The program-file resource reader: where the movie offset is found (PE32
// and PE32+, block 2 before block 1, first language, the scan over every
// unit), every damaged header, tree and block it refuses, files cut at every
// length, the bounds on what it reads, the descriptor interface and the
// extension test; and the seed corpus of fuzz_pe_resources, made here.
// Regenerate the seeds with
//   test_platform --gtest_also_run_disabled_tests --gtest_filter='*WriteSeeds*'
#include "platform/pe/pe_resources.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/pe_writer.h"
#include "support/tempdir.h"
#include "util/file_probe.h"

namespace {

using qov::platform::FindEmbeddedMovieOffset;
using qov::platform::HasProgramFileExtension;
using qov::platform::kMaxStringBlockBytes;
using qovtest::buildPe;
using qovtest::Bytes;
using qovtest::getLe32;
using qovtest::PeFixture;
using qovtest::PeLayout;
using qovtest::PeResource;
using qovtest::peStringBlock;
using qovtest::putLe16;
using qovtest::putLe32;

constexpr uint32_t kHighBit = 0x80000000u;
// Every fixture carries this many bytes of "movie" after its section, so
// that offsets below kMovieBytes always lie inside the file.
constexpr size_t kMovieBytes = 1024;

std::optional<uint64_t> findIn(const Bytes& file) {
  static const qovtest::TempDir folder;
  const std::string path = folder.file("program.exe");
  qovtest::writeFile(path, file);
  return FindEmbeddedMovieOffset(path.c_str());
}

// Code units of a block written as they are, without string lengths.
Bytes units(const std::u16string& text) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(static_cast<unsigned char>(c));
    out.push_back(static_cast<unsigned char>(c >> 8));
  }
  return out;
}

PeResource stringBlock(uint32_t id, const std::u16string& text, uint32_t language = 0x409) {
  return PeResource{6, id, language, peStringBlock({u"Movie", text}), {}};
}

PeFixture program(std::vector<PeResource> resources, bool pe32Plus = false) {
  PeFixture f;
  f.pe32Plus = pe32Plus;
  f.resources = std::move(resources);
  f.tail.assign(kMovieBytes, 0xA5);
  return f;
}

TEST(PeResources, FindsTheOffset) {
  struct Case {
    const char* label;
    std::vector<PeResource> resources;
    uint64_t want;
  };
  const Case cases[] = {
      {"block 2", {stringBlock(2, u"movie:512")}, 512},
      {"only block 1", {stringBlock(1, u"movie:300")}, 300},
      {"block 2 wins over block 1 listed first",
       {stringBlock(1, u"movie:111"), stringBlock(2, u"movie:222")},
       222},
      {"block 2 wins over block 1 listed after",
       {stringBlock(2, u"movie:222"), stringBlock(1, u"movie:111")},
       222},
      {"other blocks are not looked at",
       {stringBlock(3, u"movie:333"), stringBlock(1, u"movie:111")},
       111},
      {"other types and a named type first",
       {PeResource{3, 2, 0x409, units(u"icon:901"), {}},
        PeResource{6, 2, 0x409, units(u"named:902"), u"STRINGS"}, stringBlock(2, u"movie:512")},
       512},
      {"first language",
       {stringBlock(2, u"movie:300", 0x409), stringBlock(2, u"movie:400", 0x407)},
       300},
      {"later string of the block",
       {PeResource{6, 2, 0x409, peStringBlock({u"Title", u"", u"", u"at :0512kb, or :9"}), {}}},
       512},
      {"colon, other unit, then colon-digit", {stringBlock(2, u"a: b:x::77:8")}, 77},
      {"digits up to the block's end", {PeResource{6, 2, 0x409, units(u"x:42"), {}}}, 42},
      {"odd last byte is not a unit",
       {PeResource{6,
                   2,
                   0x409,
                   [] {
                     Bytes b = units(u"x:42");
                     b.push_back('7');
                     return b;
                   }(),
                   {}}},
       42},
      // The scan ignores the strings' lengths: a string ending in ':' meets
      // the next string's length, 49 units, which is the unit '1'.
      {"string lengths are units too",
       {PeResource{6, 2, 0x409, peStringBlock({u"movie:", std::u16string(49, u'x')}), {}}},
       1},
      {"non-ASCII units around", {stringBlock(2, u"\u00e9\u3042:\uff11:640\u0660")}, 640},
  };
  for (const bool pe32Plus : {false, true}) {
    for (const Case& c : cases) {
      EXPECT_EQ(findIn(buildPe(program(c.resources, pe32Plus))), c.want)
          << c.label << (pe32Plus ? " (PE32+)" : " (PE32)");
    }
  }
}

// Damage to a valid PE32 file holding blocks 1 and 2, block 2 with
// "movie:512"; block 2's path through the tree is the second resource.
constexpr size_t kBlock2 = 1;
struct Damage {
  const char* label;
  std::function<void(Bytes&, const PeLayout&)> apply;
};

TEST(PeResources, RefusesDamagedHeadersAndTrees) {
  auto set32 = [](size_t (*at)(const PeLayout&), uint32_t value) {
    return [at, value](Bytes& b, const PeLayout& l) { putLe32(b, at(l), value); };
  };
  const Damage damages[] = {
      {"no MZ", [](Bytes& b, const PeLayout&) { b[0] = 'X'; }},
      {"e_lfanew past the end",
       [](Bytes& b, const PeLayout&) { putLe32(b, 0x3C, static_cast<uint32_t>(b.size())); }},
      {"e_lfanew huge", [](Bytes& b, const PeLayout&) { putLe32(b, 0x3C, 0xFFFFFFF0u); }},
      {"e_lfanew off the signature", [](Bytes& b, const PeLayout&) { putLe32(b, 0x3C, 0x44); }},
      {"no PE signature", [](Bytes& b, const PeLayout& l) { b[l.peHeaderAt + 2] = 'X'; }},
      {"no sections", [](Bytes& b, const PeLayout& l) { putLe16(b, l.peHeaderAt + 6, 0); }},
      {"more sections than a loader takes",
       [](Bytes& b, const PeLayout& l) { putLe16(b, l.peHeaderAt + 6, 97); }},
      {"optional header magic",
       [](Bytes& b, const PeLayout& l) { putLe16(b, l.optionalHeaderAt, 0x107); }},
      {"optional header too short for the resource entry",
       [](Bytes& b, const PeLayout& l) { putLe16(b, l.peHeaderAt + 20, 96 + 16); }},
      {"two data directories",
       [](Bytes& b, const PeLayout& l) { putLe32(b, l.optionalHeaderAt + 92, 2); }},
      {"no resource directory", set32([](const PeLayout& l) { return l.resourceEntryAt; }, 0)},
      {"resource directory of size 0",
       set32([](const PeLayout& l) { return l.resourceEntryAt + 4; }, 0)},
      {"resource RVA outside every section",
       set32([](const PeLayout& l) { return l.resourceEntryAt; }, 0x9000)},
      {"resource RVA just past the section",
       [](Bytes& b, const PeLayout& l) {
         putLe32(b, l.resourceEntryAt,
                 l.sectionRva + static_cast<uint32_t>(l.sectionEnd - l.sectionAt));
       }},
      {"section raw data past the end",
       set32([](const PeLayout& l) { return l.sectionTableAt + 20; }, 0x7FFFFF00)},
      {"raw size ends before the block",
       [](Bytes& b, const PeLayout& l) {
         putLe32(b, l.sectionTableAt + 16,
                 static_cast<uint32_t>(l.resources[kBlock2].dataAt - l.sectionAt + 4));
       }},
      {"virtual size ends before the block",
       [](Bytes& b, const PeLayout& l) {
         putLe32(b, l.sectionTableAt + 8,
                 static_cast<uint32_t>(l.resources[kBlock2].dataAt - l.sectionAt + 4));
       }},
      {"root counts more entries than the file holds",
       [](Bytes& b, const PeLayout& l) {
         putLe16(b, l.sectionAt + 12, 0xFFFF);
         putLe16(b, l.sectionAt + 14, 0xFFFF);
       }},
      {"string type entry is named",
       [](Bytes& b, const PeLayout& l) {
         putLe32(b, l.resources[kBlock2].typeEntryAt, kHighBit | 6);
       }},
      {"string type leads to data",
       [](Bytes& b, const PeLayout& l) {
         const size_t at = l.resources[kBlock2].typeEntryAt + 4;
         putLe32(b, at, getLe32(b, at) & ~kHighBit);
       }},
      {"language entry leads to a directory",
       [](Bytes& b, const PeLayout& l) {
         const size_t at = l.resources[kBlock2].languageEntryAt + 4;
         putLe32(b, at, getLe32(b, at) | kHighBit);
       }},
      {"root points at itself",
       [](Bytes& b, const PeLayout& l) {
         putLe32(b, l.resources[kBlock2].typeEntryAt + 4, kHighBit);
       }},
      {"block directory points at the type directory",
       [](Bytes& b, const PeLayout& l) {
         putLe32(b, l.resources[kBlock2].idEntryAt + 4,
                 getLe32(b, l.resources[kBlock2].typeEntryAt + 4));
       }},
      {"language entry is named",
       [](Bytes& b, const PeLayout& l) {
         putLe32(b, l.resources[kBlock2].languageEntryAt, kHighBit | 0x10);
       }},
      // Block 2 leads back to the type directory, whose first entry (block
      // 1) leads to data: a loop that would otherwise end in block 1's data.
      {"block directory is the type directory again",
       [](Bytes& b, const PeLayout& l) {
         putLe32(b, l.resources[0].idEntryAt + 4, getLe32(b, l.resources[0].languageEntryAt + 4));
         putLe32(b, l.resources[kBlock2].idEntryAt + 4,
                 getLe32(b, l.resources[kBlock2].typeEntryAt + 4));
       }},
      {"sub-directory offset outside the section",
       [](Bytes& b, const PeLayout& l) {
         putLe32(b, l.resources[kBlock2].idEntryAt + 4, kHighBit | 0x7FFF0000u);
       }},
      {"data entry outside the section",
       [](Bytes& b, const PeLayout& l) {
         putLe32(b, l.resources[kBlock2].languageEntryAt + 4, 0x7FFF0000u);
       }},
      {"block of size 0",
       [](Bytes& b, const PeLayout& l) { putLe32(b, l.resources[kBlock2].dataEntryAt + 4, 0); }},
      {"block past the section",
       [](Bytes& b, const PeLayout& l) {
         putLe32(b, l.resources[kBlock2].dataEntryAt + 4,
                 static_cast<uint32_t>(l.sectionEnd - l.resources[kBlock2].dataAt + 2));
       }},
      {"block RVA outside every section",
       [](Bytes& b, const PeLayout& l) { putLe32(b, l.resources[kBlock2].dataEntryAt, 0x100); }},
      {"block size above the bound",
       [](Bytes& b, const PeLayout& l) {
         putLe32(b, l.resources[kBlock2].dataEntryAt + 4, 0xFFFFFFFFu);
       }},
  };
  PeLayout layout;
  const Bytes good =
      buildPe(program({stringBlock(1, u"movie:111"), stringBlock(2, u"movie:512")}), &layout);
  ASSERT_EQ(findIn(good), 512u);
  for (const Damage& d : damages) {
    Bytes bad = good;
    d.apply(bad, layout);
    EXPECT_EQ(findIn(bad), std::nullopt) << d.label;
  }
}

TEST(PeResources, RefusesTreesWithoutAnOffset) {
  struct Case {
    const char* label;
    std::vector<PeResource> resources;
  };
  const Case cases[] = {
      {"no resources", {}},
      {"no string table", {PeResource{3, 2, 0x409, units(u"movie:512"), {}}}},
      {"string table named, not by id", {PeResource{6, 2, 0x409, units(u"movie:512"), u"6"}}},
      {"neither block 1 nor 2", {stringBlock(3, u"movie:512"), stringBlock(0, u"movie:512")}},
      {"block 2 without an offset beside block 1 with one",
       {stringBlock(2, u"no offset"), stringBlock(1, u"movie:512")}},
      {"empty strings", {PeResource{6, 2, 0x409, peStringBlock({}), {}}}},
      {"no colon", {stringBlock(2, u"movie 512")}},
      {"colon at the end", {PeResource{6, 2, 0x409, units(u"movie:"), {}}}},
      {"colon then blank", {stringBlock(2, u"movie: 512")}},
      {"digit before the colon only", {stringBlock(2, u"5:x")}},
      // U+FF11 and U+0661 are digits, but not the units '0'-'9'.
      {"other digits", {stringBlock(2, u"movie:\uff11 :\u0661")}},
      // A ':' whose high byte is set is not the unit ':'.
      {"colon in the low byte only", {stringBlock(2, u"movie\u013a512")}},
      {"first offset past the end, a later one inside", {stringBlock(2, u"movie:99999 movie:512")}},
      {"20 digits", {stringBlock(2, u"movie:18446744073709551615")}},
      // 2^64 + 512: wrapped to 64 bits it would be 512, inside the file.
      {"beyond 64 bits", {stringBlock(2, u"movie:18446744073709552128")}},
      {"many digits", {stringBlock(2, u"movie:" + std::u16string(400, u'9'))}},
  };
  for (const bool pe32Plus : {false, true}) {
    for (const Case& c : cases) {
      const PeFixture f = program(c.resources, pe32Plus);
      EXPECT_EQ(findIn(buildPe(f)), std::nullopt) << c.label << (pe32Plus ? " (PE32+)" : "");
    }
  }
}

// The movie right after the section, its offset in fixed-width digits.
Bytes movieAfterSection(bool pe32Plus, size_t& offset) {
  PeFixture f = program({stringBlock(2, u"movie:00000")}, pe32Plus);
  f.tail.assign(64, 0xA5);
  PeLayout layout;
  buildPe(f, &layout);
  offset = layout.sectionEnd;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05zu", offset);
  f.resources = {stringBlock(2, u"movie:" + std::u16string(digits, digits + 5))};
  return buildPe(f);
}

TEST(PeResources, FilesCutAtEveryLength) {
  for (const bool pe32Plus : {false, true}) {
    size_t offset = 0;
    const Bytes whole = movieAfterSection(pe32Plus, offset);
    ASSERT_EQ(findIn(whole), offset);
    // Cut before the section ends, something the reader needs is missing;
    // after that, the offset counts once the file goes past it: an offset
    // equal to the file's size is refused.
    for (size_t n = 0; n < whole.size(); ++n) {
      const std::optional<uint64_t> got = findIn(Bytes(whole.begin(), whole.begin() + n));
      if (n > offset)
        EXPECT_EQ(got, offset) << "cut at " << n;
      else
        EXPECT_EQ(got, std::nullopt) << "cut at " << n;
    }
  }
}

TEST(PeResources, ReadsOnlyWhatItNeeds) {
  // A large movie is never read: only headers, the tree and the block are.
  PeFixture f = program({stringBlock(2, u"movie:512")});
  f.tail.assign(4 << 20, 0);
  const Bytes file = buildPe(f);
  const uint64_t before = qov::fileBytesRead();
  EXPECT_EQ(findIn(file), 512u);
  EXPECT_LT(qov::fileBytesRead() - before, 1024u);
}

TEST(PeResources, ScansLargeBlocksAcrossPieces) {
  // The colon and the digits fall on both sides of every 4 KiB boundary of
  // the scan, and blocks are refused only above the size bound.
  for (const size_t colonAt : {2044u, 2045u, 2046u, 2047u, 2048u, 4095u}) {
    std::u16string text(colonAt, u'x');
    text += u":123";
    text += std::u16string(3000, u'y');
    EXPECT_EQ(findIn(buildPe(program({PeResource{6, 2, 0x409, units(text), {}}}))), 123u)
        << "colon at unit " << colonAt;
  }

  // The section is stretched over a long tail, and the block with it; the
  // block's only offset sits 4 bytes before the bound.
  PeLayout layout;
  PeFixture f = program({PeResource{6, 2, 0x409, units(u"x"), {}}});
  f.tail.assign(kMaxStringBlockBytes + 64, 0);
  Bytes file = buildPe(f, &layout);
  const size_t blockAt = layout.resources[0].dataAt;
  putLe16(file, blockAt + kMaxStringBlockBytes - 4, ':');
  putLe16(file, blockAt + kMaxStringBlockBytes - 2, '9');
  const auto sectionBytes = static_cast<uint32_t>(file.size() - layout.sectionAt);
  putLe32(file, layout.sectionTableAt + 8, sectionBytes);
  putLe32(file, layout.sectionTableAt + 16, sectionBytes);
  for (const auto& [size, want] :
       {std::pair<uint32_t, std::optional<uint64_t>>{kMaxStringBlockBytes, 9},
        {kMaxStringBlockBytes + 2, std::nullopt}}) {
    putLe32(file, layout.resources[0].dataEntryAt + 4, size);
    EXPECT_EQ(findIn(file), want) << "block of " << size << " bytes";
  }
}

TEST(PeResources, ReadsThroughADescriptor) {
  qovtest::TempDir folder;
  const std::string path = folder.file("movie.scr");
  qovtest::writeFile(path, buildPe(program({stringBlock(2, u"movie:512")}, true)));
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The caller's position is left where it was.
  ASSERT_EQ(::lseek(fd, 7, SEEK_SET), 7);
  EXPECT_EQ(FindEmbeddedMovieOffset(fd), 512u);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 7);
  ::close(fd);

  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  EXPECT_EQ(FindEmbeddedMovieOffset(pipeEnds[0]), std::nullopt) << "pipe";
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  EXPECT_EQ(FindEmbeddedMovieOffset(-1), std::nullopt);
  EXPECT_EQ(FindEmbeddedMovieOffset(folder.path().c_str()), std::nullopt) << "folder";
  EXPECT_EQ(FindEmbeddedMovieOffset(folder.file("missing.exe").c_str()), std::nullopt);
  EXPECT_EQ(FindEmbeddedMovieOffset(static_cast<const char*>(nullptr)), std::nullopt);
  EXPECT_EQ(FindEmbeddedMovieOffset(""), std::nullopt);
}

TEST(PeResources, ProgramFileExtensions) {
  const std::pair<const char*, bool> cases[] = {
      {"intro.exe", true},     {"INTRO.EXE", true}, {"Saver.Scr", true},   {"dir/movie.exe", true},
      {"a.b/movie.scR", true}, {".exe", true},      {"movie.qov", false},  {"movie.exe.qov", false},
      {"movie.ex", false},     {"movieexe", false}, {"movie.exe ", false}, {"movie.exe/", false},
      {"exe", false},          {"", false},         {nullptr, false},
  };
  for (const auto& [name, want] : cases)
    EXPECT_EQ(HasProgramFileExtension(name), want) << (name ? name : "(null)");
}

// The seeds of fuzz_pe_resources: both header kinds, block 1 beside another
// type, a named type and two languages, and a block without an offset.
struct Seed {
  const char* name;
  PeFixture fixture;
  std::optional<uint64_t> offset;
};

std::vector<Seed> seeds() {
  PeFixture block2;
  block2.resources = {{6, 2, 0x409, peStringBlock({u"Intro", u"movie:500"}), {}}};
  block2.tail.assign(96, 0x5A);
  PeFixture block2Plus = block2;
  block2Plus.pe32Plus = true;
  PeFixture block1;
  block1.resources = {{6, 1, 0x409, peStringBlock({u"x:1::2"}), {}},
                      {3, 1, 0x409, units(u"icon"), {}}};
  block1.tail.assign(8, 1);
  PeFixture named;
  named.resources = {{0, 1, 0x409, units(u":9"), u"AVI"},
                     {6, 1, 0x409, peStringBlock({u"a:7"}), {}},
                     {6, 2, 0x407, peStringBlock({u"b:3"}), {}},
                     {6, 2, 0x409, peStringBlock({u"c:5"}), {}}};
  named.dataDirectories = 3;
  named.tail.assign(4, 2);
  PeFixture none;
  none.resources = {{6, 2, 0x409, units(u"no offset here"), {}}};
  return {{"pe32_block2.exe", block2, 500},
          {"pe32plus_block2.scr", block2Plus, 500},
          {"block1_and_icon.exe", block1, 1},
          {"named_type_two_languages.exe", named, 3},
          {"no_offset.exe", none, std::nullopt}};
}

const std::filesystem::path kCorpus =
    std::filesystem::path(QOV_SOURCE_DIR) / "fuzz/corpus/fuzz_pe_resources";

TEST(PeResourcesCorpus, DISABLED_WriteSeeds) {
  std::filesystem::create_directories(kCorpus);
  for (const Seed& seed : seeds())
    qovtest::writeFile((kCorpus / seed.name).string(), buildPe(seed.fixture));
}

// The checked-in seeds are what the writer makes today, and read as meant.
TEST(PeResourcesCorpus, SeedsMatchTheWriter) {
  for (const Seed& seed : seeds()) {
    const std::string path = (kCorpus / seed.name).string();
    EXPECT_EQ(qovtest::readFile(path), buildPe(seed.fixture)) << seed.name;
    EXPECT_EQ(FindEmbeddedMovieOffset(path.c_str()), seed.offset) << seed.name;
  }
}

}  // namespace
