// The host process name and the suite program kinds, as programs started
// under the suite's file names see them: this executable copied under each
// name, run as a child that reports what it found.
#include <windows.h>

#include <string>
#include <vector>

#include "check.h"
#include "env/zeb_env.h"
#include "util/zebutil.h"
#include "win_helpers.h"

namespace {

int reportNames(const std::vector<std::string>&) {
  using zebsdk::ZEBEnv;
  std::string line = zebutil::getProcessName() + "|" + zebutil::getReportProcessName() + "|";
  line += ZEBEnv::isOfficeProcess() ? '1' : '0';
  line += ZEBEnv::isAppProcess() ? '1' : '0';
  line += ZEBEnv::isCloudProcess() ? '1' : '0';
  line += ZEBEnv::isSuiteProcess() ? '1' : '0';
  zebwin::tellParent(line);
  return 0;
}

const bool kChildSet = (zebwin::setChildHandler(&reportNames), true);

struct Row {
  const char* file;    // relative to the case's folder
  const char* name;    // getProcessName
  const char* report;  // getReportProcessName
  const char* kinds;   // office, app, cloud, suite
};

std::string seenBy(const std::string& exe) {
  zebwin::Child child(exe, {});
  if (!child.started()) return "<not started>";
  std::string line = child.readLine();
  const int code = child.wait();
  return code == 0 ? line : "<exit " + std::to_string(code) + ">";
}

bool copySelf(const std::string& to) {
  const size_t slash = to.rfind('\\');
  CreateDirectoryW(zebwin::toWide(to.substr(0, slash)).c_str(), nullptr);
  return CopyFileW(zebwin::toWide(zebwin::selfExe()).c_str(), zebwin::toWide(to).c_str(), TRUE) != 0;
}

ZW_CASE(names_and_kinds_by_executable_name) {
  (void)kChildSet;
  // The folder's name is Cyrillic and CJK, which the ANSI code page may not
  // hold: the name is cut after the last backslash all the same.
  zebwin::TempDir dir;
  const Row rows[] = {
      {"tessaro.exe", "tessaro", "tessaro", "0101"},
      {"TESSARO.EXE", "TESSARO", "TESSARO", "0000"},
      {"prezzo.exe", "prezzo", "prezzo", "0101"},
      {"tabulo.exe", "tabulo", "tabulo", "0101"},
      {"leafer.exe", "leafer", "leafer", "0101"},
      {"tessarooffice.exe", "tessarooffice", "tessarooffice", "1001"},
      {"tessarocloudsvr.exe", "tessarocloudsvr", "tessarocloudsvr", "0011"},
      {"cirrel.exe", "cirrel", "cirrel", "0011"},
      {"tessaro.old.exe", "tessaro.old", "tessaro.old", "0000"},
      {"notepad.exe", "notepad", "notepad", "0000"},
      // The only dot belongs to a folder: no name at all.
      {"tools.d\\runner", "", "", "0000"},
  };
  unsigned index = 0;
  for (const Row& row : rows) {
    // A folder per row: the file system may ignore case (TESSARO.EXE).
    const std::string folder = dir.join(std::to_string(index++));
    ZW_REQUIRE(CreateDirectoryW(zebwin::toWide(folder).c_str(), nullptr));
    const std::string exe = folder + "\\" + row.file;
    ZW_REQUIRE(copySelf(exe));
    const std::string expected = std::string(row.name) + "|" + row.report + "|" + row.kinds;
    ZW_CHECK_EQ(seenBy(exe), expected);
  }
}

ZW_CASE(path_without_any_dot_reports_the_file_name) {
  zebwin::TempDir dir;
  const std::string exe = dir.join("tessaro");
  if (exe.find('.') != std::string::npos) {
    std::printf("  (the temporary folder's path holds a dot; nothing to show)\n");
    return;
  }
  ZW_REQUIRE(copySelf(exe));
  // No extension: a name that matches no list, while reports still say
  // which program it was.
  ZW_CHECK_EQ(seenBy(exe), std::string("|tessaro|0000"));
}

}  // namespace
