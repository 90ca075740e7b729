// Checking a device name before it goes into the 40-byte GBK name field of the device list.
#pragma once

#include <cstdint>
#include <string>

#include "model/settings.h"

namespace tessel {

// Why a name is refused, as the add and property dialogs and the command line say it. The add
// dialog spells "Name" with a capital in English; the other places use the property dialog's text.
inline constexpr TwoLanguageText kNameEmptyText{"设备名不能为空", "Equipment name is empty !"};
inline constexpr TwoLanguageText kNameTooLongText{"设备名过长", "Equipment name is too long !"};
// %1: the characters that cannot be stored.
inline constexpr TwoLanguageText kNameNotGbkText{
    "设备名含有无法保存的字符: %1", "Equipment name has characters that cannot be stored: %1"};

enum class NameCheck { Ok, Empty, TooLong, NotGbk };

struct NameCheckResult {
  NameCheck Verdict = NameCheck::Ok;
  // For NotGbk: the characters that cannot be stored, each once, in order of appearance, separated
  // by spaces; control characters written as U+XXXX so that a message can show them.
  std::string Unstorable;
};

// Checks a UTF-8 name in this order: empty, longer than the name field in GBK bytes, holding
// characters the field cannot keep. Those are characters GBK has no code for (they would come back
// as "?"), control characters (a NUL ends the name and trailing CRs are taken for padding when the
// field is read) and damaged UTF-8. The length counts only the characters that can be stored.
NameCheckResult CheckDeviceName(const std::string& utf8Name);

// The refusal for a name that did not pass, in the language given (1 Chinese); empty for Ok.
std::string DeviceNameRefusal(const NameCheckResult& check, uint8_t language);

}  // namespace tessel
