// The user's profile: an INI file qov.ini in the user's configuration folder
// ($XDG_CONFIG_HOME/qov/, else ~/.config/qov/). Sections are "[name]" lines,
// values "key=value" lines; names match without regard to ASCII case and
// blanks around them do not count. Lines starting with ';' or '#' are
// comments. A missing or unreadable file, section or key gives the default.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qov::platform {

// Profiles larger than this are read only this far: the profile holds a few
// short lines, and a runaway file must not be read whole.
constexpr size_t kMaxProfileBytes = 64 * 1024;

// Where the profile lives; "" when neither XDG_CONFIG_HOME (absolute) nor
// HOME names a folder.
std::string profilePath();

// The integer of `key` in `section` of the profile, or `def` when it is not
// there. The value is read as the system's profile reader does: blanks, an
// optional sign, then decimal digits or "0x" and hex digits, up to the first
// other byte; a value without digits is 0, an empty value gives `def`, and
// values beyond 32 bits saturate.
int32_t profileInt(const char* section, const char* key, int32_t def);

// The text of `key` in `section` (blanks around it removed), or `def` when
// it is not there or empty.
std::string profileString(const char* section, const char* key, const char* def);

// The same lookup in profile text already in memory.
int32_t profileIntFromText(std::string_view text, std::string_view section, std::string_view key,
                           int32_t def);

// The integer at the start of a value, as profileInt reads it.
int32_t parseProfileInteger(std::string_view value);

}  // namespace qov::platform
