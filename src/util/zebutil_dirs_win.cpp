// zebutil's temporary folder and host process name on Windows.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "util/wide_path.h"
#include "util/zebutil.h"

namespace zebutil {
namespace {

constexpr DWORD kPathUnits = MAX_PATH;  // 260

std::string computeTempDir() {
  wchar_t folder[kPathUnits] = {};
  const DWORD length = GetTempPathW(kPathUnits, folder);
  // Above the buffer: the answer is the size it would need, nothing copied.
  if (length == 0 || length > kPathUnits) return std::string();
  // One trailing separator goes, except the one of a drive's root: "C:"
  // alone would name the current folder of drive C.
  DWORD end = length;
  if (folder[end - 1] == L'\\' && !(end == 3 && folder[1] == L':')) --end;
  folder[end] = L'\0';
  std::string result = Utf8Text(folder).str();
  return result;
}

struct ProcessNames {
  std::string name;    // file name without extension; "" when none applies
  std::string report;  // what reports carry
};

// The executable's path in the ANSI code page, cut by its last backslash and
// its last dot.
ProcessNames computeProcessNames() {
  ProcessNames names;
  char path[kPathUnits] = {};
  const DWORD length = GetModuleFileNameA(nullptr, path, kPathUnits);
  if (length == 0) return names;
  const std::string full(path, length < kPathUnits ? length : kPathUnits - 1);
  const size_t slash = full.rfind('\\');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = full.rfind('.');
  if (dot == std::string::npos) {
    // No extension at all: the name matches no program of the suite, but
    // reports still say which program it was.
    names.report = full.substr(start);
    return names;
  }
  // A dot before the name's start belongs to a folder: no name.
  if (dot >= start) names.name = full.substr(start, dot - start);
  names.report = names.name;
  return names;
}

const ProcessNames& processNames() {
  // Never destroyed: a host's static objects may ask at exit.
  static const ProcessNames* const names = new ProcessNames(computeProcessNames());
  return *names;
}

}  // namespace

const std::string& getTempDir() {
  // Never destroyed: a host's static store takes its final backup at exit.
  static const std::string* const dir = new std::string(computeTempDir());
  return *dir;
}

std::string getProcessName() {
  return processNames().name;
}

std::string getReportProcessName() {
  return processNames().report;
}

}  // namespace zebutil
