#include "salvage.h"

#include <mdbx.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "storage/engine_files.h"
#include "storage/engine_handles.h"
#include "storage/table_limits.h"
#include "system.h"

namespace zebcheck {
namespace {

std::string dataFileIn(const std::string& folder) {
  return folder + "/" + zebsdk::kEngineDataFile;
}

struct Pair {
  std::string key, value;
};

MDBX_val valOf(const std::string& s) {
  return MDBX_val{const_cast<char*>(s.data()), s.size()};
}

// One table as the damaged file gave it: the pairs from its start up to the
// first one that could not be read, and from its end back to the last one
// that could. What lies between them is the gap a backup fills.
struct TableRead {
  std::string name;  // "" for the main table's own pairs
  unsigned flags = 0;
  std::vector<Pair> head, tail;
  bool complete = false;
  bool opened = false;
  int openError = MDBX_SUCCESS;  // why the table did not open
  std::string stopped;           // why each walk ended early
};

using Env = zebsdk::EngineEnv;
using Txn = zebsdk::EngineTxn;

MDBX_dbi mainTable(MDBX_txn* txn) {
  MDBX_dbi dbi = 0;
  mdbx_dbi_open(txn, nullptr, MDBX_DB_ACCEDE, &dbi);
  return dbi;
}

// Before (negative), at or after (positive) a pair, in the table's order.
int order(MDBX_txn* txn, MDBX_dbi dbi, unsigned flags, const std::string& key, const std::string& value,
          const Pair& than) {
  MDBX_val a = valOf(key), b = valOf(than.key);
  const int byKey = mdbx_cmp(txn, dbi, &a, &b);
  if (byKey != 0 || (flags & MDBX_DUPSORT) == 0) return byKey;
  MDBX_val x = valOf(value), y = valOf(than.value);
  return mdbx_dcmp(txn, dbi, &x, &y);
}

// Reads table `name` (null: the main table) with a cursor from one end, in
// a read transaction of its own (an error ends the transaction it happens
// in), until the engine reports the end or an error, or a read faults.
// Backwards, stops at the pair the forward walk reached. Gives whether the
// end was reached; false also when the table cannot be opened.
bool walk(MDBX_env* env, const std::string* name, TableRead* t, bool forward) {
  Txn txn;
  if (const int rc = mdbx_txn_begin(env, nullptr, MDBX_TXN_RDONLY, txn.out()); rc != MDBX_SUCCESS) {
    t->stopped += std::string(t->stopped.empty() ? "" : ", ") + "no read: " + mdbx_strerror(rc);
    return false;
  }
  MDBX_dbi dbi = 0;
  if (name != nullptr && name->find('\0') != std::string::npos) return false;
  t->openError = mdbx_dbi_open(txn.get(), name ? name->c_str() : nullptr, MDBX_DB_ACCEDE, &dbi);
  if (t->openError != MDBX_SUCCESS) {
    t->stopped += std::string(t->stopped.empty() ? "" : ", ") + "not opened: " + mdbx_strerror(t->openError);
    return false;
  }
  t->opened = true;
  mdbx_dbi_flags(txn.get(), dbi, &t->flags);
  MDBX_cursor* cursor = nullptr;
  if (mdbx_cursor_open(txn.get(), dbi, &cursor) != MDBX_SUCCESS) return false;
  // A page of the damaged file can end a read with a fault (a length field
  // pointing past the map) or the engine's assertion. Such a read ends this
  // walk, never the salvage: what was read stays.
  struct Walk {
    MDBX_txn* txn;
    MDBX_dbi dbi;
    MDBX_cursor* cursor;
    TableRead* t;
    std::vector<Pair>* into;
    bool forward;
    bool reachedEnd;
  } w{txn.get(), dbi, cursor, t, forward ? &t->head : &t->tail, forward, false};
  const bool ran = sys::runGuarded(
      [](void* context) {
        Walk& walk = *static_cast<Walk*>(context);
        MDBX_cursor_op op = walk.forward ? MDBX_FIRST : MDBX_LAST;
        for (;;) {
          MDBX_val k, v;
          const int rc = mdbx_cursor_get(walk.cursor, &k, &v, op);
          op = walk.forward ? MDBX_NEXT : MDBX_PREV;
          if (rc == MDBX_NOTFOUND) {
            walk.reachedEnd = true;
            break;
          }
          if (rc != MDBX_SUCCESS) {
            walk.t->stopped += std::string(walk.t->stopped.empty() ? "" : ", ") + mdbx_strerror(rc);
            break;
          }
          Pair p{std::string(static_cast<const char*>(k.iov_base), k.iov_len),
                 std::string(static_cast<const char*>(v.iov_base), v.iov_len)};
          if (!walk.forward && !walk.t->head.empty() &&
              order(walk.txn, walk.dbi, walk.t->flags, p.key, p.value, walk.t->head.back()) <= 0) {
            walk.reachedEnd = true;
            break;
          }
          walk.into->push_back(std::move(p));
        }
      },
      &w);
  const bool reachedEnd = ran && w.reachedEnd;
  if (ran) {
    mdbx_cursor_close(cursor);
  } else {
    // The cursor is left as the fault left it: this process ends soon.
    t->stopped += std::string(t->stopped.empty() ? "" : ", ") + "a read faulted";
  }
  if (!forward) std::reverse(t->tail.begin(), t->tail.end());
  return reachedEnd;
}

void readTable(MDBX_env* env, const std::string* name, TableRead* t) {
  if (walk(env, name, t, true)) {
    t->complete = true;
    return;
  }
  if (!t->opened) return;
  // The backward walk stops where the forward one ended: reaching that is
  // reading the table whole.
  if (walk(env, name, t, false)) t->complete = true;
}

// Whether a pair falls in the gap of t (after its head, before its tail).
// With the newest commit perhaps unread (allCommits false), every pair
// counts: the backup may hold writes of the lost commits, and a salvaged
// pair is never replaced by the backup's.
bool inGap(MDBX_txn* txn, MDBX_dbi dbi, const TableRead& t, const std::string& key, const std::string& value,
           bool allCommits = true) {
  if (!allCommits) return true;
  if (t.complete) return false;
  if (!t.head.empty() && order(txn, dbi, t.flags, key, value, t.head.back()) <= 0) return false;
  if (!t.tail.empty() && order(txn, dbi, t.flags, key, value, t.tail.front()) >= 0) return false;
  return true;
}

// The damaged copy read through meta page `meta`: every table it lists.
bool readDamaged(const std::string& folder, unsigned meta, std::vector<TableRead>* tables, uint64_t* txnid) {
  Env env;
  if (env.create() != MDBX_SUCCESS ||
      mdbx_env_set_option(env.get(), MDBX_opt_max_db, zebsdk::kPrivateTableHandles) != MDBX_SUCCESS)
    return false;
  const std::string narrow = sys::enginePath(folder);
  if (narrow.empty() || mdbx_env_open_for_recovery(env.get(), narrow.c_str(), meta, false) != MDBX_SUCCESS)
    return false;
  {
    Txn txn;
    if (mdbx_txn_begin(env.get(), nullptr, MDBX_TXN_RDONLY, txn.out()) != MDBX_SUCCESS) return false;
    *txnid = mdbx_txn_id(txn.get());
  }
  // Slot 0: every record of the main table (table records and plain pairs),
  // whose gap bounds what the damaged file no longer lists.
  TableRead main;
  readTable(env.get(), nullptr, &main);
  TableRead plain;
  plain.name = std::string("\0plain", 6);
  plain.opened = true;
  plain.complete = true;  // its gap is the main table's
  std::vector<TableRead> named;
  auto sort = [&](const std::vector<Pair>& pairs, std::vector<Pair>* plainPart) {
    for (const Pair& p : pairs) {
      // The engine tells a plain pair from a table's record.
      TableRead t;
      t.name = p.key;
      readTable(env.get(), &t.name, &t);
      if (t.openError == MDBX_INCOMPATIBLE || p.key.find('\0') != std::string::npos) {
        plainPart->push_back(p);
        continue;
      }
      named.push_back(std::move(t));
    }
  };
  sort(main.head, &plain.head);
  sort(main.tail, &plain.tail);
  tables->clear();
  tables->push_back(std::move(main));
  for (TableRead& t : named) tables->push_back(std::move(t));
  tables->push_back(std::move(plain));
  return true;
}

}  // namespace

SalvageResult salvage(const std::string& damagedFolder, const std::string& backupFolder,
                      const std::string& outFolder, const std::string& work) {
  SalvageResult r;
  const std::string from = work + "/damaged";
  sys::makeFolder(from);
  if (!sys::copyFile(dataFileIn(damagedFolder), dataFileIn(from), &r.problem)) return r;

  // The newest meta page the engine opens through, and its reading.
  std::vector<TableRead> tables;
  uint64_t best = 0, oldest = 0;
  bool any = false;
  unsigned opened = 0;
  for (unsigned meta = 0; meta < 3; ++meta) {
    std::vector<TableRead> read;
    uint64_t txnid = 0;
    if (!readDamaged(from, meta, &read, &txnid)) continue;
    ++opened;
    if (opened == 1 || txnid < oldest) oldest = txnid;
    if (!any || txnid > best) {
      any = true;
      best = txnid;
      tables = std::move(read);
      r.meta = meta;
    }
  }
  if (!any) {
    r.problem = "no meta page of the damaged file opens";
    return r;
  }
  TableRead& mainBounds = tables.front();
  // The engine writes each commit into the meta page of the oldest: with one
  // page unreadable, the newest commit is known reached only when the two
  // others are two commits apart (the lost one lay between them).
  const bool allCommits = opened == 3 || (opened == 2 && best - oldest == 2);
  if (!allCommits) r.details += "a meta page is unreadable: the newest commit may be lost\n";
  r.complete =
      allCommits && std::all_of(tables.begin(), tables.end(), [](const TableRead& t) { return t.complete; });

  // The backup's pairs for every gap.
  std::vector<std::pair<std::string, std::vector<Pair>>> fills;  // table name, pairs
  std::vector<std::pair<std::string, unsigned>> backupTables;    // tables only the backup listed
  if (!r.complete && !backupFolder.empty()) {
    const std::string bak = work + "/backup";
    sys::makeFolder(bak);
    std::string why;
    Env env;
    Txn txn;
    if (sys::copyFile(dataFileIn(backupFolder), dataFileIn(bak), &why) && env.create() == MDBX_SUCCESS &&
        mdbx_env_set_option(env.get(), MDBX_opt_max_db, zebsdk::kPrivateTableHandles) == MDBX_SUCCESS &&
        mdbx_env_open(env.get(), sys::enginePath(bak).c_str(), MDBX_RDONLY | MDBX_EXCLUSIVE, 0600) ==
            MDBX_SUCCESS &&
        mdbx_txn_begin(env.get(), nullptr, MDBX_TXN_RDONLY, txn.out()) == MDBX_SUCCESS) {
      MDBX_cursor* cursor = nullptr;
      std::vector<Pair> mainPairs;
      if (mdbx_cursor_open(txn.get(), mainTable(txn.get()), &cursor) == MDBX_SUCCESS) {
        MDBX_val k, v;
        for (int rc = mdbx_cursor_get(cursor, &k, &v, MDBX_FIRST); rc == MDBX_SUCCESS;
             rc = mdbx_cursor_get(cursor, &k, &v, MDBX_NEXT))
          mainPairs.push_back({std::string(static_cast<const char*>(k.iov_base), k.iov_len),
                               std::string(static_cast<const char*>(v.iov_base), v.iov_len)});
        mdbx_cursor_close(cursor);
      }
      auto named = [&](const std::string& name) -> TableRead* {
        for (size_t i = 1; i < tables.size(); ++i)
          if (tables[i].name == name) return &tables[i];
        return nullptr;
      };
      std::vector<Pair> plainFill;
      for (const Pair& p : mainPairs) {
        MDBX_dbi dbi = 0;
        const int rc = p.key.find('\0') == std::string::npos
                           ? mdbx_dbi_open(txn.get(), p.key.c_str(), MDBX_DB_ACCEDE, &dbi)
                           : MDBX_INCOMPATIBLE;
        const bool unlisted = inGap(txn.get(), mainTable(txn.get()), mainBounds, p.key, p.value, allCommits);
        if (rc == MDBX_INCOMPATIBLE) {
          if (unlisted) plainFill.push_back(p);
          continue;
        }
        if (rc != MDBX_SUCCESS) continue;
        TableRead* t = named(p.key);
        if (t == nullptr && !unlisted) continue;  // a table the damaged file no longer has
        TableRead whole;
        if (t == nullptr || !t->opened) {
          unsigned flags = 0;
          mdbx_dbi_flags(txn.get(), dbi, &flags);
          backupTables.emplace_back(p.key, flags);
          t = &whole;  // nothing read: the whole table is the gap
        }
        std::vector<Pair> fill;
        MDBX_cursor* c = nullptr;
        if (mdbx_cursor_open(txn.get(), dbi, &c) != MDBX_SUCCESS) continue;
        MDBX_val k, v;
        for (int got = mdbx_cursor_get(c, &k, &v, MDBX_FIRST); got == MDBX_SUCCESS;
             got = mdbx_cursor_get(c, &k, &v, MDBX_NEXT)) {
          std::string key(static_cast<const char*>(k.iov_base), k.iov_len);
          std::string value(static_cast<const char*>(v.iov_base), v.iov_len);
          if (inGap(txn.get(), dbi, *t, key, value, allCommits))
            fill.push_back({std::move(key), std::move(value)});
        }
        mdbx_cursor_close(c);
        fills.emplace_back(p.key, std::move(fill));
      }
      fills.emplace_back(std::string(), std::move(plainFill));
    } else {
      r.details += "backup " + backupFolder + " could not be read" + (why.empty() ? "" : ": " + why) + "\n";
    }
  }

  // The new store, from the damaged file's page size and the pairs above.
  Env out;
  if (out.create() != MDBX_SUCCESS ||
      mdbx_env_set_option(out.get(), MDBX_opt_max_db, zebsdk::kPrivateTableHandles) != MDBX_SUCCESS ||
      mdbx_env_open(out.get(), sys::enginePath(outFolder).c_str(), MDBX_EXCLUSIVE | MDBX_NOMETASYNC, 0600) !=
          MDBX_SUCCESS) {
    r.problem = "the new store cannot be created in " + outFolder;
    return r;
  }
  Txn write;
  if (mdbx_txn_begin(out.get(), nullptr, MDBX_TXN_READWRITE, write.out()) != MDBX_SUCCESS) {
    r.problem = "the new store takes no write";
    return r;
  }
  // The backup's pairs (fill) never replace a salvaged one.
  auto put = [&](const std::string& name, unsigned flags, const std::vector<Pair>& pairs, uint64_t* count,
                 bool fill) {
    MDBX_dbi dbi = 0;
    const unsigned kept = flags & static_cast<unsigned>(MDBX_REVERSEKEY | MDBX_DUPSORT | MDBX_INTEGERKEY |
                                                        MDBX_DUPFIXED | MDBX_INTEGERDUP | MDBX_REVERSEDUP);
    int rc = mdbx_dbi_open(write.get(), name.empty() ? nullptr : name.c_str(),
                           static_cast<MDBX_db_flags_t>(name.empty() ? 0 : kept | MDBX_CREATE), &dbi);
    SalvageResult::TableCount& counted = r.tables[name];
    for (const Pair& p : pairs) {
      if (rc != MDBX_SUCCESS) break;
      MDBX_val k = valOf(p.key), v = valOf(p.value);
      const bool dups = (flags & MDBX_DUPSORT) != 0;
      rc =
          mdbx_put(write.get(), dbi, &k, &v, fill ? (dups ? MDBX_NODUPDATA : MDBX_NOOVERWRITE) : MDBX_UPSERT);
      if (rc == MDBX_SUCCESS) {
        ++*count;
        ++(fill ? counted.fromBackup : counted.fromDamaged);
      } else if (fill && rc == MDBX_KEYEXIST) {
        rc = MDBX_SUCCESS;
      }
    }
    return rc;
  };
  int rc = MDBX_SUCCESS;
  for (size_t i = 1; i < tables.size() && rc == MDBX_SUCCESS; ++i) {
    const TableRead& t = tables[i];
    const bool plain = t.name.size() == 6 && t.name[0] == '\0';
    const std::string name = plain ? std::string() : t.name;
    if (!plain && !t.opened) {  // its record is there, its table not: the backup's serves
      r.tables[name].readWhole = false;
      continue;
    }
    rc = put(name, t.flags, t.head, &r.fromDamaged, false);
    if (rc == MDBX_SUCCESS) rc = put(name, t.flags, t.tail, &r.fromDamaged, false);
    if (!t.complete) r.tables[name].readWhole = false;
    if (!t.complete)
      r.details += "table \"" + name + "\": " + std::to_string(t.head.size() + t.tail.size()) +
                   " pairs read, a stretch between them unreadable (" + t.stopped + ")\n";
  }
  if (!mainBounds.complete) r.details += "the list of tables is only partly readable\n";
  for (size_t i = 1; i < tables.size(); ++i)
    if (!tables[i].opened && !(tables[i].name.size() == 6 && tables[i].name[0] == '\0'))
      r.details += "table \"" + tables[i].name + "\": unreadable\n";
  for (const auto& [name, fill] : fills) {
    if (rc != MDBX_SUCCESS) break;
    unsigned flags = 0;
    for (const TableRead& t : tables)
      if (t.name == name) flags = t.flags;
    for (const auto& [only, f] : backupTables)
      if (only == name) flags = f;
    rc = put(name, flags, fill, &r.fromBackup, true);
  }
  for (const auto& [only, flags] : backupTables) r.tables[only].readWhole = false;
  if (!allCommits)
    for (auto& [name, counted] : r.tables) counted.readWhole = false;
  if (rc == MDBX_SUCCESS) rc = write.commit();
  if (rc != MDBX_SUCCESS) {
    r.problem = std::string("the new store's write failed: ") + mdbx_strerror(rc);
    return r;
  }
  r.written = true;
  return r;
}

}  // namespace zebcheck
