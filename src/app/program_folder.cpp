/*
 * Chooses the folder where the program keeps its settings and records, lays out the file names
 * inside it and checks that they can be written. FolderChoiceOfThisProcess gathers the inputs: the
 * option, the environment and the executable's folder. ResolveProgramFolder picks one in a fixed
 * order of preference, and MakeProgramPaths derives the paths from it. CreateProgramFolders makes
 * the folders and reports each place the process cannot write as a line of text.
 */
#include "app/program_folder.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tessel {

namespace {

bool IsWritableDir(const std::string& dir) {
  std::error_code ec;
  return !dir.empty() && fs::is_directory(dir, ec) && access(dir.c_str(), W_OK | X_OK) == 0;
}

// The folders that hold the programs of every user: an installed copy never keeps its data there,
// even when it runs as root and could.
bool IsSharedProgramDir(const std::string& dir) {
  // lexically_normal keeps a trailing slash, so "/usr/bin/" must be matched as well as "/usr/bin".
  const std::string d = fs::path(dir).lexically_normal().string();
  for (const char* shared : {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/games",
                             "/usr/local/bin", "/usr/local/sbin", "/usr/local/games"})
    if (d == shared || d == std::string(shared) + "/") return true;
  // Anything below /usr/lib/ or /usr/libexec/ counts, at any depth.
  return d.rfind("/usr/lib/", 0) == 0 || d.rfind("/usr/libexec/", 0) == 0;
}

std::string Absolute(const std::string& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec);
  // On failure the path is returned as given.
  if (ec) return p;
  return a.lexically_normal().string();
}

std::string WithSlash(std::string p) {
  if (p.empty() || p.back() != '/') p += '/';
  return p;
}

}  // namespace

FolderChoice FolderChoiceOfThisProcess(const std::string& homeOption) {
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
  FolderChoice c;
  c.HomeOption = homeOption;
  c.HomeEnv = env("TESSEL_HOME");
  c.XdgDataHome = env("XDG_DATA_HOME");
  c.UserHome = env("HOME");
  char buf[PATH_MAX];
  // readlink does not terminate the buffer, so the string is built from n bytes. On failure ExeDir
  // stays empty, and the executable's folder is never chosen.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) c.ExeDir = fs::path(std::string(buf, static_cast<size_t>(n))).parent_path().string();
  return c;
}

std::string ResolveProgramFolder(const FolderChoice& c) {
  // The order is homeOption, then TESSEL_HOME, then the executable's folder if writable and not
  // shared, then XDG_DATA_HOME, then HOME. For example, a copy in /usr/bin run as root skips to
  // the XDG or HOME folder.
  if (!c.HomeOption.empty()) return Absolute(c.HomeOption);
  if (!c.HomeEnv.empty()) return Absolute(c.HomeEnv);
  if (IsWritableDir(c.ExeDir) && !IsSharedProgramDir(c.ExeDir)) return Absolute(c.ExeDir);
  if (!c.XdgDataHome.empty()) return Absolute((fs::path(c.XdgDataHome) / "tessel").string());
  // With no HOME, the folder is relative to the working directory, made absolute here.
  return Absolute(
      (fs::path(c.UserHome.empty() ? "." : c.UserHome) / ".local/share/tessel").string());
}

ProgramPaths MakeProgramPaths(const std::string& home) {
  ProgramPaths p;
  // Home always ends in a slash so names can be appended, e.g. "/srv/x" gives
  // "/srv/x/Record/TreeNode.dat".
  p.Home = WithSlash(home);
  p.SettingsFile = p.Home + "UserParaIni.ini";
  p.RecordDir = p.Home + "Record/";
  p.BackupDir = p.Home + "Backup/";
  p.EventLogName = "EventLog.dat";
  p.TreeFile = p.RecordDir + "TreeNode.dat";
  return p;
}

namespace {

// The reason this process may not write path (a folder is also entered), or 0. The effective
// user decides, as it does for the writes themselves; a read-only mount answers EROFS even to
// root.
int WriteDenied(const std::string& path, bool folder) {
  const int mode = folder ? W_OK | X_OK : W_OK;
  // AT_EACCESS checks with the effective user and group ids, as the writes themselves will.
  return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0 ? 0 : errno;
}

// Makes the folder when it is missing. The reason it cannot be made or written, or 0.
int FolderDenied(const std::string& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return ec.value();
    // Success from create_directories is checked again, and anything still not a folder is
    // reported as ENOTDIR.
    if (!fs::is_directory(dir, ec)) return ENOTDIR;
  }
  return WriteDenied(dir, true);
}

std::string CannotWrite(const char* what, const std::string& path, int err,
                        const char* consequence) {
  return std::string(what) + ": cannot write " + path + ": " + std::strerror(err) + "; " +
         consequence;
}

}  // namespace

std::vector<std::string> CreateProgramFolders(const ProgramPaths& paths) {
  std::vector<std::string> problems;
  // Each problem is recorded and checking goes on; an empty result means all three places can be
  // written.
  if (const int err = FolderDenied(paths.RecordDir))
    problems.push_back(CannotWrite("Record folder", paths.RecordDir, err,
                                   "events are printed but not logged, and no data samples "
                                   "are kept"));
  if (const int err = FolderDenied(paths.BackupDir))
    problems.push_back(CannotWrite("Backup folder", paths.BackupDir, err,
                                   "the event log cannot be archived and keeps growing"));
  std::error_code ec;
  const bool settingsExist = fs::exists(paths.SettingsFile, ec);
  // An existing settings file must itself be writable. A missing one needs a writable home folder
  // so it can be created.
  if (const int err =
          settingsExist ? WriteDenied(paths.SettingsFile, false) : WriteDenied(paths.Home, true))
    problems.push_back(
        CannotWrite("Settings", paths.SettingsFile, err, "changed settings cannot be saved"));
  return problems;
}

}  // namespace tessel
