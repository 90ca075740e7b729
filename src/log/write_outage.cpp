/*
 * Reports a log file's write outage only at its edges: Failed starts one, Worked or Abandoned ends
 * it, each sends a single line through OnReport, and calls that find the outage already in that
 * state say nothing.
 */
#include "log/write_outage.h"

#include <cerrno>
#include <cstring>

namespace tessel {

WriteOutage::WriteOutage(std::string store, std::string meanwhile)
    : store_(std::move(store)), meanwhile_(std::move(meanwhile)) {}

void WriteOutage::Failed(const std::string& path, int err) {
  // A later failure in the same outage is not reported again.
  if (active_) return;
  active_ = true;
  // A write that took nothing without an error code: the device refused it as a full disk would.
  Report(store_ + ": cannot write " + path + ": " + std::strerror(err != 0 ? err : ENOSPC) + "; " +
         meanwhile_);
}

void WriteOutage::Worked(const std::string& path, const std::string& cost) {
  if (!active_) return;
  active_ = false;
  Report(store_ + ": writing " + path + " again; " + cost);
}

void WriteOutage::Abandoned(const std::string& path, const std::string& loss) {
  if (!active_) return;
  active_ = false;
  Report(store_ + ": " + path + " never took " + loss);
}

void WriteOutage::Report(const std::string& text) {
  if (OnReport) OnReport(text);
}

// Only exactly 1 takes the singular, so 0 gives "0 records".
std::string CountOf(std::int64_t n, const std::string& singular, const std::string& plural) {
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

}  // namespace tessel
