// Text, switch and number helpers: tables of lines and what each helper makes
// of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "qovutil/strings.h"

namespace {

// A writable copy of a case's text, with room for helpers that grow it.
struct Buffer {
  // The text and its terminator must fit in 512 bytes, since nothing here checks the length. The
  // text arrives as a C string, so a case cannot hold an embedded zero byte.
  explicit Buffer(const std::string& text) {
    // The filler is non-zero, so a helper that forgets its terminator leaves visible junk instead
    // of passing by luck on zeroed memory.
    std::memset(bytes, 0x5A, sizeof bytes);
    std::memcpy(bytes, text.c_str(), text.size() + 1);
  }
  char bytes[512];
  // Reads up to the first zero byte, so whatever a helper leaves behind its terminator goes
  // unchecked.
  std::string str() const { return bytes; }
};

// ---- trimming ----------------------------------------------------------------

struct TrimCase {
  const char* text;
  const char* trimmed;
  const char* trimmedLeft;
};

// The last two cases pin the edges of what counts as blank: 0x20 is removed, while 0x21 and 0x7F
// stay. Control bytes below 0x20, such as 0x01, go as well.
TEST(Trim, RemovesBlanksIncludingHighBytes) {
  // A hex escape takes in as many hex digits as follow it. The literals are therefore split after
  // \xE9 and \x80, or the next letters, such as "caf", would become part of the escape.
  const TrimCase cases[] = {
      {"", "", ""},
      {"  ", "", ""},
      {"abc", "abc", "abc"},
      {"  a b  ", "a b", "a b  "},
      {"\t\r\na\x01", "a", "a\x01"},
      // Bytes 0x80-0xFF are blanks at either end, kept in the middle.
      {"\xE9"
       "caf\xE9",
       "caf", "caf\xE9"},
      {"a\x80"
       "b\xFF",
       "a\x80"
       "b",
       "a\x80"
       "b\xFF"},
      {"\x7F!\x7F", "\x7F!\x7F", "\x7F!\x7F"},
      {"\x20\x21\x20", "\x21", "\x21\x20"},
  };
  for (const auto& c : cases) {
    // The assertions sit in a loop and share their line numbers, so the trace is what tells which
    // case failed.
    SCOPED_TRACE(c.text);
    // The helpers edit in place, so each gets its own copy. Trim and TrimAscii must agree on the
    // whole table, high bytes included.
    Buffer a(c.text), b(c.text), l(c.text);
    Trim(a.bytes);
    TrimAscii(b.bytes);
    TrimL(l.bytes);
    EXPECT_EQ(a.str(), c.trimmed);
    EXPECT_EQ(b.str(), c.trimmed);
    EXPECT_EQ(l.str(), c.trimmedLeft);
  }
}

// Blanks outside the quotes go, those inside stay. A pair needs two separate quote characters, so
// a lone quote is left as it is, and three quotes lose one pair and leave one.
TEST(RemoveQuotes, DropsOnlyAnEnclosingPair) {
  const std::pair<const char*, const char*> cases[] = {
      {"  \"a b\"  ", "a b"}, {"\" a \"", " a "}, {"\"\"", ""},
      {"\"", "\""},           {"\"abc", "\"abc"}, {"abc\"", "abc\""},
      {"a\"b\"c", "a\"b\"c"}, {"", ""},           {"\"\"\"", "\""},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Buffer b(text);
    RemoveQuotes(b.bytes);
    EXPECT_EQ(b.str(), want);
  }
}

// ---- words -------------------------------------------------------------------

struct WordCase {
  const char* line;
  const char* word;
  const char* rest;
};

// The word ends at a blank, so the comma in "a,b" is ordinary text. A comma standing after the
// blanks is still taken into the word, together with the blank before it: "a ,, b" gives "a ,",
// and the second comma starts the rest.
TEST(GetAndRemoveFirst, TakesWordBlanksAndOneComma) {
  const WordCase cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {"in.avi out.avi", "in.avi", "out.avi"},
      {"  a   b  ", "a", "b  "},  // trailing blanks of the line stay
      {"a,b c", "a,b", "c"},
      {"a , b", "a ,", "b"},
      {"a ,, b", "a ,", ", b"},
      {"a\xE9"
       "b",
       "a", "b"},  // a high byte ends the word
      {"\"a b\" c", "\"a", "b\" c"},
      {"last", "last", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // The word buffer starts with junk, so an empty line must actively store an empty word.
    Buffer word("junk"), line(c.line);
    GetAndRemoveFirst(word.bytes, line.bytes);
    EXPECT_EQ(word.str(), c.word);
    EXPECT_EQ(line.str(), c.rest);
  }
}

// The shortened line is fed back in until an empty word signals the end. After the first call it
// reads "three , four ", so the second word is "three ,".
TEST(GetAndRemoveFirst, TakesEveryWordInTurn) {
  Buffer line(" one,two  three , four ");
  const char* want[] = {"one,two", "three ,", "four", ""};
  for (const char* w : want) {
    Buffer word("");
    GetAndRemoveFirst(word.bytes, line.bytes);
    EXPECT_EQ(word.str(), w);
  }
  EXPECT_EQ(line.str(), "");
}

// A quote counts only at the start of a word, and the text inside is trimmed. Without a closing
// quote the rest of the line becomes the word, opening quote included. Unlike GetAndRemoveFirst,
// the rest loses its trailing blanks: "plain, next  " leaves "next".
TEST(GetAndRemoveFirstQuoted, QuotedWordsKeepBlanksAndSlashes) {
  const WordCase cases[] = {
      {"", "", ""},
      {"\"my clip.avi\" out.avi", "my clip.avi", "out.avi"},
      {"\"a/b c\",x ", "a/b c", ",x"},  // a comma after the quote stays
      {"  \"  a  \"  tail  ", "a", "tail"},
      {"\"unclosed word", "\"unclosed word", ""},
      {"\"\" rest", "", "rest"},
      {"plain, next  ", "plain,", "next"},
      {"a\"b c\"", "a\"b", "c\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Buffer word("junk"), line(c.line);
    GetAndRemoveFirstQuoted(word.bytes, line.bytes);
    EXPECT_EQ(word.str(), c.word);
    EXPECT_EQ(line.str(), c.rest);
  }
}

// ---- switches ------------------------------------------------------------------

struct SwitchCase {
  const char* line;
  char c;
  bool found;
  const char* rest;
};

// Letters match in either case. Just the slash and the character are cut out, so "a /p b" keeps
// both blanks around the gap. A following letter, digit or colon makes it a different switch, and
// the search goes on to the next slash.
TEST(GetSwitch, NeedsAPlainByteAfterTheCharacter) {
  const SwitchCase cases[] = {
      {"a /p b", 'P', true, "a  b"},
      {"/P", 'P', true, ""},
      {"/Px", 'P', false, "/Px"},
      {"/P-", 'P', true, "-"},  // the byte after the switch stays
      {"/P/Q", 'P', true, "/Q"},
      {"/P\xE9", 'P', true, "\xE9"},
      {"/P:", 'P', false, "/P:"},
      {"/Px /P2 /P,", 'P', true, "/Px /P2 ,"},  // wrong forms are passed over
      {"in/P.avi", 'P', true, "in.avi"},        // a '/' inside a word counts
      {"/(x /( ", '(', true, "/(x  "},
      {"/Q /", 'P', false, "/Q /"},
      {"/", 'P', false, "/"},
      {"", 'P', false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Buffer line(c.line);
    EXPECT_EQ(GetSwitch(line.bytes, c.c), c.found ? 1 : 0);
    EXPECT_EQ(line.str(), c.rest);
  }
}

struct NumCase {
  const char* line;
  int32_t value;
  const char* rest;
};

// A minus sign must be followed directly by a digit, so "/S- 3" and "/S--1" are not matches. If
// nothing matches, the default comes back and the line is unchanged. For the wrap, 4294967297 is
// 2^32 + 1 and so gives 1.
TEST(GetSwitchNum, ReadsSignedDecimalAndLeavesTheTail) {
  // No case spells out 77, so getting it back can only mean the default was used.
  constexpr int32_t kDef = 77;
  const NumCase cases[] = {
      {"/S-12 x", -12, " x"},
      {"/S x", kDef, "/S x"},
      {"/S10x", 10, "x"},
      {"/s7", 7, ""},
      {"/S- 3 /S-x /S3", 3, "/S- 3 /S-x "},
      {"/S4294967297", 1, ""},  // 32-bit arithmetic wraps
      {"/S2147483648", INT32_MIN, ""},
      {"/S--1", kDef, "/S--1"},
      {"/S", kDef, "/S"},
      {"/X5", kDef, "/X5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Buffer line(c.line);
    EXPECT_EQ(GetSwitchNum(line.bytes, 'S', kDef), c.value);
    EXPECT_EQ(line.str(), c.rest);
  }
}

// Removing the match is what lets repeated calls walk through the line. The fourth call finds
// nothing left and returns the default, which callers can use as the end mark.
TEST(GetSwitchNum, EachCallTakesTheNextOccurrence) {
  Buffer line("/S1 a /s2 b /S3");
  EXPECT_EQ(GetSwitchNum(line.bytes, 'S', -1), 1);
  EXPECT_EQ(GetSwitchNum(line.bytes, 'S', -1), 2);
  EXPECT_EQ(GetSwitchNum(line.bytes, 'S', -1), 3);
  EXPECT_EQ(GetSwitchNum(line.bytes, 'S', -1), -1);
  EXPECT_EQ(line.str(), " a  b ");
}

struct FracSwitchCase {
  const char* line;
  int32_t num;
  uint32_t den;
  const char* rest;
};

// Results come in lowest terms: 59.94;2 is 5994/200, stored as 2997/100. When no usable value
// follows the switch, the default 9/4 is stored and the line stays whole. The start rule is
// stricter than that of atofr, which accepts ".5".
TEST(GetSwitchFractional, RemovesWhatTheFractionReaderConsumed) {
  const FracSwitchCase cases[] = {
      {"/F29.97 x", 2997, 100, " x"},
      {"/f30000;1001", 30000, 1001, ""},
      {"a /F59.94;2b", 2997, 100, "a b"},
      {"/F-1.5", -3, 2, ""},
      {"/F5;x", 5, 1, "x"},    // the ';' is consumed even without a divisor
      {"/F.5", 9, 4, "/F.5"},  // a value must start with a digit or '-' digit
      {"/F x", 9, 4, "/F x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Buffer line(c.line);
    int32_t num = 0;
    uint32_t den = 0;
    GetSwitchFractional(line.bytes, 'F', &num, &den, 9, 4);
    EXPECT_EQ(num, c.num);
    EXPECT_EQ(den, c.den);
    EXPECT_EQ(line.str(), c.rest);
  }
}

struct StrCase {
  const char* line;
  bool found;
  const char* value;
  const char* rest;
};

// A quoted value runs to the closing quote, or to the end of the line if there is none, and loses
// its quotes. A plain value stops at a blank, a slash or a high byte. A switch with no value is
// passed over, so "/O x /Oy" yields "y".
TEST(GetSwitchStr, QuotedAndPlainValues) {
  const StrCase cases[] = {
      {"/O\"a b/c\" z", true, "a b/c", " z"},
      {"/O\"a b", true, "a b", ""},
      {"/Oout.avi /Q", true, "out.avi", " /Q"},
      {"/Oa/b", true, "a", "/b"},
      {"/O/x/y", true, "/x", "/y"},  // the first byte is taken even if it is '/'
      {"/Oab\xE9"
       "cd",
       true, "ab",
       "\xE9"
       "cd"},
      {"/o\"\"x", true, "", "x"},
      {"/O x /Oy", true, "y", "/O x "},
      {"/O", false, "default", "/O"},
      {"/O\xE9", false, "default", "/O\xE9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Buffer line(c.line), value("junk");
    EXPECT_EQ(GetSwitchStr(line.bytes, 'O', value.bytes, "default"), c.found ? 1 : 0);
    EXPECT_EQ(value.str(), c.value);
    EXPECT_EQ(line.str(), c.rest);
  }
}

// A null default is allowed and must still clear the junk in the value buffer.
TEST(GetSwitchStr, NullDefaultGivesEmptyValue) {
  Buffer line("none"), value("junk");
  EXPECT_EQ(GetSwitchStr(line.bytes, 'O', value.bytes, nullptr), 0);
  EXPECT_EQ(value.str(), "");
}

// A cancel removes itself and all earlier uses of its switch with their attached values, while
// later ones survive. A quoted value ends at its closing quote, so the z in the fourth case stays.
// With an unclosed quote, the blank before the cancel goes too, leaving one blank in " y".
TEST(RemoveMinusSwitches, CancelsEarlierSwitchesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"/P /Q /-P /P", " /Q  /P"},
      {"/Pfoo /-p", " "},
      {"/P\"x y\" /-P", " "},
      {"/P\"x y\"z /-P", "z "},
      {"/p1 /P2,x /Q /-P", "  /Q "},  // a comma is part of a plain value
      {"/P /Q /-P /-Q /Q", "    /Q"},
      {"a /-", "a "},
      {"/-", ""},
      {"/P /-Q", "/P "},
      {"/-P /P", " /P"},
      {"/P /-P /-", "  "},
      // An unclosed quote does not swallow the cancel that follows it.
      {"/P\"x /-P y", " y"},
      {"no switches", "no switches"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Buffer line(text);
    RemoveMinusSwitches(line.bytes);
    EXPECT_EQ(line.str(), want);
  }
}

// ---- numbers -----------------------------------------------------------------

struct FracCase {
  const char* text;
  int32_t num;
  uint32_t den;
  // Bytes read, measured from the start of the text to the returned pointer.
  size_t consumed;
};

// The divisor may be a decimal, so 25.0;0.5 gives 50/1, but it must start with a digit: "5;.5"
// stops after the semicolon. A zero divisor is read yet ignored, which keeps the denominator from
// becoming 0. Text without a number gives 0/1.
TEST(Atofr, ReadsExactFractions) {
  const FracCase cases[] = {
      {"29.97", 2997, 100, 5},
      {"2997;100", 2997, 100, 8},
      {"59.94;2", 2997, 100, 7},
      {"30000;1001", 30000, 1001, 10},
      {"-1.5", -3, 2, 4},
      {".5", 1, 2, 2},
      {"x", 0, 1, 0},
      {"", 0, 1, 0},
      {"5;0", 5, 1, 3},
      {"5;x", 5, 1, 2},
      {"5;.5", 5, 1, 2},
      {"12abc", 12, 1, 2},
      {"1.", 1, 1, 2},
      {"25.0;0.5", 50, 1, 8},
      {"-", 0, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int32_t num = 99;
    uint32_t den = 99;
    const char* end = atofr(c.text, &num, &den);
    EXPECT_EQ(num, c.num);
    EXPECT_EQ(den, c.den);
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed);
  }
}

// A zero on either side leaves both numbers as they are. The values with the top bit set check
// that the division is unsigned.
TEST(GCDNums, ReducesToLowestTerms) {
  struct {
    uint32_t num, den, wantNum, wantDen;
  } const cases[] = {
      {0, 5, 0, 5},
      {6, 0, 6, 0},
      {6, 4, 3, 2},
      {7, 7, 1, 1},
      {30000, 1001, 30000, 1001},
      {0xFFFFFFFFu, 3, 0x55555555u, 1},
      {0x80000000u, 0x40000000u, 2, 1},
  };
  for (const auto& c : cases) {
    uint32_t num = c.num, den = c.den;
    GCDNums(&num, &den);
    EXPECT_EQ(num, c.wantNum) << c.num << "/" << c.den;
    EXPECT_EQ(den, c.wantDen) << c.num << "/" << c.den;
  }
}

// Values from 2^31 up print as negative: 4000000000 - 4294967296 is -294967296.
TEST(U32toa, WritesAsSignedAndReturnsTheEnd) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "0"},
      {7, "7"},
      {4000000000u, "-294967296"},
      {0x7FFFFFFFu, "2147483647"},
      {0x80000000u, "-2147483648"},
      {0xFFFFFFFFu, "-1"},
  };
  for (const auto& [value, want] : cases) {
    Buffer b("");
    char* end = U32toa(b.bytes, value);
    EXPECT_EQ(b.str(), want);
    EXPECT_EQ(end, b.bytes + std::strlen(want));
  }
  Buffer chained("");
  // The returned pointer stands on the terminator, so writing there appends to the text without
  // measuring it again.
  char* p = U32toa(chained.bytes, 12);
  *p++ = 'x';
  U32toa(p, 0xFFFFFFFFu);
  EXPECT_EQ(chained.str(), "12x-1");
}

// One sign at most is accepted, so "+-3" gives 0. A minus wraps: -7 becomes 2^32 - 7. The byte
// 0xA0 is not white space here, although Trim treats it as a blank.
TEST(AtoU32, SkipsWhiteSpaceAndWraps) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"42", 42},
      {" \t\n\v\f\r+42x", 42},
      {"-7", 0xFFFFFFF9u},
      {"", 0},
      {"abc", 0},
      {"+-3", 0},
      {"4294967296", 0},
      {"4294967295", 0xFFFFFFFFu},
      {"\xA0"
       "5",
       0},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(atoU32(text), want) << text;
  }
}

// Searching for 0 finds the terminator, as strchr does, while a missing character gives null. The
// 0xE9 case must match even where char is signed.
TEST(Findchar, FindsFirstOccurrenceOrTerminator) {
  const char text[] =
      "ab\xE9"
      "ab";
  EXPECT_EQ(findchar(text, 'b'), text + 1);
  EXPECT_EQ(findchar(text, '\xE9'), text + 2);
  EXPECT_EQ(findchar(text, 0), text + 5);
  EXPECT_EQ(findchar(text, 'z'), nullptr);
}

TEST(CommaNum, GroupsOfThreeFromTheRight) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0"},
      {999, "999"},
      {1000, "1,000"},
      {123456, "123,456"},
      {1000000, "1,000,000"},
      {UINT64_MAX, "18,446,744,073,709,551,615"},
  };
  for (const auto& [value, want] : cases) {
    Buffer b("");
    // The start of the buffer is returned here, unlike U32toa, which returns the end.
    EXPECT_EQ(CommaNum(b.bytes, value), b.bytes);
    EXPECT_EQ(b.str(), want);
  }
}

// The size picks the units, and the smaller one is shown even when it is zero. What lies below is
// dropped, not rounded: UINT32_MAX is 1193 hours plus 167295 ms, hence 2 minutes, with 47 seconds
// lost.
TEST(GetElapsedTime, TwoTruncatedUnitsAtMost) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "0 milliseconds"},
      {1, "1 millisecond"},
      {999, "999 milliseconds"},
      {1000, "1 second"},
      {1999, "1 second"},
      {59999, "59 seconds"},
      {60000, "1 minute 0 seconds"},
      {61000, "1 minute 1 second"},
      {179999, "2 minutes 59 seconds"},
      {3599999, "59 minutes 59 seconds"},
      {3600000, "1 hour 0 minutes"},
      {3723000, "1 hour 2 minutes"},
      {7200000, "2 hours 0 minutes"},
      {7260000, "2 hours 1 minute"},
      {UINT32_MAX, "1193 hours 2 minutes"},
  };
  for (const auto& [ms, want] : cases) {
    Buffer b("");
    EXPECT_EQ(GetElapsedTime(b.bytes, ms), b.bytes);
    EXPECT_EQ(b.str(), want) << ms;
  }
}

// Positive rates are frames per second: 100000 / 30 gives 3333. From -1 to -1500 the number is a
// period in milliseconds, so -40 gives 4000; from -1501 down it is already in the result's units.
// Non-zero results do not fall below 5, and INT32_MIN, whose negation does not fit, gives
// INT32_MAX.
TEST(MakeFrameRate, PeriodsInTenMicrosecondUnits) {
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 0},     {30, 3333},      {25, 4000},    {1, 100000},    {-40, 4000},
      {-1, 100},  {-1500, 150000}, {-1501, 1501}, {-3333, 3333},  {100000, 5},
      {20000, 5}, {19999, 5},      {200000, 5},   {INT32_MAX, 5}, {INT32_MIN, INT32_MAX},
  };
  for (const auto& [rate, want] : cases) {
    EXPECT_EQ(MakeFrameRate(rate), want) << rate;
  }
}

// The value's eight hex digits become letters, A for 0 to P for 15, lowest digit first: 0x12345678
// gives IHGFEDCB. The prefix, cut to eight characters, then replaces the first letters, so "TMP"
// leaves FEDCB. Values that differ just in the covered digits share a name.
TEST(GetTempName, EightDotThreeNameAfterTheDirectory) {
  struct {
    const char* directory;
    const char* prefix;
    uint32_t value;
    const char* want;
  } const cases[] = {
      {"/tmp/", "TMP", 0x12345678u, "/tmp/TMPFEDCB.AAA"},
      {"", "", 0, "AAAAAAAA.AAA"},
      {"d/", "Q", 0xFFFFFFFFu, "d/QPPPPPPP.AAA"},
      {"", "LONGNAME", 0x12345678u, "LONGNAME.AAA"},
      {"", "TOOLONGNAME", 0, "TOOLONGN.AAA"},
  };
  for (const auto& c : cases) {
    Buffer b("junk");
    EXPECT_EQ(GetTempName(b.bytes, c.directory, c.prefix, c.value), b.bytes);
    EXPECT_EQ(b.str(), c.want);
  }
}

// Source and destination are the same pointer here, so the directory must be read before anything
// is written over it. The value 1 does not show, because X covers its lowest digit.
TEST(GetTempName, DirectoryMayAlreadyBeInTheBuffer) {
  Buffer b("/var/tmp/");
  GetTempName(b.bytes, b.bytes, "X", 1);
  EXPECT_EQ(b.str(), "/var/tmp/XAAAAAAA.AAA");
}

}  // namespace
