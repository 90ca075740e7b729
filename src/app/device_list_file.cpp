/*
 * Reads and writes the device list as a plain run of fixed-size records. EncodeEquipRec and
 * DecodeEquipRec map one record to bytes and back. LoadDeviceList decodes the file into a fresh
 * list and notes in its report every byte and record it leaves out. SaveDeviceList writes the
 * in-memory entries back through a temporary file in the same layout.
 */
#include "app/device_list_file.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace tessel {

namespace fs = std::filesystem;

std::array<uint8_t, kEquipRecSize> EncodeEquipRec(const TEquipRec& rec) {
  // Zero-initialised, so any byte the layout does not set stays 0; the name bytes are copied as
  // they are, with no text conversion.
  std::array<uint8_t, kEquipRecSize> out{};
  out[0] = rec.NodeIndex;
  out[1] = rec.Addr;
  for (int i = 0; i < kNameSize; ++i) out[2 + i] = rec.Name[i];
  return out;
}

// The caller must pass at least 2 + kNameSize readable bytes; LoadDeviceList passes only whole
// records from its buffer.
TEquipRec DecodeEquipRec(const uint8_t* bytes) {
  TEquipRec rec;
  rec.NodeIndex = bytes[0];
  rec.Addr = bytes[1];
  for (int i = 0; i < kNameSize; ++i) rec.Name[i] = bytes[2 + i];
  return rec;
}

DeviceListLoad LoadDeviceList(const std::string& path, TEquipList& list) {
  // The list is emptied first, so every early return leaves an empty list rather than a stale one.
  list = TEquipList{};
  DeviceListLoad report;

  std::error_code ec;
  // A missing file is created empty and the report stays readable; only a failed create marks it
  // unreadable.
  if (!fs::exists(path, ec)) {
    std::ofstream create(path, std::ios::binary);
    if (!create) report.Readable = false;
    return report;
  }

  const bool regular = fs::is_regular_file(path, ec);
  const uintmax_t size = regular ? fs::file_size(path, ec) : 0;
  std::ifstream in(path, std::ios::binary);
  // A directory or other non-regular path, a failed size query or a stream that did not open all
  // count as unreadable.
  if (!regular || ec || !in) {
    report.Readable = false;
    return report;
  }
  const uintmax_t fileRecords = size / kEquipRecSize;
  report.PartialTail = size % kEquipRecSize != 0;
  // Example, with kMaxDevices 252: a file of 260 whole records gives 260 − 252 = 8 beyond the
  // limit; the clamp keeps a huge file from overflowing the int.
  report.BeyondLimit =
      fileRecords > kMaxDevices
          ? static_cast<int>(std::min<uintmax_t>(fileRecords - kMaxDevices, INT32_MAX))
          : 0;

  // At most kMaxDevices records are read. gcount gives how many bytes the file really supplied,
  // and the integer division drops a trailing partial record.
  std::vector<uint8_t> bytes(static_cast<size_t>(kMaxDevices) * kEquipRecSize);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const auto records = static_cast<size_t>(in.gcount()) / kEquipRecSize;

  for (size_t r = 0; r < records; ++r) {
    const TEquipRec rec = DecodeEquipRec(bytes.data() + r * kEquipRecSize);
    // FindDevice is nonzero for an address already listed, so the first record with an address
    // wins; later ones are skipped with their 1-based file position.
    if (rec.Addr < 1 || rec.Addr > kMaxAddr || FindDevice(list, rec.Addr) != 0) {
      report.Skips.push_back({static_cast<int>(r) + 1, rec.Addr, NameFieldText(rec.Name)});
      continue;
    }
    AppendDevice(list, rec);
  }
  return report;
}

// Example: entries 1, 2 and 3 get indexes 0, 3 and 6. Past entry 86 the value wraps at one byte:
// entry 87 gets 258 & 0xFF = 2.
void NumberTreeNodes(TEquipList& list) {
  constexpr int kNodesPerDevice = 3;
  for (int k = 1; k <= list.Count; ++k)
    list.Items[k].NodeIndex = static_cast<uint8_t>(((k - 1) * kNodesPerDevice) & 0xFF);
}

bool SaveDeviceList(const std::string& path, const TEquipList& list) {
  const std::string tmpPath = path + ".tmp";
  // At most kMaxDevices entries are written, which matches what LoadDeviceList reads back.
  const int count = list.Count > kMaxDevices ? kMaxDevices : list.Count;
  {
    std::ofstream out(tmpPath, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (int k = 1; k <= count; ++k) {
      const auto rec = EncodeEquipRec(list.Items[k]);
      out.write(reinterpret_cast<const char*>(rec.data()), rec.size());
    }
    // Closing before checking fail() makes a failed final flush count as a failed save, and the
    // partial temporary file is removed.
    out.close();
    if (out.fail()) {
      std::error_code ignore;
      fs::remove(tmpPath, ignore);
      return false;
    }
  }
  std::error_code ec;
  // The target is touched only by this rename, after the whole temporary file has been written.
  fs::rename(tmpPath, path, ec);
  if (ec) {
    std::error_code ignore;
    fs::remove(tmpPath, ignore);
    return false;
  }
  return true;
}

}  // namespace tessel
