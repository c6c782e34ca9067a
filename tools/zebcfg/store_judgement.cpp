#include "store_judgement.h"

#include "file_calls.h"
#include "file_util.h"
#include "storage/engine_files.h"

namespace zebcfg {

std::string Judgement::problem() const {
  std::string text;
  if (!verdict.whole() && !verdict.missing()) text = "damaged: " + verdict.reason;
  if (!scan.whole()) text += (text.empty() ? "" : "; read through the engine: ") + scan.problem();
  return text;
}

Judgement judgeFolder(const std::string& folder) {
  if (!mayShareStore(folder)) {
    std::string error;
    const auto copy = CheckedCopy::of(folder + "/" + zebsdk::kEngineDataFile, &error);
    if (copy) return copy->judgement();
    Judgement j;
    j.verdict.result = HelperVerdict::Result::Damaged;
    j.verdict.reason = error;
    j.scan.failure = error;
    return j;
  }
  Judgement j;
  j.verdict = checkWithHelper(folder);
  j.scan = checkStore(folder, false);
  return j;
}

std::unique_ptr<CheckedCopy> CheckedCopy::of(const std::string& file, std::string* error) {
  std::unique_ptr<CheckedCopy> copy(new CheckedCopy());
  copy->folder_ = makePrivateTempFolder("copy", error);
  if (copy->folder_.empty()) return nullptr;
  int code = 0;
  if (!copyToNewFile(file, copy->file(), false, &code, error)) return nullptr;
  copy->judgement_.verdict = checkWithHelper(copy->folder_);
  copy->judgement_.scan = checkStore(copy->folder_, false);
  copy->judgement_.scan.target = file;
  return copy;
}

CheckedCopy::~CheckedCopy() {
  if (!folder_.empty()) removeTree(folder_);
}

std::string CheckedCopy::file() const {
  return folder_ + "/" + zebsdk::kEngineDataFile;
}

}  // namespace zebcfg
