/*
 * Reads the subagent's flags and socket path from the settings file, keeping SnmpConfig's defaults
 * for absent keys and for an empty Socket.
 */
#include "snmp/snmp_config.h"

#include "app/settings_file.h"

namespace tessel {

namespace {

// Only an integer other than zero turns a flag on, so "2" also enables; a missing or non-integer
// value reads as off.
bool Flag(const std::string& ini, const char* key) {
  const auto text = ReadIniValue(ini, kSnmpSection, key);
  if (!text) return false;
  const auto v = ParseIniInteger(*text);
  return v && *v != 0;
}

}  // namespace

SnmpConfig ReadSnmpConfig(const std::string& iniPath) {
  SnmpConfig c;
  c.Enabled = Flag(iniPath, "Enabled");
  c.AllowControl = Flag(iniPath, "AllowControl");
  if (auto socket = ReadIniValue(iniPath, kSnmpSection, "Socket"); socket && !socket->empty())
    c.Socket = *socket;
  return c;
}

}  // namespace tessel
