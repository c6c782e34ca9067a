// import: each sub-database named in an export document replaced, in one
// transaction, by exactly the document's pairs.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <zebsdk/client/batch.h>

#include "commands.h"
#include "console.h"
#include "engine_store.h"
#include "file_util.h"
#include "platform.h"
#include "progress.h"
#include "store_access.h"

namespace zebcfg {
namespace {

// Imports in two stages, with the parsed document handed from one to the other. prepareImport
// reads the input, parses it and checks every name, key and value without touching a session, so a
// bad document is turned away before the first write. runImport then takes the sub-databases in
// document order: it reads the present pairs, counts the differences with compare, and writes
// through overWrite only where something differs. Each sub-database is its own transaction, so a
// refusal midway keeps the earlier ones, and stopImport reports how far it got.
struct Changes {
  uint64_t added = 0;
  uint64_t changed = 0;
  uint64_t removed = 0;
  bool any() const { return added || changed || removed; }
};

// Matched keys are erased from the map, so what is left at the end are the keys that the new pairs
// lack. Before a=1, b=2 and after b=3, c=4 give 1 added, 1 changed, 1 removed. The map points at
// the values in before, which must outlive it. A key repeated in after would count as added the
// second time; checkWritable rules that out.
Changes compare(const Pairs& before, const Pairs& after) {
  std::map<std::string, const std::string*> old;
  for (const auto& [k, v] : before) old[k] = &v;
  Changes c;
  for (const auto& [k, v] : after) {
    auto it = old.find(k);
    if (it == old.end()) {
      ++c.added;
    } else {
      if (*it->second != v) ++c.changed;
      old.erase(it);
    }
  }
  c.removed = old.size();
  return c;
}

std::string describe(const Changes& c) {
  return std::to_string(c.added) + " added, " + std::to_string(c.changed) + " changed, " +
         std::to_string(c.removed) + " removed";
}

std::string tooLong(const std::string& what, size_t size, int64_t limit) {
  return what + " is " + std::to_string(size) + " bytes, beyond the engine's limit of " +
         std::to_string(limit) + " bytes for this store";
}

// Everything the store would refuse, found before the first write: the
// interface carries NUL-terminated texts (a NUL inside would cut a name, key
// or value short), and the engine limits the size of keys (sub-database
// names are keys of its main table) and values.
bool checkWritable(const std::vector<SubDbContents>& contents, uint32_t pageSize, std::string* error) {
  // A limit of 0 or less switches off the size checks that use it.
  const int64_t maxKey = engineMaxKeySize(pageSize);
  const int64_t maxValue = engineMaxValueSize(pageSize);
  std::set<std::string> names;
  for (const auto& subDb : contents) {
    // Two spellings (text and hex) of one name or key would be one entry.
    if (!names.insert(subDb.name).second) {
      *error = "sub-database " + quoteName(subDb.name) + " is given twice";
      return false;
    }
    // The set is fresh for each sub-database: the same key may occur in two of them, but not twice
    // in one.
    std::set<std::string> keys;
    if (subDb.name.empty()) {
      *error = "a sub-database name must not be empty";
      return false;
    }
    if (subDb.name.find('\0') != std::string::npos) {
      *error = "sub-database " + quoteName(subDb.name) + ": a name cannot hold a NUL byte";
      return false;
    }
    if (maxKey > 0 && static_cast<int64_t>(subDb.name.size()) > maxKey) {
      *error = tooLong("the name of sub-database " + quoteName(subDb.name), subDb.name.size(), maxKey);
      return false;
    }
    for (const auto& [key, value] : subDb.pairs) {
      if (!keys.insert(key).second) {
        *error = "sub-database " + quoteName(subDb.name) + ", key " + quoteName(key) + " is given twice";
        return false;
      }
      if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
        *error = "sub-database " + quoteName(subDb.name) + ", key " + quoteName(key) +
                 ": the SDK's interface cannot store a NUL byte inside a key or value";
        return false;
      }
      // Only the first 40 bytes of an overlong key are quoted, to keep the message readable.
      if (maxKey > 0 && static_cast<int64_t>(key.size()) > maxKey) {
        *error = "sub-database " + quoteName(subDb.name) + ": " +
                 tooLong("key " + quoteName(key.substr(0, 40)) + (key.size() > 40 ? "..." : ""), key.size(),
                         maxKey);
        return false;
      }
      if (maxValue > 0 && static_cast<int64_t>(value.size()) > maxValue) {
        *error = "sub-database " + quoteName(subDb.name) + ", key " + quoteName(key) + ": " +
                 tooLong("the value", value.size(), maxValue);
        return false;
      }
    }
  }
  return true;
}

// The name "-" stands for standard input. An empty input is not refused here but passed on as an
// empty text for parseExport to judge.
bool readInput(const std::string& file, std::string* text, std::string* error) {
  std::ostringstream buffer;
  if (file == "-") {
    buffer << std::cin.rdbuf();
    if (std::cin.bad()) {
      *error = "cannot read standard input";
      return false;
    }
  } else {
    if (sys::fileInfo(file).isFolder) {
      *error = file + " is a directory, not an export document";
      return false;
    }
    // By its UTF-8 name on every system (no narrow stream open).
    std::string bytes, readError;
    bool missing = false;
    // The missing flag is tested besides the return value, so an absent file fails even if the
    // read itself reports success.
    if (!readWholeFile(file, &bytes, &missing, &readError) || missing) {
      *error = missing ? "cannot open " + file + ": " + std::strerror(ENOENT) : readError;
      return false;
    }
    buffer << bytes;
  }
  *text = buffer.str();
  return true;
}

// Ends an import that the store refused part-way: what was done goes to
// standard output like a finished import's report, the reason to stderr.
int stopImport(Progress& progress, std::string report, size_t written, size_t total,
               const std::string& reason, int status) {
  progress.finish();
  report += "stopped: " + std::to_string(written) + " of " + std::to_string(total) +
            " sub-databases were imported before the store refused\n";
  writeOut(report);
  // The report is flushed before the reason goes to standard error, so the two appear in that
  // order. The result is ignored because the store's refusal already decides the exit status.
  flushOut();
  complain(reason);
  return status;
}

}  // namespace

// An unreadable or malformed document gives kExitUsage; a well-formed one that the store could not
// hold gives kExitRefused. The contents are meant for runImport only after kExitOk.
int prepareImport(const Invocation& inv, uint32_t pageSize, std::vector<SubDbContents>* contents) {
  std::string text, error;
  if (!readInput(inv.file, &text, &error)) {
    complain("import: " + error);
    return kExitUsage;
  }
  const std::string source = inv.file == "-" ? std::string("standard input") : inv.file;
  if (!parseExport(text, contents, &error)) {
    complain("import: " + source + ": " + error + "; the store was not changed");
    return kExitUsage;
  }
  if (!checkWritable(*contents, pageSize, &error)) {
    complain("import: " + source + ": " + error + "; the store was not changed");
    return kExitRefused;
  }
  return kExitOk;
}

// The contents must have passed prepareImport: names go to the store through c_str, and the counts
// rely on unique keys.
int runImport(Session& session, const Invocation& inv, const std::vector<SubDbContents>& contents) {
  uint64_t total = 0;
  for (const auto& subDb : contents) total += subDb.pairs.size();
  Progress progress("import", total);
  Changes sum;
  size_t written = 0;
  std::string report;
  for (const auto& subDb : contents) {
    // What the sub-database holds now, for the added/changed/removed counts.
    std::vector<std::string> keys;
    bool exists = false;
    Pairs before;
    Outcome failure;
    // No progress callback is passed here, because the total counts the document's pairs and not
    // those read for comparison.
    if (!listKeys(session, subDb.name, &keys, &exists, &failure) ||
        !readValues(session, subDb.name, keys, &before, nullptr, &failure)) {
      return stopImport(
          progress, report, written, contents.size(),
          session.explain("import: the store refused to read " + quoteName(subDb.name), failure),
          refusalStatus(session, failure));
    }
    Changes changes = compare(before, subDb.pairs);
    // This must precede the any() test below. With a=1, b=2 stored and only a=1 in the document, a
    // merge counts nothing and skips the write, while a plain import counts one removal and goes
    // ahead.
    if (inv.merge) changes.removed = 0;  // pairs the document does not name stay
    sum.added += changes.added;
    sum.changed += changes.changed;
    sum.removed += changes.removed;
    // A sub-database that does not exist yet is not skipped, even when the document gives it no
    // pairs and all counts are 0.
    if (exists && !changes.any()) {
      report += quoteName(subDb.name) + ": unchanged\n";
      progress.advance(subDb.pairs.size());
      ++written;
      continue;
    }
    report += quoteName(subDb.name) + ": " + describe(changes) + (exists ? "" : " (new sub-database)") + "\n";
    if (inv.dryRun) {
      ++written;
      continue;
    }
    // The whole sub-database in one transaction: emptied (unless merging),
    // then filled; a failing pair leaves it as it was.
    zebsdk::client::Configs pairs;
    for (const auto& [key, value] : subDb.pairs) pairs.set(key, value);
    // The request holds a pointer to pairs, so both must stay alive until runWaiting returns.
    OverwriteRequest request{/*clearFirst=*/!inv.merge, nullptr, &pairs};
    Outcome outcome = session.runWaiting(
        [&](IConfigHandler* h) {
          return h->overWrite(subDb.name.c_str(), &request, /*allOrNothing=*/true, 0);
        },
        inv.waitMs);
    if (!outcome.ok) {
      // The line for this sub-database was added before the write, so it is taken back. The last
      // match is used because an earlier line could contain the same text.
      report.erase(report.rfind(quoteName(subDb.name) + ": "));
      return stopImport(progress, report, written, contents.size(),
                        session.explain("import: the store refused to write " + quoteName(subDb.name) +
                                            " (it was left as it was)",
                                        outcome),
                        refusalStatus(session, outcome));
    }
    progress.advance(subDb.pairs.size());
    ++written;
  }
  progress.finish();
  const std::string count =
      std::to_string(contents.size()) + (contents.size() == 1 ? " sub-database" : " sub-databases");
  if (inv.dryRun) {
    report += "dry run: importing would change " + count + ": " + describe(sum) + "; nothing was changed\n";
  } else {
    report += "imported " + count + ": " + describe(sum) + "\n";
  }
  writeOut(report);
  return outputStatus();
}

}  // namespace zebcfg
