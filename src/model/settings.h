// The operator's settings as the program holds them in memory: the port record, the language
// flag and the data-log interval.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "model/ups_info.h"

namespace tessel {

struct TPortInfo {
  std::string ComName;
  int32_t BaudRate = 0;
  uint8_t StopBits = 0;
  bool AutoStart = false;
  uint8_t Protocol = 0;
  int32_t ReadIntervalTimeout = 0;
  uint8_t WaitTimer = 0;
  uint8_t MaxReSend = 0;
  uint8_t CommErrCnt = 0;
  uint8_t CommLostCnt = 0;
  // Fast polling ([CommPort] FastPoll=1): an accepted answer ends the wait, answers end by their
  // length, and the operating state of every unit is read in every round. Off: the fixed cadence.
  bool FastPoll = false;
};

// What the site decides for one unit: how the output is power-cycled on request and where its
// battery counts as low ([Units] for every unit, [Unit<address>] for one, in the settings file).
struct TUnitPolicy {
  int32_t DelayShutdown = 20;  // seconds from a switch-off request to the switch-off write
  int32_t DelayStart = 30;     // seconds from the mains' return to the switch-on write
  int32_t ChargeLow = -1;      // percent; on battery and below it the battery is low; -1 unset
  int32_t RuntimeLow = -1;     // seconds, the same for the back-up time; -1 unset
};

struct Settings {
  TPortInfo PortInfo;
  uint8_t Language = 0;     // 1 Chinese, anything else English
  int32_t RecInterval = 0;  // poll ticks between data-log samples; 0 switches logging off
  std::array<TUnitPolicy, kTableSize> Units{};  // by bus address
};

inline bool IsChinese(uint8_t language) {
  return language == 1;
}

// A text in both languages of the program (UTF-8).
struct TwoLanguageText {
  const char* zh;
  const char* en;
  const char* In(uint8_t language) const { return IsChinese(language) ? zh : en; }
};

// The protocol choices by their number in the settings file ([CommPort] Protocol=0..3), as the
// software parameter dialog lists them.
inline constexpr int kProtocolCount = 4;
inline constexpr TwoLanguageText kProtocolNames[kProtocolCount] = {
    {"多模块UPS", "Multimode UPS"},
    {"三相工频UPS", "Industrial Frequency UPS"},
    {"Modbus", "Modbus "},
    {"ZEV", "ZEV"},
};
// The line speeds the software parameter dialog offers.
inline constexpr int32_t kBaudRates[] = {2400, 4800, 9600};

}  // namespace tessel
