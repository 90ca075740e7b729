/*
 * Applies operator edits to the device list and the port settings, checking each input as typed
 * text. Each call answers with an empty string when the change was made, or with a refusal worded
 * in Chinese or English according to IsChinese(language). Every check runs before the first
 * assignment, so a refused call leaves the list or TPortInfo untouched. Device list positions run
 * from 1 to Count; 0 from FindDevice or ListedUnit means the unit was not found.
 */
#include "app/unit_admin.h"

#include <filesystem>
#include <system_error>

#include "app/device_list_file.h"
#include "model/device_name.h"

namespace tessel {

namespace {

namespace fs = std::filesystem;

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

std::string NotAnAddress(std::string_view text, uint8_t language) {
  return IsChinese(language) ? "地址" + Quoted(text) + "无效:设备地址为1..252的整数"
                             : "Address " + Quoted(text) +
                                   " is no bus address (a whole number "
                                   "1..252).";
}

std::string NotListed(int addr, uint8_t language) {
  return IsChinese(language)
             ? "设备列表中没有地址为" + std::to_string(addr) + "的设备"
             : "No unit with address " + std::to_string(addr) + " is in the device list.";
}

// The unit's position in the list for a typed address, or 0 with the refusal in `why`.
int ListedUnit(const TEquipList& list, std::string_view addrText, uint8_t language,
               std::string& why) {
  const int addr = ParseBusAddress(addrText);
  if (addr == 0) {
    why = NotAnAddress(addrText, language);
    return 0;
  }
  const int pos = FindDevice(list, static_cast<uint8_t>(addr));
  if (pos == 0) why = NotListed(addr, language);
  return pos;
}

}  // namespace

int ParseBusAddress(std::string_view text) {
  // Text longer than three characters is refused before the loop, so the value never exceeds 999
  // and cannot overflow. Leading zeros pass: "007" gives 7, while "0" and "" give 0.
  if (text.empty() || text.size() > 3) return 0;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= kMaxAddr ? value : 0;
}

std::string AddUnit(TEquipList& list, std::string_view addrText, const std::string& name,
                    uint8_t language) {
  const int addr = ParseBusAddress(addrText);
  if (addr == 0) return NotAnAddress(addrText, language);
  // A duplicate address is reported, with the listed unit's name, before the full-list check, so
  // even a full list still names the clash.
  if (const int pos = FindDevice(list, static_cast<uint8_t>(addr)); pos != 0) {
    const std::string listed = NameFieldText(list.Items[pos].Name);
    return IsChinese(language) ? "地址" + std::to_string(addr) + "已在设备列表中(" + listed + ")"
                               : "Address " + std::to_string(addr) +
                                     " is already in the device list (" + listed + ").";
  }
  if (list.Count >= kMaxDevices)
    return IsChinese(language) ? "设备列表已满(252台)" : "The device list is full (252 units).";
  const NameCheckResult check = CheckDeviceName(name);
  if (check.Verdict != NameCheck::Ok) return DeviceNameRefusal(check, language);
  TEquipRec rec;
  rec.NodeIndex = 0;
  rec.Addr = static_cast<uint8_t>(addr);
  rec.Name = MakeNameField(name);
  AppendDevice(list, rec);
  return {};
}

std::string RemoveUnit(TEquipList& list, std::string_view addrText, uint8_t language) {
  std::string why;
  const int pos = ListedUnit(list, addrText, language, why);
  if (pos == 0) return why;
  // Shifts each later record down one place over the removed one. With Count 3 and pos 2, Items[2]
  // takes Items[3], then Items[3] is reset and Count drops to 2.
  for (int k = pos; k < list.Count; ++k) list.Items[k] = list.Items[k + 1];
  list.Items[list.Count] = TEquipRec{};
  --list.Count;
  return {};
}

std::string RenameUnit(TEquipList& list, std::string_view addrText, const std::string& name,
                       uint8_t language) {
  std::string why;
  const int pos = ListedUnit(list, addrText, language, why);
  if (pos == 0) return why;
  const NameCheckResult check = CheckDeviceName(name);
  if (check.Verdict != NameCheck::Ok) return DeviceNameRefusal(check, language);
  list.Items[pos].Name = MakeNameField(name);
  return {};
}

std::string SetComName(TPortInfo& info, const std::string& device, uint8_t language) {
  // The "COM" prefix is matched without regard to case. comN also needs a first digit other than
  // '0' and only digits after it, so "COM1" and "com12" pass while "COM", "COM0" and "COMX" do
  // not.
  const bool com = device.size() >= 3 && (device[0] == 'C' || device[0] == 'c') &&
                   (device[1] == 'O' || device[1] == 'o') && (device[2] == 'M' || device[2] == 'm');
  bool comN = com && device.size() > 3 && device[3] != '0';
  for (size_t i = 3; comN && i < device.size(); ++i) comN = device[i] >= '0' && device[i] <= '9';
  // plain refuses empty text and any blank or control byte anywhere in the name.
  bool plain = !device.empty();
  for (char c : device) plain = plain && static_cast<unsigned char>(c) > ' ';
  // An absolute path must be longer than a lone "/". A name starting with COM is never bare, so a
  // malformed "COMX" is refused rather than becoming /dev/COMX.
  const bool path = plain && device.size() > 1 && device[0] == '/';
  // A bare device name is the device of that name in /dev, as the port opening takes it.
  const bool bare = plain && !com && device.find('/') == std::string::npos;
  if (!comN && !path && !bare)
    return IsChinese(language)
               ? "串口" + Quoted(device) +
                     "无效:请写COMn(COM1即/dev/ttyS0)或完整路径,如/dev/ttyUSB0"
               : "Port " + Quoted(device) +
                     " is no port name: give COMn (COM1 is /dev/ttyS0) or the device's path, such "
                     "as /dev/ttyUSB0.";
  // Only a bare name gets the prefix: "ttyUSB0" is stored as "/dev/ttyUSB0", while COMn and paths
  // are stored as typed.
  info.ComName = bare ? "/dev/" + device : device;
  return {};
}

std::string SetProtocol(TPortInfo& info, std::string_view text, uint8_t language) {
  // Only a single digit below kProtocolCount is accepted, so "12" or " 1" is refused without any
  // number parsing.
  if (text.size() != 1 || text[0] < '0' || text[0] >= '0' + kProtocolCount)
    return (IsChinese(language) ? "未知的通讯协议" + Quoted(text) + ",可选: "
                                : "Unknown protocol " + Quoted(text) + "; the choices are ") +
           ProtocolChoicesText(language) + (IsChinese(language) ? "" : ".");
  info.Protocol = static_cast<uint8_t>(text[0] - '0');
  return {};
}

std::string SetBaudRate(TPortInfo& info, std::string_view text, uint8_t language) {
  std::string choices;
  for (int32_t rate : kBaudRates) {
    // This is an exact text comparison with the rate's decimal form, so "09600" or "9600 " is
    // refused. choices is complete, and used, only once the loop ends without a match.
    if (text == std::to_string(rate)) {
      info.BaudRate = rate;
      return {};
    }
    choices += (choices.empty() ? "" : ", ") + std::to_string(rate);
  }
  return IsChinese(language)
             ? "波特率" + Quoted(text) + "不可用,可选: " + choices
             : "Speed " + Quoted(text) + " is not offered; the choices are " + choices + ".";
}

std::string ProtocolName(int protocol, uint8_t language) {
  if (protocol < 0 || protocol >= kProtocolCount) return "?";
  std::string name = kProtocolNames[protocol].In(language);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

std::string ProtocolChoicesText(uint8_t language) {
  std::string text;
  for (int p = 0; p < kProtocolCount; ++p)
    text += (p ? ", " : "") + std::to_string(p) + " " + ProtocolName(p, language);
  return text;
}

std::string KeepDeviceListCopy(const std::string& treeFile, const std::string& backupDir,
                               const std::string& stamp, std::string& copyPath) {
  // copyPath is set before any check, so the caller has the intended name even when nothing is
  // copied or the copy fails.
  copyPath = (fs::path(backupDir) / ("TreeNode_" + stamp + ".dat")).string();
  std::error_code ec;
  if (!fs::exists(treeFile, ec)) return {};
  // A failure to create the folder is not reported here; the copy that follows then fails, and its
  // error is returned.
  fs::create_directories(backupDir, ec);
  // With default options, copy_file also fails when a copy with the same stamp already exists,
  // which leaves that earlier copy intact.
  if (!fs::copy_file(treeFile, copyPath, ec)) return copyPath + ": " + ec.message();
  return {};
}

}  // namespace tessel
