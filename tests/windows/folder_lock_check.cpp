// The recovery lock of a folder, the in-use probe of a database folder and
// the no-replace move on Windows, on a path beyond Latin characters.
#include <windows.h>

#include <string>

#include "check.h"
#include "storage/engine_folder.h"
#include "util/folder_lock.h"
#include "util/place_file.h"
#include "util/zebutil.h"
#include "win_helpers.h"

namespace {

using zebutil::FolderLock;
using zebwin::TempDir;

// Checks three guards around a database folder: the shared or exclusive FolderLock, the isDbInUse
// probe and placeFile, which moves a file only onto a free name. Separate lock objects in one
// process stand in for competing users, and plain open handles stand in for a running engine.
// Steps build on each other within a case, so their order matters.
const std::string kFolder = u8"\u0431\u0430\u0437\u0430 \u6570\u636e";  // "database" in Russian and Chinese

// The path comes back without a trailing separator, so cases can append either a separator or a
// suffix such as ".recovery.lock".
std::string makeFolder(const TempDir& dir) {
  const std::string folder = dir.join(kFolder);
  CreateDirectoryW(zebwin::toWide(folder).c_str(), nullptr);
  return folder;
}

ZW_CASE(lock_lives_beside_the_folder_and_excludes_a_recovery) {
  // The trailing separator is dropped before the suffix is added; otherwise the lock file would
  // land inside the folder.
  ZW_CHECK_EQ(FolderLock::lockPathFor("C:\\a\\db\\"), std::string("C:\\a\\db.recovery.lock"));
  ZW_CHECK_EQ(FolderLock::lockPathFor("C:/a/db/"), std::string("C:\\a\\db.recovery.lock"));
  ZW_CHECK_EQ(FolderLock::lockPathFor(""), std::string());
  TempDir dir;
  const std::string folder = makeFolder(dir);
  FolderLock open1(folder.c_str());
  // Spelled with a trailing separator on purpose: both spellings have to meet at one lock file.
  FolderLock open2((folder + "\\").c_str());
  ZW_REQUIRE(open1.lock(FolderLock::Mode::Shared, 0) == FolderLock::Result::Held);
  ZW_CHECK(zebutil::isFileExist((folder + ".recovery.lock").c_str()));
  ZW_CHECK(open2.lock(FolderLock::Mode::Shared, 0) == FolderLock::Result::Held);
  FolderLock recovery(folder.c_str());
  // Shared holders admit each other but keep an exclusive request out until its wait runs out.
  ZW_CHECK(recovery.lock(FolderLock::Mode::Exclusive, 50) == FolderLock::Result::TimedOut);
  open1.unlock();
  open2.unlock();
  // Succeeds only because both shared holders have let go.
  ZW_CHECK(recovery.lock(FolderLock::Mode::Exclusive, 5000) == FolderLock::Result::Held);
  ZW_CHECK(open1.lock(FolderLock::Mode::Shared, 0) == FolderLock::Result::TimedOut);
  recovery.unlock();
  ZW_CHECK(!recovery.held());
  // An object whose earlier attempt timed out can be used again.
  ZW_CHECK(open1.lock(FolderLock::Mode::Shared, 0) == FolderLock::Result::Held);
}

ZW_CASE(in_use_only_while_a_handle_holds_an_engine_file) {
  TempDir dir;
  const std::string folder = makeFolder(dir);
  ZW_CHECK(!zebutil::isDbInUse(folder.c_str()));
  ZW_CHECK(!zebutil::isDbInUse(nullptr));
  const std::string data = folder + "\\mdbx.dat";
  ZW_REQUIRE(zebwin::writeFile(data, "data"));
  // An engine file that merely exists, with no handle open, does not count as use.
  ZW_CHECK(!zebutil::isDbInUse(folder.c_str()));
  // In the second round mdbx.dat is present but closed, so the lock file's handle alone must give
  // the answer.
  for (const char* name : {"mdbx.dat", "mdbx.lck"}) {
    const std::string file = folder + "\\" + name;
    ZW_REQUIRE(zebwin::writeFile(file, "x"));
    // The engine's own sharing: read and write, never delete.
    HANDLE held = CreateFileW(zebwin::toWide(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ZW_REQUIRE(held != INVALID_HANDLE_VALUE);
    ZW_CHECK(zebutil::isDbInUse(folder.c_str()));
    ZW_CHECK(zebutil::isDbInUse((folder + "\\").c_str()));
    // Closing comes before the last check, which expects the answer to change at once.
    CloseHandle(held);
    ZW_CHECK(!zebutil::isDbInUse(folder.c_str()));
  }
  // A folder in the data file's place is damage that a recovery mends.
  const std::string other = dir.join("other");
  ZW_REQUIRE(CreateDirectoryW(zebwin::toWide(other).c_str(), nullptr));
  ZW_REQUIRE(CreateDirectoryW(zebwin::toWide(other + "\\mdbx.dat").c_str(), nullptr));
  ZW_CHECK(!zebutil::isDbInUse(other.c_str()));
}

ZW_CASE(place_file_never_replaces) {
  TempDir dir;
  const std::string folder = makeFolder(dir);
  const std::string from = folder + "\\mdbx.dat.restore";
  const std::string to = folder + "\\mdbx.dat";
  ZW_REQUIRE(zebwin::writeFile(from, "copy"));
  ZW_CHECK(zebutil::placeFile(from.c_str(), to.c_str()));
  ZW_CHECK_EQ(zebwin::readFile(to), std::string("copy"));
  ZW_CHECK(!zebutil::isFileExist(from.c_str()));
  ZW_REQUIRE(zebwin::writeFile(from, "second"));
  // The target is now taken: the move is refused, and both files must keep their own content.
  ZW_CHECK(!zebutil::placeFile(from.c_str(), to.c_str()));
  ZW_CHECK_EQ(zebwin::readFile(to), std::string("copy"));
  ZW_CHECK_EQ(zebwin::readFile(from), std::string("second"));
  // The target name is free here, so the missing source alone causes the failure.
  ZW_CHECK(!zebutil::placeFile((folder + "\\missing").c_str(), (folder + "\\free").c_str()));
  ZW_CHECK(!zebutil::placeFile(nullptr, to.c_str()));
}

}  // namespace
