/*
 * Renames a damaged data file to a free name beside its folder and, after a salvage, either
 * deletes it or marks it and thins out older kept files. keepAside runs first; the path it returns
 * is what settleKept takes as aside. Nothing is held in memory between the two: settleKept lists
 * the parent folder afresh and reads the mark files there.
 */
#include "kept_aside.h"

#include <chrono>

#include "file_calls.h"
#include "file_util.h"
#include "recovery/kept_file_name.h"
#include "recovery/kept_rule.h"

namespace zebcfg {
namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<zebsdk::kept::KeptFile> keptFilesOf(const std::string& folder, const std::string& justKept) {
  std::vector<zebsdk::kept::KeptFile> all;
  const std::string base = zebsdk::kept::baseName(folder);
  if (base.empty()) return all;
  const std::string parent = folderOf(base);
  for (const std::string& name : folderEntryNames(parent)) {
    const std::string path = parent + "/" + name;
    if (!zebsdk::kept::isKeptName(base, path) || !isRegularFile(path)) continue;
    zebsdk::kept::KeptFile k;
    k.path = path;
    k.bytes = fileBytes(path);
    std::string mark, error;
    bool missing = false;
    if (readWholeFile(path + zebsdk::kept::kMarkSuffix, &mark, &missing, &error) && !missing)
      k.marked = zebsdk::kept::readMark(mark, &k.keptMs);
    k.justKept = path == justKept;
    all.push_back(k);
  }
  return all;
}

}  // namespace

std::string keepAside(const std::string& live, const std::string& folder, std::string* error) {
  const std::string base = zebsdk::kept::baseName(folder);
  if (base.empty()) {
    *error = "no place to keep it beside " + folder;
    return std::string();
  }
  // Read once, so that the attempts differ only in their number.
  const int64_t now = nowMs();
  for (unsigned attempt = 0; attempt < zebsdk::kept::kNameAttempts; ++attempt) {
    const std::string target = zebsdk::kept::candidateName(base, now, attempt);
    switch (renameNoReplace(live, target, error)) {
      case MoveResult::Moved:
        return target;
      case MoveResult::NameTaken:
        continue;
      case MoveResult::Failed:
        return std::string();
    }
  }
  *error = "every name beside " + folder + " is taken";
  return std::string();
}

std::vector<std::string> settleKept(const std::string& aside, bool readWhole, const std::string& folder) {
  std::vector<std::string> done;
  if (aside.empty()) return done;
  // When the removal fails, the file is handled like one that was not read whole: it stays, is
  // marked and counts towards the bounds.
  if (readWhole && removeFile(aside)) {
    done.push_back("the damaged file was salvaged whole and is not kept");
    return done;
  }
  done.push_back("what could not be salvaged stays in " + aside);
  std::string error;
  // The mark must be written before keptFilesOf runs, which learns from it that aside was
  // salvaged. If it cannot be written, no older file is removed in this run either.
  if (!replaceFileAtomically(aside + zebsdk::kept::kMarkSuffix, zebsdk::kept::markText(nowMs()), &error)) {
    done.push_back("it is not marked salvaged, so it is never removed: " + error);
    return done;
  }
  std::vector<zebsdk::kept::KeptFile> all = keptFilesOf(folder, aside);
  uint64_t total = 0;
  for (const auto& k : all) total += k.bytes;
  uint64_t free = freeBytesAt(folderOf(aside));
  size_t count = all.size();
  bool tooMany = false;
  for (const size_t i : zebsdk::kept::removalOrder(all)) {
    if (!zebsdk::kept::beyondBounds(count, total, free, &tooMany)) break;
    const auto& k = all[i];
    // A file that cannot be removed still counts, so the loop tries the next one. With files of
    // 100, 200 and 300 bytes, removing the second leaves count 2 and total 400, and adds 200 to
    // free.
    if (!removeFile(k.path)) continue;
    // The mark goes last: if the file itself could not be removed, it keeps its mark.
    removeFile(k.path + zebsdk::kept::kMarkSuffix);
    --count;
    total -= k.bytes;
    free += k.bytes;
    done.push_back(
        "removed kept file " + k.path + " (" + std::to_string(k.bytes) + " bytes, salvaged; " +
        (tooMany ? "more kept files than the bound" : "kept files beyond their share of the free disk") +
        ")");
  }
  return done;
}

}  // namespace zebcfg
