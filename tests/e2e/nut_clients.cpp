/*
 * Runs Debian's network UPS clients as child processes for the end-to-end tests. Answer drops the
 * "Init SSL" lines from a client's output, WaitForUpsc polls upsc through it, and StartUpsmon
 * launches upsmon with its own /run/nut.
 */
#include "nut_clients.h"

#include <thread>

namespace tessel::e2e {

ClientRun RunClient(const std::vector<std::string>& argv) {
  ChildProcess p(argv);
  ClientRun r;
  r.code = p.WaitExit(std::chrono::seconds(15));
  r.out = p.Transcript();
  return r;
}

std::string Answer(const ClientRun& r) {
  std::string out;
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t nl = r.out.find('\n', pos);
    // A last line without a newline still gets one, so "OL" comes back as "OL\n".
    if (nl == std::string::npos) nl = r.out.size();
    const std::string line = r.out.substr(pos, nl - pos);
    if (line.rfind("Init SSL", 0) != 0) out += line + "\n";
    pos = nl + 1;
  }
  return out;
}

bool WaitForUpsc(const std::string& target, const std::string& var, const std::string& want,
                 std::chrono::seconds limit, ChildProcess& sim, std::string* last) {
  const auto end = SteadyClock::now() + limit;
  std::string got;
  while (SteadyClock::now() < end) {
    sim.Pump();
    got = Answer(RunClient({kUpsc, target, var}));
    // want gets a newline added because Answer ends every line with one.
    if (got == want + "\n") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // last is filled only on timeout, with the final answer.
  if (last) *last = got;
  return false;
}

std::unique_ptr<ChildProcess> StartUpsmon(const std::string& dir) {
  // The tmpfs mount covers /run/nut only inside the private mount namespace.
  const std::string run = std::string("mount -t tmpfs tmpfs /run/nut && exec env NUT_CONFPATH='") +
                          dir + "' NUT_STATEPATH='" + dir + "' NUT_ALTPIDPATH='" + dir + "' " +
                          kUpsmon + " -D -F -p";
  return std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", run});
}

}  // namespace tessel::e2e
