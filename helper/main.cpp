// zebsdk-check: the library's checking helper. The library starts it for a
// store it has not seen checked (and for every backup before it is restored
// or replaced) so that a page the engine trips over ends this process, never
// the program that asked. It judges the three meta pages itself, then runs
// the engine's own consistency check (every page, key order, node and value
// sizes) on the folder, read-only and beside any process that has it open.
//
//   zebsdk-check --verdict-fd N FOLDER
//   zebsdk-check --verdict-fd N --salvage DAMAGED BACKUP|- INTO WORK
//
// The verdict is one line on descriptor N: "whole <txnid>" or
// "damaged <reason>". Anything else (no line, a crash, a hang the library
// ends) means the store is not known to be whole.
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
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "meta_pages.h"
#include "salvage.h"

// The engine's check program, compiled into this one under another name.
extern "C" int zeb_engine_chk_main(int argc, char* argv[]);

namespace {

bool writeAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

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

int verdict(int fd, const std::string& line, int status) {
  writeAll(fd, line + "\n");
  ::close(fd);
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 8 && std::strcmp(argv[1], "--verdict-fd") == 0 && std::strcmp(argv[3], "--salvage") == 0) {
    const int fd = std::atoi(argv[2]);
    const std::string backup = std::strcmp(argv[5], "-") == 0 ? std::string() : std::string(argv[5]);
    const zebcheck::SalvageResult r = zebcheck::salvage(argv[4], backup, argv[6], argv[7]);
    if (!r.written) return verdict(fd, "failed " + r.problem, 1);
    std::string counts;
    for (const auto& [name, counted] : r.tables)
      counts += "pairs " + hexOf(name) + " " + std::to_string(counted.fromDamaged) + " " +
                std::to_string(counted.fromBackup) + (counted.readWhole ? " whole\n" : " partial\n");
    return verdict(fd,
                   "salvaged " + std::to_string(r.fromDamaged) + " " + std::to_string(r.fromBackup) +
                       (r.complete ? " complete " : " incomplete ") + std::to_string(r.meta) + "\n" +
                       r.details + counts,
                   0);
  }
  if (argc != 4 || std::strcmp(argv[1], "--verdict-fd") != 0) {
    std::fprintf(stderr, "usage: %s --verdict-fd N FOLDER\n", argv[0]);
    return 2;
  }
  const int fd = std::atoi(argv[2]);
  std::string folder = argv[3];
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();

  const zebcheck::MetaVerdict meta = zebcheck::checkMetaPages(folder + "/mdbx.dat");
  if (!meta.whole) return verdict(fd, "damaged " + meta.problem, 1);

  // Cooperative (never the exclusive mode, which would lock every other
  // process out of the store while this runs), read-only, quiet.
  char prog[] = "zebsdk-check", quiet[] = "-q", cooperative[] = "-c";
  char* chkArgs[] = {prog, quiet, cooperative, argv[3], nullptr};
  const int rc = zeb_engine_chk_main(4, chkArgs);
  std::fflush(nullptr);
  if (rc != 0)
    return verdict(fd, "damaged the engine's check found problems (status " + std::to_string(rc) + ")", 1);
  return verdict(fd, "whole " + std::to_string(meta.newestTxnid), 0);
}
