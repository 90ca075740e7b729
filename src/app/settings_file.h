// The settings file "UserParaIni.ini": reading and writing the operator's settings.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "model/settings.h"

namespace tessel {

// Raised when the settings file cannot be written: "Unable to write to <full path>".
class SettingsWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr const char* kSettingsFileName = "UserParaIni.ini";

// ASCII letters compared without regard to case, as the settings file and the users file name
// their sections and keys.
bool EqualNoCase(std::string_view a, std::string_view b);

// Loads all twelve values and the fast-polling switch (defaults for what is missing or malformed).
// Never touches the file.
void ReadUserParaIni(const std::string& path, Settings& s);
// Stores the twelve values (and FastPoll once it was on), keeping every other line of the file.
// Throws SettingsWriteError.
void WriteUserParaIni(const std::string& path, const Settings& s);

// For the sections other parts of the program own (the writer keeps them): one value, found with
// the same rules as the twelve (sections and keys without regard to case, quotes removed).
// Nothing when the file, the section or the key is missing. Without unquote the value keeps its
// quotes, for a value that quotes words of its own (a command line).
std::optional<std::string> ReadIniValue(const std::string& path, std::string_view section,
                                        std::string_view key, bool unquote = true);
// Sets one value of such a section, keeping every other line of the file. Throws
// SettingsWriteError.
void WriteIniValue(const std::string& path, std::string_view section, std::string_view key,
                   const std::string& value);
// A value of the settings file that the program did not take as written: a malformed or
// unsupported value that fell back to a default, or a value that carries a ';' comment.
struct SettingNote {
  std::string Section;
  std::string Key;
  std::string Found;  // as written
  std::string Used;   // what the program works with instead, in words
};
// "[CommPort] Protocol=Modbus: using 0 (Multimode UPS)".
std::string SettingNoteText(const SettingNote& note);

// Notes the value of section/key when it is present and not taken as written: not an integer,
// an integer other than the one used (any integer counts for a boolean), or one the program cannot
// work with (unsupported). usedText says what was used in words; the number when empty.
void NoteIniInteger(const std::string& path, std::string_view section, std::string_view key,
                    int64_t used, bool boolean, bool unsupported, const std::string& usedText,
                    std::vector<SettingNote>& notes);
// Notes a text value that carries a ';' comment: the comment is part of the value.
void NoteIniComment(const std::string& path, std::string_view section, std::string_view key,
                    std::vector<SettingNote>& notes);
// The notes on the values ReadUserParaIni read into s from the file.
std::vector<SettingNote> UserParaIniNotes(const std::string& path, const Settings& s);

// An integer as the settings file writes them (decimal, "0x" or "$" hexadecimal); nothing if not.
std::optional<int32_t> ParseIniInteger(std::string_view text);

}  // namespace tessel
