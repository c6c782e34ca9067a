// get, keys and export of a data file (--file) or of a store this user may
// only read: through the engine, read-only, in a child process (a damaged
// page then ends only the child, and zebcfg says so).
#include <algorithm>
#include <cstring>
#include <ostream>
#include <sstream>

#include "commands.h"
#include "console.h"
#include "engine_info.h"
#include "engine_store.h"
#include "isolated.h"
#include "json_codec.h"
#include "platform.h"

namespace zebcfg {
namespace {

// Runs one command inside the callback given to runIsolated and turns its outcome into an exit
// status. runEngineRead opens the store there as a file or a folder and hands it to readWith,
// which branches on the command name and gathers the complete result in memory before calling
// writeOut. The status travels back through the callback's pointer, while the text goes to
// standard output from inside the callback, so the string it returns stays empty. When the
// callback did not run to its end, runEngineRead reports why and answers kExitRefused.
std::string keysText(const Invocation& inv, const std::vector<std::string>& keys) {
  if (inv.json) {
    Json list = Json::array();
    for (const auto& k : keys) list.push_back(encodeBytes(k));
    return list.dump() + "\n";
  }
  std::string text;
  // The last key gets its separator too: a and b give a, newline, b, newline. A NUL keeps keys
  // that contain a newline apart. No keys give an empty text, not a blank line.
  for (const auto& key : keys) text += key + (inv.nulSeparated ? '\0' : '\n');
  return text;
}

int readWith(EngineStore& store, const Invocation& inv, const std::string& source) {
  const std::string cmd = inv.command;
  if (cmd == "get") {
    std::string value;
    const int rc = store.get(inv.subDb, inv.key, &value);
    if (rc == kEngineNotFound) {
      complain("get: no value for key " + quoteName(inv.key) + " in sub-database " + quoteName(inv.subDb) +
               " of " + source);
      return kExitNotFound;
    }
    if (rc != 0) {
      complain("get: cannot read " + source + ": " + engineCodeText(rc));
      return kExitRefused;
    }
    // Raw output is the value byte for byte; otherwise one newline follows, even when the value
    // already ends in one.
    if (!inv.raw) value.push_back('\n');
    writeOut(value);
    return kExitOk;
  }
  if (cmd == "keys") {
    std::vector<std::string> keys;
    const int rc = store.walk(inv.subDb, [&](std::string_view k, std::string_view) { keys.emplace_back(k); });
    // A name that the main table holds only as a plain pair comes back as incompatible. It is no
    // sub-database, so it is reported like a missing name.
    if (rc == kEngineNotFound || rc == kEngineIncompatible) {
      complain("keys: no sub-database named " + quoteName(inv.subDb) + " in " + source);
      return kExitNotFound;
    }
    if (rc != 0) {
      complain("keys: cannot read " + quoteName(inv.subDb) + " of " + source + ": " + engineCodeText(rc));
      return kExitRefused;
    }
    writeOut(keysText(inv, keys));
    return kExitOk;
  }
  // export
  std::vector<std::string> names;
  if (const int rc = store.tableNames(&names); rc != 0) {
    complain("export: cannot list the sub-databases of " + source + ": " + engineCodeText(rc));
    return kExitRefused;
  }
  std::vector<std::string> wanted;
  // Repeats are dropped and the order of first naming is kept: b, a, b exports b, then a.
  for (const auto& name : inv.subDbs) {
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      complain("export: no sub-database named " + quoteName(name) + " in " + source);
      return kExitNotFound;
    }
    wanted.push_back(name);
  }
  if (wanted.empty()) wanted = names;
  // The whole document is built first: a damaged table must not leave half
  // a document on standard output.
  std::ostringstream out;
  ExportWriter writer(out);
  writer.begin();
  for (const auto& name : wanted) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // The pairs are gathered before beginSubDb, so a skipped name leaves no empty entry in the
    // document. The skip applies only when no sub-database was named; for a named one the same
    // code is a refusal.
    const int rc =
        store.walk(name, [&](std::string_view k, std::string_view v) { pairs.emplace_back(k, v); });
    if (rc == kEngineIncompatible && inv.subDbs.empty()) continue;  // a plain pair of the main table
    if (rc != 0) {
      complain("export: cannot read " + quoteName(name) + " of " + source + " (after " +
               std::to_string(pairs.size()) + " pairs): " + engineCodeText(rc) + "; nothing was written");
      return kExitRefused;
    }
    writer.beginSubDb(name);
    for (const auto& [k, v] : pairs) writer.pair(k, v);
    writer.endSubDb();
  }
  writer.end();
  writeOut(out.str());
  return kExitOk;
}

}  // namespace

int runEngineRead(const Invocation& inv, const std::string& folderOrFile, bool isFile) {
  const IsolatedResult r = runIsolated([&](int* status) {
    EngineStore store;
    int code = 0;
    std::string error;
    const bool opened =
        isFile ? store.openFile(folderOrFile, &code, &error) : store.openFolder(folderOrFile, &code, &error);
    if (!opened) {
      complain(inv.command + ": " + folderOrFile + ": " + error + ": " + engineCodeText(code));
      *status = kExitRefused;
      return std::string();
    }
    *status = readWith(store, inv, folderOrFile);
    if (!flushOut()) {
      complain(inv.command + ": cannot write to standard output");
      *status = kExitOutput;
    }
    return std::string();
  });
  // A refusal inside the callback still counts as having run, so its status is passed on and no
  // second message is printed.
  if (r.ran) return r.exitStatus;
  if (r.signal != 0) {
    complain(inv.command + ": the engine crashed reading " + folderOrFile + " (signal " +
             std::to_string(r.signal) + ", " + sys::signalName(r.signal) +
             "): it is damaged; zebcfg check tells more");
  } else {
    complain(inv.command + ": " + r.error);
  }
  return kExitRefused;
}

}  // namespace zebcfg
