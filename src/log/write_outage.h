// A log file that stopped taking writes (disk full, an I/O error, a folder the program may not
// write): said once when it starts, with the path and the system's reason, and once when the file
// takes writes again, with what it cost. Nothing is reported while writes work.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tessel {

class WriteOutage {
 public:
  // store: "Event log"; meanwhile: what the store does until the file takes writes again.
  WriteOutage(std::string store, std::string meanwhile);

  // A write to path failed with err (an errno value): "<store>: cannot write <path>: <reason>;
  // <meanwhile>" when this starts an outage, nothing when one is going on.
  void Failed(const std::string& path, int err);
  // A write to path worked: when it ends an outage, "<store>: writing <path> again; <cost>".
  void Worked(const std::string& path, const std::string& cost);
  bool Active() const { return active_; }
  // The program stops during an outage: "<store>: <path> never took <loss>". Nothing otherwise.
  void Abandoned(const std::string& path, const std::string& loss);

  std::function<void(const std::string&)> OnReport;

 private:
  void Report(const std::string& text);

  std::string store_, meanwhile_;
  bool active_ = false;
};

// "1 record" / "3 records".
std::string CountOf(std::int64_t n, const std::string& singular, const std::string& plural);

}  // namespace tessel
