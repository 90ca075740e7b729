// --scan FROM-TO [--append]: the device search without a window. It runs the monitor on the
// configured port, protocol and speed with the scheduler in search mode, so every address is
// probed with the frames and waits of the window's search; it prints each unit that answered and,
// with --append, adds the new ones to the device list named by their address.
#pragma once

#include <cstdio>
#include <string>

#include "app/program_folder.h"

namespace tessel {

// The exit status: 0 when the range was probed (or Ctrl-C stopped it), 1 on a bad range, an
// unconfigured port or a monitor already running on the folder (the scan needs the line for
// itself), 4 when the port cannot be opened or the device list cannot be written. Root scanning a
// folder of another user (the service's) runs as that user, so that what the scan writes there
// (the event log, the lock, the device list) stays the service's.
int RunScan(const ProgramPaths& paths, const std::string& range, bool append, std::FILE* out,
            std::FILE* err);

}  // namespace tessel
