// What the site decides per unit, in the settings file: section [Units] for every unit and
// [Unit<address>] ([Unit3]) for one, the latter winning key by key:
//   DelayShutdown=20   seconds from a switch-off request to the switch-off (0..65535)
//   DelayStart=30      seconds from the mains' return to the switch-on (0..65535)
//   ChargeLow=         percent (0..100): on battery below it the battery counts as low; empty
//                      or -1: only the unit's own low-battery alarms count
//   RuntimeLow=        seconds (0..86400) of back-up time, the same way
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/settings.h"

namespace tessel {

enum class UnitKey { DelayShutdown, DelayStart, ChargeLow, RuntimeLow };

// The key's name in the settings file.
const char* UnitKeyName(UnitKey key);
// The value text as a number the key takes; nothing when it is malformed or out of range
// (-1, unset, is taken by ChargeLow and RuntimeLow).
std::optional<int32_t> ParseUnitValue(UnitKey key, std::string_view text);

// Reads [Units] and every [Unit<N>] into s.Units (defaults for what is missing or malformed).
void ReadUnitPolicies(const std::string& iniPath, Settings& s);
// Stores one unit's value in its [Unit<N>] section and in s.Units. Throws SettingsWriteError.
void WriteUnitPolicy(const std::string& iniPath, Settings& s, int addr, UnitKey key, int32_t value);

}  // namespace tessel
