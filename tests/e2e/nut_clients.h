// Debian's network UPS clients run against the monitor: one-shot clients (upsc, upscmd, upsrw)
// with their answers, and upsmon in the foreground with a folder of its own.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace tessel::e2e {

constexpr const char* kUpsc = "/usr/bin/upsc";
constexpr const char* kUpscmd = "/usr/bin/upscmd";
constexpr const char* kUpsrw = "/usr/bin/upsrw";
constexpr const char* kUpsmon = "/lib/nut/upsmon";  // the binary; /sbin/upsmon wraps it for init

struct ClientRun {
  std::optional<int> code;
  std::string out;
};
ClientRun RunClient(const std::vector<std::string>& argv);
// The clients' own noise ("Init SSL without certificate database") left out.
std::string Answer(const ClientRun& r);

// upsc's answer for one variable, retried until it is want or the limit passes.
bool WaitForUpsc(const std::string& target, const std::string& var, const std::string& want,
                 std::chrono::seconds limit, ChildProcess& sim, std::string* last = nullptr);

// upsmon as root in the foreground (-D -F -p) on dir/upsmon.conf, its state in dir. It keeps its
// pid file in /run/nut whatever its folders say, so each runs with a private /run/nut (a mount
// namespace of its own) and several can run at once beside the machine's own.
std::unique_ptr<ChildProcess> StartUpsmon(const std::string& dir);

}  // namespace tessel::e2e
