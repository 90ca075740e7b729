// The SNMP subagent's section of the settings file.
#pragma once

#include <string>

namespace tessel {

// Section [Snmp] of UserParaIni.ini:
//   Enabled=1                 0 (default) leaves the subagent off
//   Socket=/var/agentx/master the SNMP agent's AgentX socket (a path; the agent's
//                             agentXSocket setting)
//   AllowControl=0            1 lets SNMP managers write upsControl and upsTestId (the agent's
//                             access rules decide who may write at all)
struct SnmpConfig {
  bool Enabled = false;
  std::string Socket = "/var/agentx/master";
  bool AllowControl = false;
};

constexpr const char* kSnmpSection = "Snmp";

// Reads the section (defaults for what is missing or malformed).
SnmpConfig ReadSnmpConfig(const std::string& iniPath);

}  // namespace tessel
