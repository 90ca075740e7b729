// Changing the device list and the port settings without a window, with the checks of the
// window's dialogs: the add and property dialogs for units, the software parameter dialog for the
// port, the protocol and the speed. Each change returns empty when it was made, else the refusal
// in the language given, and then leaves what it was given as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "model/settings.h"
#include "model/ups_info.h"

namespace tessel {

// A bus address as typed: a whole number 1..252, else 0.
int ParseBusAddress(std::string_view text);

// Appends a unit at the end of the list, as the add dialog does. The name is checked as that
// dialog checks it (empty, too long for the 40 GBK bytes, characters GBK cannot store).
std::string AddUnit(TEquipList& list, std::string_view addrText, const std::string& name,
                    uint8_t language);
// Takes the unit out of the list, the others keeping their order.
std::string RemoveUnit(TEquipList& list, std::string_view addrText, uint8_t language);
// Gives the unit a new name, as the property dialog does.
std::string RenameUnit(TEquipList& list, std::string_view addrText, const std::string& name,
                       uint8_t language);

// ComName: "COMn" (n from 1) or an absolute path such as /dev/ttyUSB0; a bare device name
// ("ttyUSB0") is stored as its path in /dev.
std::string SetComName(TPortInfo& info, const std::string& device, uint8_t language);
// Protocol: its number 0..3.
std::string SetProtocol(TPortInfo& info, std::string_view text, uint8_t language);
// BaudRate: one of the speeds the dialog offers.
std::string SetBaudRate(TPortInfo& info, std::string_view text, uint8_t language);

// "0 Multimode UPS, 1 Industrial Frequency UPS, 2 Modbus, 3 ZEV" in the language given.
std::string ProtocolChoicesText(uint8_t language);
// The protocol's name without trailing blanks; "?" outside 0..3.
std::string ProtocolName(int protocol, uint8_t language);

// Keeps a copy of the device list file in the backup folder before a change writes fewer records
// than the file holds: backupDir/TreeNode_<stamp>.dat. Empty on success (or when there is no file
// to copy), else what went wrong; copyPath names the copy.
std::string KeepDeviceListCopy(const std::string& treeFile, const std::string& backupDir,
                               const std::string& stamp, std::string& copyPath);

}  // namespace tessel
