// check: a store (a database folder, or any data file) read to the end of
// every table through the engine, read-only, in a child process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zebcfg {

struct TableCheck {
  std::string name;
  uint64_t pairs = 0;  // pairs read before the end or the damage
  int code = 0;        // 0 read to the end, else the engine's code
};

struct StoreCheck {
  std::string target;  // the folder or file checked
  bool opened = false;
  int openCode = 0;
  std::string openError;
  uint32_t pageSize = 0;
  std::vector<TableCheck> tables;
  int damageCode = 0;       // the first damage found, 0 when none
  std::string damageWhere;  // where it was found
  int crashSignal = 0;      // the engine ended the reading child
  std::string failure;      // the check could not run at all

  bool whole() const { return failure.empty() && opened && damageCode == 0 && crashSignal == 0; }
  uint64_t pairs() const;
  // One line: why the store is not whole (empty when it is).
  std::string problem() const;
};

// folderOrFile: a database folder (read beside any process that has it
// open), or with isFile a data file (read through a private copy).
StoreCheck checkStore(const std::string& folderOrFile, bool isFile);
// The page size of the store in folder, 0 when it has none or cannot be read.
uint32_t storePageSize(const std::string& folder);

}  // namespace zebcfg
