// Read-only access to a data file through the storage engine itself, beside
// (never through) the SDK: for checking a store without its opening
// sequence, for reading backups, and for a store in a folder this user may
// not write. Everything is read in one read transaction, so a listing sees
// one consistent state.
//
// Never used while the SDK has a store open in this process: two copies of
// the engine in one process would share the kernel's per-process file locks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct MDBX_env;
struct MDBX_txn;

namespace zebcfg {

class EngineStore {
 public:
  EngineStore() = default;
  ~EngineStore();
  EngineStore(const EngineStore&) = delete;
  EngineStore& operator=(const EngineStore&) = delete;

  // Opens the database folder (holding mdbx.dat) read-only, alongside any
  // process that has it open (the engine needs to write its lock file for
  // that). False with *code (an engine or system code) and *error.
  bool openFolder(const std::string& folder, int* code, std::string* error);
  // Opens a data file read-only through a private copy of it, so that the
  // engine never writes beside the original (a lock file, reader slots).
  bool openFile(const std::string& file, int* code, std::string* error);

  // The store's page size, which sets its key and value limits.
  uint32_t pageSize() const;

  // The names of the main table: the sub-databases (and any plain pair
  // planted there, which opening it as a table tells apart).
  int tableNames(std::vector<std::string>* names);
  // Reads a table to its end in the store's order. A table that does not
  // exist gives the engine's not-found code; a plain pair of the main table
  // its incompatible code.
  int walk(const std::string& table, const std::function<void(std::string_view, std::string_view)>& visit);
  int get(const std::string& table, const std::string& key, std::string* value);
  // A new read transaction: the engine ends one at the first damaged page.
  int restart();
  // Reads the engine's own list of free pages to its end.
  int walkFreeList(uint64_t* records);

 private:
  int open(const std::string& folder, int* code, std::string* error);

  MDBX_env* env_ = nullptr;
  MDBX_txn* txn_ = nullptr;
  std::string copyFolder_;  // the private copy's folder, removed at the end
};

// The engine's limits for a store of that page size (0: the default one).
int64_t engineMaxKeySize(uint32_t pageSize);
int64_t engineMaxValueSize(uint32_t pageSize);
// The engine's own name for a code, or empty when it has none.
std::string engineCodeName(int code);

}  // namespace zebcfg
