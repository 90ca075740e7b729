/*
 * Reads and writes per-unit policy values in the settings file. Reading takes the [Units] values
 * as the start for every entry of s.Units, then lets each [UnitN] section that the file actually
 * holds override them key by key. Field maps a key to its TUnitPolicy member, UnitKeyName maps it
 * to its name in the file, and ParseUnitValue decides whether a text is usable. Writing goes to
 * the file first and only then to memory.
 */
#include "app/unit_policy.h"

#include <fstream>
#include <set>

#include "app/settings_file.h"

namespace tessel {

namespace {

// Every key once; both reading passes walk them in this order.
constexpr UnitKey kKeys[] = {UnitKey::DelayShutdown, UnitKey::DelayStart, UnitKey::ChargeLow,
                             UnitKey::RuntimeLow};

// RuntimeLow and any value outside the enum both reach the final return, so a reference to a
// member is always returned.
int32_t& Field(TUnitPolicy& p, UnitKey key) {
  switch (key) {
    case UnitKey::DelayShutdown:
      return p.DelayShutdown;
    case UnitKey::DelayStart:
      return p.DelayStart;
    case UnitKey::ChargeLow:
      return p.ChargeLow;
    case UnitKey::RuntimeLow:
      break;
  }
  return p.RuntimeLow;
}

std::string Section(int addr) {
  return "Unit" + std::to_string(addr);
}

// The addresses N of the file's [UnitN] sections, so that only those are looked up.
std::set<int> UnitSections(const std::string& iniPath) {
  std::set<int> out;
  std::ifstream in(iniPath);
  std::string line;
  while (std::getline(in, line)) {
    size_t i = line.find_first_not_of(" \t");
    // At least six characters from the bracket are needed, the bracket, four letters and one
    // digit, as in "[Unit3"; the closing bracket is checked below.
    if (i == std::string::npos || line[i] != '[' || line.size() < i + 6) continue;
    if (!EqualNoCase(std::string_view(line).substr(i + 1, 4), "unit")) continue;
    int addr = 0;
    size_t j = i + 5;
    // Stops as soon as addr passes kMaxAddr, so a long digit run cannot overflow. The digit left
    // under j then fails the ']' test. Leading zeros are accepted: "[Unit007]" gives 7.
    for (; j < line.size() && line[j] >= '0' && line[j] <= '9' && addr <= kMaxAddr; ++j)
      addr = addr * 10 + (line[j] - '0');
    // j past i + 5 means at least one digit was read. Anything after the ']' is ignored.
    if (j > i + 5 && j < line.size() && line[j] == ']' && addr >= 1 && addr <= kMaxAddr)
      out.insert(addr);
  }
  return out;
}

}  // namespace

const char* UnitKeyName(UnitKey key) {
  switch (key) {
    case UnitKey::DelayShutdown:
      return "DelayShutdown";
    case UnitKey::DelayStart:
      return "DelayStart";
    case UnitKey::ChargeLow:
      return "ChargeLow";
    case UnitKey::RuntimeLow:
      break;
  }
  return "RuntimeLow";
}

std::optional<int32_t> ParseUnitValue(UnitKey key, std::string_view text) {
  // Decimal only: "0x20" seconds is more likely a slip than a wish.
  if (text.empty() || text.size() > 6) return std::nullopt;
  // Only digits, with an optional minus as the first character: "+5", " 5" and "5s" are all
  // rejected.
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] >= '0' && text[i] <= '9') && !(i == 0 && text[i] == '-')) return std::nullopt;
  const std::optional<int32_t> v = ParseIniInteger(text);
  if (!v) return std::nullopt;
  switch (key) {
    case UnitKey::DelayShutdown:
    case UnitKey::DelayStart:
      if (*v < 0 || *v > 65535) return std::nullopt;
      break;
    case UnitKey::ChargeLow:
      if (*v < -1 || *v > 100) return std::nullopt;
      break;
    case UnitKey::RuntimeLow:
      if (*v < -1 || *v > 86400) return std::nullopt;
      break;
  }
  return v;
}

void ReadUnitPolicies(const std::string& iniPath, Settings& s) {
  // Keys missing from [Units] or holding malformed values keep the TUnitPolicy defaults.
  TUnitPolicy all;
  for (UnitKey key : kKeys)
    if (auto text = ReadIniValue(iniPath, "Units", UnitKeyName(key)))
      if (auto v = ParseUnitValue(key, *text)) Field(all, key) = *v;
  // Filled before the per-unit pass, so each [UnitN] starts from the [Units] values, and units
  // without a section keep them.
  s.Units.fill(all);
  for (int addr : UnitSections(iniPath)) {
    TUnitPolicy& p = s.Units[static_cast<size_t>(addr)];
    for (UnitKey key : kKeys)
      if (auto text = ReadIniValue(iniPath, Section(addr), UnitKeyName(key)))
        if (auto v = ParseUnitValue(key, *text)) Field(p, key) = *v;
  }
}

void WriteUnitPolicy(const std::string& iniPath, Settings& s, int addr, UnitKey key,
                     int32_t value) {
  // The file is written first, so a write that throws leaves s.Units unchanged.
  WriteIniValue(iniPath, Section(addr), UnitKeyName(key), std::to_string(value));
  // An address of 0, or one at or above kTableSize, is stored in the file only.
  if (addr > 0 && addr < kTableSize) Field(s.Units[static_cast<size_t>(addr)], key) = value;
}

}  // namespace tessel
