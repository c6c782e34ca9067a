// A store judged for the repair commands: the checking helper's verdict
// (meta pages and every page) and zebcfg's own reading of every table in a
// child process (what each table holds, and where a read stops). Whole only
// when the helper finds it whole and every table reads to its end; when the
// helper is missing, zebcfg's reading alone decides and the judgement says
// so.
#pragma once

#include <memory>
#include <string>

#include "check_helper.h"
#include "store_check.h"

namespace zebcfg {

struct Judgement {
  HelperVerdict verdict;
  StoreCheck scan;
  bool whole() const { return (verdict.whole() || verdict.missing()) && scan.whole(); }
  bool byScanOnly() const { return verdict.missing(); }
  // Why not whole: the helper's reason, then the reading's ("" when whole).
  std::string problem() const;
};

// The store in folder, read beside any process that has it open; a store
// this user may not share (the engine's lock file not writable) is judged
// through a private copy.
Judgement judgeFolder(const std::string& folder);

// A data file copied into a private folder of its own and judged there:
// what a restore or salvage then uses is exactly the copy that was judged
// (a backup can change after its check). The folder goes with the object.
class CheckedCopy {
 public:
  // error: why no copy could be made (the judgement then holds nothing).
  static std::unique_ptr<CheckedCopy> of(const std::string& file, std::string* error);
  ~CheckedCopy();
  CheckedCopy(const CheckedCopy&) = delete;
  CheckedCopy& operator=(const CheckedCopy&) = delete;

  const std::string& folder() const { return folder_; }
  std::string file() const;
  const Judgement& judgement() const { return judgement_; }

 private:
  CheckedCopy() = default;
  std::string folder_;
  Judgement judgement_;
};

}  // namespace zebcfg
