// zebsdk-check: the library's checking helper. The library starts it for a
// store it has not seen checked (and for every backup before it is restored
// or replaced) so that a page the engine trips over ends this process, never
// the program that asked. It judges the three meta pages itself, then runs
// the engine's own consistency check (every page, key order, node and value
// sizes) on the folder, read-only and beside any process that has it open.
//
//   zebsdk-check --verdict-fd N FOLDER
//   zebsdk-check --verdict-fd N --salvage DAMAGED BACKUP|- INTO WORK
// (on Windows --verdict-handle N, an inherited pipe handle; paths in UTF-8
// on every system).
//
// The verdict is one line on descriptor (handle) N: "whole <txnid>",
// "damaged <reason>", or "unavailable <reason>" when the file cannot be read
// at all because another process keeps it to itself (Windows). Anything else (no line, a crash, a hang the
// library ends) means the store is not known to be whole.
//
// The salvage mode reads a damaged store (a copy of it, in WORK) through its
// newest meta page that opens, and writes into the folder INTO a new store
// of every pair it could read, with the backup's pairs only where the
// damaged file gave none. Its first line is "salvaged <pairs read> <pairs
// from the backup> complete|incomplete <meta page>", then one line per
// table not read whole, and for every table of the new store a line
// "pairs <name in hex, - for the main table> <from the damaged file> <from
// the backup> whole|partial"; or "failed <reason>". The library checks the
// new store before it uses it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "meta_pages.h"
#include "salvage.h"
#include "storage/engine_files.h"
#include "system.h"

// The engine's check program, compiled into this one under another name.
extern "C" int zeb_engine_chk_main(int argc, char* argv[]);

namespace {

// A table's name as one word of a verdict line: any byte may be in it.
std::string hexOf(const std::string& name) {
  if (name.empty()) return "-";
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : name) {
    const unsigned byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

int verdict(const std::string& channel, const std::string& line, int status) {
  zebcheck::sys::writeVerdict(channel.c_str(), line + "\n");
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string> args = zebcheck::sys::utf8Arguments(argc, argv);
  const char* option = zebcheck::sys::verdictOption();
  if (args.size() == 8 && args[1] == option && args[3] == "--salvage") {
    const std::string& channel = args[2];
    const std::string backup = args[5] == "-" ? std::string() : args[5];
    const zebcheck::SalvageResult r = zebcheck::salvage(args[4], backup, args[6], args[7]);
    if (!r.written) return verdict(channel, "failed " + r.problem, 1);
    std::string counts;
    for (const auto& [name, counted] : r.tables)
      counts += "pairs " + hexOf(name) + " " + std::to_string(counted.fromDamaged) + " " +
                std::to_string(counted.fromBackup) + (counted.readWhole ? " whole\n" : " partial\n");
    return verdict(channel,
                   "salvaged " + std::to_string(r.fromDamaged) + " " + std::to_string(r.fromBackup) +
                       (r.complete ? " complete " : " incomplete ") + std::to_string(r.meta) + "\n" +
                       r.details + counts,
                   0);
  }
  if (args.size() != 4 || args[1] != option) {
    std::fprintf(stderr, "usage: %s %s N FOLDER\n", argv[0], option);
    return 2;
  }
  const std::string& channel = args[2];
  std::string folder = args[3];
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == zebcheck::sys::separator()))
    folder.pop_back();

  const std::string dataFile = folder + zebcheck::sys::separator() + zebsdk::kEngineDataFile;
  // A file another process keeps to itself cannot be judged here: no verdict
  // on the file (the library goes on as without the helper).
  if (zebcheck::sys::ReadOnlyFile probe(dataFile); probe.heldElsewhere())
    return verdict(channel, "unavailable the data file is held open by a process that shares it with nobody",
                   1);
  const zebcheck::MetaVerdict meta = zebcheck::checkMetaPages(dataFile);
  if (!meta.whole) return verdict(channel, "damaged " + meta.problem, 1);

  // Cooperative (never the exclusive mode, which would lock every other
  // process out of the store while this runs), read-only, quiet. Where the
  // engine has its exclusive mode only (Wine), the store is checked in that
  // mode: it opens only once no process has the store open.
  std::string narrow = zebcheck::sys::enginePath(folder);
  if (narrow.empty()) return verdict(channel, "damaged the folder has no name the engine can open", 1);
  char prog[] = "zebsdk-check", quiet[] = "-q", cooperative[] = "-c";
  std::vector<char*> chkArgs = {prog, quiet};
  if (zebcheck::sys::engineSharesStores()) chkArgs.push_back(cooperative);
  chkArgs.push_back(narrow.data());
  chkArgs.push_back(nullptr);
  const int rc = zeb_engine_chk_main(static_cast<int>(chkArgs.size() - 1), chkArgs.data());
  std::fflush(nullptr);
  if (rc != 0)
    return verdict(channel, "damaged the engine's check found problems (status " + std::to_string(rc) + ")",
                   1);
  return verdict(channel, "whole " + std::to_string(meta.newestTxnid), 0);
}
