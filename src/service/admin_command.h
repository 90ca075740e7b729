// The options that set the monitor up from a shell instead of running it: the device list
// (--units, --add, --remove, --rename) and the port (--port, --protocol, --baud). They change the
// same files with the same checks as the window's dialogs; when the service runs on the folder,
// it is told to read them again (SIGHUP).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/program_folder.h"

namespace tessel {

struct AdminAction {
  enum Kind { Units, Add, Remove, Rename, Port, Protocol, Baud };
  Kind What;
  std::string Address;  // Add, Remove, Rename
  std::string Value;    // Add, Rename, Port, Protocol, Baud
  bool Named = true;    // false: --add without a name (the address is the name, as a search names)
};

// Exit statuses beyond 0 and 1 (a bad command line or a refused change: nothing was written); 2
// and 3 are the running service's.
inline constexpr int kExitNotWritten = 4;   // a file could not be written: nothing changed
inline constexpr int kExitNotReloaded = 5;  // written, but the running service could not be told

// If argv[i] is one of the options, appends it with its values to actions, moves i past them and
// returns true; on a missing value the error says so. False for any other option.
bool ParseAdminOption(int argc, char* argv[], int& i, std::vector<AdminAction>& actions,
                      std::string& error);

// Checks every action first and writes nothing if one is refused; then writes the settings file
// and the device list, prints what it did on out (refusals and failures on err), and tells a
// service running on the folder to reload. Returns the exit status.
int RunAdminActions(const ProgramPaths& paths, const std::vector<AdminAction>& actions,
                    std::FILE* out, std::FILE* err);

// Root's changes to a folder that belongs to another user (the service's) are given to that user,
// so that the service can still replace them.
void GiveToFolderOwner(const std::string& home, const std::vector<std::string>& paths);

// The process that holds the program folder's lock, 0 when none does; service is true when it is
// the service (tesseld, or tessel --headless) rather than the window.
int RunningCopy(const std::string& home, bool& service);

}  // namespace tessel
