#include "storage/kmd_damage.h"
#include "storage/engine_files.h"

#include <fstream>
#include <memory>
#include <sstream>

#include <mdbx.h>

#include "storage/kmd_env.h"
#include "storage/kmd_txn.h"
#include "util/safe_file.h"
#include "util/zebutil.h"
#include "util/zebutil_space.h"

namespace zebsdk {

namespace {

// "" for an empty folder, which would otherwise name a file at the root.
std::string dataFileOf(const std::string& folder) {
  return folder.empty() ? std::string() : folder + zebutil::pathSeparator() + kEngineDataFile;
}

}  // namespace

bool isCorruptionCode(int rc) {
  return rc == MDBX_PAGE_NOTFOUND || rc == MDBX_CORRUPTED || rc == MDBX_PANIC;
}

std::string damageMarkPath(const std::string& folder) {
  // An empty folder has no mark: ".damaged" would name a file in the
  // current folder.
  if (folder.empty()) return std::string();
  // Trailing separators go, so that data/store/ gives data/store.damaged beside the folder and not
  // data/store/.damaged inside it. A lone separator stays.
  std::string base = folder;
  while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
  return base + ".damaged";
}

bool writeDamageMark(const std::string& folder, int rc, const std::string& table) {
  const std::string identity = zebutil::fileIdentity(dataFileOf(folder).c_str());
  if (identity.empty()) return false;
  const std::string mark = damageMarkPath(folder);
  if (mark.empty()) return false;
  // The mark sits beside the folder, where a link planted at its name (or at
  // the name it is written under) must never be written through.
  const std::string text = identity + '\n' + std::to_string(rc) + ' ' + table + '\n';
  return zebutil::writeFileSafely(mark.c_str(), text).isOk();
}

bool isMarkedDamaged(const std::string& folder) {
  const std::string mark = damageMarkPath(folder);
  if (mark.empty() || !zebutil::isFileExist(mark.c_str())) return false;
  std::string identity;
  {
    std::ifstream in(mark, std::ios::binary);
    std::getline(in, identity);
  }
  if (!identity.empty() && identity == zebutil::fileIdentity(dataFileOf(folder).c_str())) return true;
  // Made for a data file that is gone (restored or replaced since).
  static_cast<void>(zebutil::deleteFile(mark.c_str()));
  return false;
}

DamageScan scanForDamage(KMdEnv* env) {
  DamageScan scan;
  if (env == nullptr || !env->isOpened()) return scan;
  auto txn = env->createReadOnlyTxn();
  if (!txn->isOpen()) return scan;
  MDBX_txn* raw = txn->engineTxn();
  // True only for corruption, which ends the scan; on false the caller decides how to go on.
  auto found = [&](int rc, const std::string& table) {
    if (!isCorruptionCode(rc)) return false;
    scan.rc = rc;
    scan.table = table;
    env->noteCorruption(rc, table);
    return true;
  };
  MDBX_dbi main = 0;
  int rc = mdbx_dbi_open(raw, nullptr, MDBX_DB_ACCEDE, &main);
  if (rc != MDBX_SUCCESS) {
    found(rc, std::string());
    return scan;
  }
  MDBX_cursor* names = nullptr;
  if (mdbx_cursor_open(raw, main, &names) != MDBX_SUCCESS) return scan;
  // Declared after txn, so the cursor is closed before its transaction ends.
  std::unique_ptr<MDBX_cursor, decltype(&mdbx_cursor_close)> namesGuard(names, &mdbx_cursor_close);
  MDBX_val name{nullptr, 0};
  MDBX_val record{nullptr, 0};
  while ((rc = mdbx_cursor_get(names, &name, &record, MDBX_NEXT_NODUP)) == MDBX_SUCCESS) {
    if (name.iov_len == 0) continue;
    const std::string table(static_cast<const char*>(name.iov_base), name.iov_len);
    MDBX_dbi dbi = 0;
    int tableRc = mdbx_dbi_open(raw, table.c_str(), MDBX_DB_ACCEDE, &dbi);
    if (tableRc != MDBX_SUCCESS) {
      // A name in the catalogue that is not a table is none of ours.
      if (found(tableRc, table)) return scan;
      continue;
    }
    MDBX_cursor* pairs = nullptr;
    if (mdbx_cursor_open(raw, dbi, &pairs) != MDBX_SUCCESS) continue;
    std::unique_ptr<MDBX_cursor, decltype(&mdbx_cursor_close)> pairsGuard(pairs, &mdbx_cursor_close);
    // The pairs are only counted: stepping over them makes the engine visit the table's pages,
    // where damage shows.
    MDBX_val key{nullptr, 0};
    MDBX_val data{nullptr, 0};
    while ((tableRc = mdbx_cursor_get(pairs, &key, &data, MDBX_NEXT)) == MDBX_SUCCESS) ++scan.pairs;
    if (tableRc != MDBX_NOTFOUND && found(tableRc, table)) return scan;
  }
  if (rc != MDBX_NOTFOUND) {
    found(rc, std::string());
    return scan;
  }
  // Reached only when the catalogue ended with MDBX_NOTFOUND and no corruption was found.
  scan.complete = true;
  return scan;
}

}  // namespace zebsdk
