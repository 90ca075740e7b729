/*
 * Reads the network UPS server's section of the settings file into a config record, reports which
 * values were not taken as written, and parses the users file into users with roles and rights.
 * SplitNutWords is the shared tokenizer: ParseNutUsers calls it with "=" as a separator, and
 * request lines are split with it too, while QuoteNutValue is its counterpart for reply values.
 * LoadNutUsers reads the file, hands its text to ParseNutUsers and adds problems for an unreadable
 * file or loose permissions. Problems are collected as text rather than thrown, so a bad line
 * skips only itself.
 */
#include "nut/nut_config.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/settings_file.h"

namespace tessel {

namespace fs = std::filesystem;

namespace {

// Falls back to def when the key is absent, is not an integer, or lies outside lo..hi (both
// inclusive): Port=70000 gives the default 3493.
int IntIn(const std::string& ini, const char* key, int def, int lo, int hi) {
  auto text = ReadIniValue(ini, kNutSection, key);
  if (!text) return def;
  auto v = ParseIniInteger(*text);
  return v && *v >= lo && *v <= hi ? *v : def;
}

}  // namespace

NutServerConfig ReadNutServerConfig(const std::string& iniPath, const std::string& home) {
  NutServerConfig c;
  // The full int range accepts any integer, and any nonzero value switches the server on.
  c.Enabled = IntIn(iniPath, "Enabled", 0, INT32_MIN, INT32_MAX) != 0;
  // An empty Listen= keeps the default instead of leaving nothing to listen on.
  if (auto listen = ReadIniValue(iniPath, kNutSection, "Listen"); listen && !listen->empty())
    c.Listen = *listen;
  c.Port = IntIn(iniPath, "Port", c.Port, 0, 65535);
  c.MaxClients = IntIn(iniPath, "MaxClients", c.MaxClients, 1, 1024);
  // The default depends on MaxClients as already read, so this must come after it: 32 gives 8, 100
  // gives 25, and 8 gives max(4, 2) = 4.
  c.MaxClientsPerAddress =
      IntIn(iniPath, "MaxClientsPerAddress", std::max(4, c.MaxClients / 4), 1, 1024);
  c.IdleSeconds = IntIn(iniPath, "IdleSeconds", c.IdleSeconds, 1, 86400);
  c.FsdTimeLimit = IntIn(iniPath, "FsdTimeLimit", c.FsdTimeLimit, 0, 86400);
  c.ModelCode = ReadIniValue(iniPath, kNutSection, "ModelCode").value_or("");
  // An empty or missing value means "upsd.users"; any relative path, the default included, is
  // joined to home, while an absolute one is kept as it is.
  std::string users = ReadIniValue(iniPath, kNutSection, "UsersFile").value_or("");
  if (users.empty()) users = "upsd.users";
  std::filesystem::path p(users);
  c.UsersFile = (p.is_absolute() ? p : std::filesystem::path(home) / p).string();
  return c;
}

// Notes cover only the keys named here, in this order; Enabled also passes a readable label of its
// value for the note.
std::vector<SettingNote> NutServerConfigNotes(const std::string& iniPath,
                                              const NutServerConfig& c) {
  std::vector<SettingNote> notes;
  NoteIniInteger(iniPath, kNutSection, "Enabled", c.Enabled, true, false,
                 c.Enabled ? "1 (on)" : "0 (off)", notes);
  NoteIniComment(iniPath, kNutSection, "Listen", notes);
  NoteIniInteger(iniPath, kNutSection, "Port", c.Port, false, false, {}, notes);
  NoteIniInteger(iniPath, kNutSection, "MaxClients", c.MaxClients, false, false, {}, notes);
  NoteIniInteger(iniPath, kNutSection, "IdleSeconds", c.IdleSeconds, false, false, {}, notes);
  NoteIniInteger(iniPath, kNutSection, "FsdTimeLimit", c.FsdTimeLimit, false, false, {}, notes);
  NoteIniComment(iniPath, kNutSection, "UsersFile", notes);
  NoteIniComment(iniPath, kNutSection, "ModelCode", notes);
  return notes;
}

// The appended blank ends the last entry like any other. Repeated separators give no empty
// entries, and a repeated entry is kept once at its first place: "a, b,a" gives a and b.
std::vector<std::string> SplitNutListen(const std::string& listen) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : listen + " ") {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!cur.empty() && std::find(out.begin(), out.end(), cur) == out.end()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

// Quotes may open in the middle of a word and are dropped: ab"c d" becomes the one word "abc d",
// and "" gives an empty word. words is cleared first, so on false it holds only the words read
// before the error.
bool SplitNutWords(std::string_view line, std::vector<std::string>& words, bool equalsSeparates) {
  words.clear();
  size_t i = 0;
  const size_t n = line.size();
  while (i < n) {
    const char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (equalsSeparates && c == '=') {
      words.emplace_back("=");
      ++i;
      continue;
    }
    std::string word;
    bool quoted = false;
    while (i < n) {
      const char d = line[i];
      if (d == '\\') {
        // A backslash at the very end has no character to take.
        if (i + 1 >= n) return false;
        word += line[i + 1];
        i += 2;
        continue;
      }
      if (d == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted &&
          (d == ' ' || d == '\t' || d == '\r' || d == '\n' || (equalsSeparates && d == '=')))
        break;
      word += d;
      ++i;
    }
    // The line ended inside an open quote.
    if (quoted) return false;
    words.push_back(std::move(word));
  }
  return true;
}

// Example: a"b becomes "a\"b", and a tab inside the value becomes a blank.
std::string QuoteNutValue(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    // A line break inside a value (a tree name can hold one) would end the reply line early and
    // let the rest pass for a line of its own.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Exact, case-sensitive comparison; the pointer refers into Users and stays usable only while
// Users is not changed.
const NutUser* NutUsers::Find(const std::string& name) const {
  for (const NutUser& u : Users)
    if (u.Name == name) return &u;
  return nullptr;
}

// cur is the user that following lines apply to; a bad section header sets it to nullptr, so the
// lines under a rejected header are reported rather than added to the user before it. lineNo
// counts from 1 for the problem texts.
NutUsers ParseNutUsers(const std::string& text) {
  NutUsers out;
  NutUser* cur = nullptr;
  size_t pos = 0;
  int lineNo = 0;
  auto problem = [&](const std::string& what) {
    out.Problems.push_back("line " + std::to_string(lineNo) + ": " + what);
  };
  // With <= the text after the last newline is still handled, even when empty; pos ends one past
  // the size.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    // A comment starts at a "#" outside quotes.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
      // Skipping the escaped character keeps \" from toggling the quote state and \# from starting
      // a comment.
      if (line[i] == '\\') {
        ++i;
      } else if (line[i] == '"') {
        quoted = !quoted;
      } else if (line[i] == '#' && !quoted) {
        line.resize(i);
        break;
      }
    }
    std::vector<std::string> w;
    if (!SplitNutWords(line, w, true)) {
      problem("unterminated quote");
      continue;
    }
    if (w.empty()) continue;
    if (w.size() == 1 && w[0].size() >= 2 && w[0].front() == '[' && w[0].back() == ']') {
      const std::string name = w[0].substr(1, w[0].size() - 2);
      // The first definition of a name wins; a second header for it is reported and its lines are
      // ignored.
      if (name.empty() || out.Find(name)) {
        problem(name.empty() ? "user without a name" : "user " + name + " defined twice");
        cur = nullptr;
        continue;
      }
      out.Users.push_back(NutUser{});
      cur = &out.Users.back();
      cur->Name = name;
      continue;
    }
    if (!cur) {
      problem("outside a user section");
      continue;
    }
    if (EqualNoCase(w[0], "upsmon")) {
      // "master" and "slave" are taken as primary and secondary; a primary may also set FSD
      // without an actions line.
      if (w.size() == 2 && (EqualNoCase(w[1], "primary") || EqualNoCase(w[1], "master"))) {
        cur->Role = NutUser::Upsmon::Primary;
        cur->MayFsd = true;
      } else if (w.size() == 2 && (EqualNoCase(w[1], "secondary") || EqualNoCase(w[1], "slave"))) {
        cur->Role = NutUser::Upsmon::Secondary;
      } else {
        problem("upsmon takes primary or secondary");
      }
      continue;
    }
    // Needs at least three words with "=" second; "password=x" splits into the same three words as
    // "password = x".
    if (w.size() < 3 || w[1] != "=") {
      problem("expected key = value");
      continue;
    }
    if (EqualNoCase(w[0], "password")) {
      cur->Password = w[2];
    } else if (EqualNoCase(w[0], "actions")) {
      // Known actions are applied even when another word on the line is unknown, and a repeated
      // actions line adds to the earlier ones.
      for (size_t i = 2; i < w.size(); ++i) {
        if (EqualNoCase(w[i], "SET"))
          cur->MaySet = true;
        else if (EqualNoCase(w[i], "FSD"))
          cur->MayFsd = true;
        else
          problem("unknown action " + w[i]);
      }
    } else if (EqualNoCase(w[0], "instcmds")) {
      // Command names are kept as written; MayRunCmd later compares them exactly.
      for (size_t i = 2; i < w.size(); ++i) {
        if (EqualNoCase(w[i], "ALL"))
          cur->AllCmds = true;
        else
          cur->Cmds.insert(w[i]);
      }
    } else {
      problem("unknown key " + w[0]);
    }
  }
  return out;
}

// Binary mode hands the bytes to the parser unchanged.
NutUsers LoadNutUsers(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // The file names every user; without it nobody can log in, and the operator must know why.
    const int reason = errno;
    NutUsers none;
    none.Problems.push_back("cannot read it: " + std::string(std::strerror(reason)) +
                            "; every login will be refused");
    return none;
  }
  NutUsers users = ParseNutUsers(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  std::error_code ec;
  // Checked after parsing; if the status cannot be read, no permission problem is added. Only
  // others_write gives "other users may change it and its passwords ...".
  const fs::perms p = fs::status(path, ec).permissions();
  if (!ec && (p & (fs::perms::others_read | fs::perms::others_write)) != fs::perms::none) {
    const bool write = (p & fs::perms::others_write) != fs::perms::none;
    const bool read = (p & fs::perms::others_read) != fs::perms::none;
    users.Problems.push_back(std::string("other users may ") + (read ? "read" : "") +
                             (read && write ? " and " : "") + (write ? "change" : "") +
                             " it and its passwords; fix with: chmod o-rwx " + path);
  }
  return users;
}

}  // namespace tessel
