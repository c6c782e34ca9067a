// zebutil's file and folder operations on Windows, on paths whose names go
// beyond Latin characters (the folder of every case is Cyrillic and CJK).
#include <windows.h>
#include <winioctl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "check.h"
#include "storage/engine_folder.h"
#include "util/zebutil.h"
#include "util/zebutil_win.h"
#include "win_helpers.h"

namespace {

using zebwin::TempDir;

// Exercises zebutil's file and folder calls on real files. A case builds its starting state with
// zebwin helpers or direct system calls, runs the zebutil function, then looks at the disk again
// to see what changed and, just as often, what had to stay. ZW_REQUIRE guards the setup, since
// later checks mean nothing without it, while ZW_CHECK records a wrong result and goes on. Paths
// are kept as UTF-8 strings and widened with toWide only for direct system calls.
const std::string kGreek = u8"\u03b1\u03c1\u03c7\u03b5\u03af\u03bf";  // a file name in Greek
const std::string kData = "mdbx.dat";
const std::string kLock = "mdbx.lck";

// Files and folders both count as present; INVALID_FILE_ATTRIBUTES is the one answer taken as
// absent.
bool exists(const std::string& path) {
  return zebwin::attributesOf(path) != INVALID_FILE_ATTRIBUTES;
}

ZW_CASE(existence_by_kind_and_attributes) {
  TempDir dir;
  struct Row {
    const char* what;
    DWORD attributes;  // 0: no file made, ~0u: a directory
    bool file;
    bool folder;
  };
  const Row rows[] = {
      {"plain", FILE_ATTRIBUTE_NORMAL, true, false},
      {"hidden-readonly-system", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM,
       true, false},
      {"archive", FILE_ATTRIBUTE_ARCHIVE, true, false},
      {"folder", ~0u, false, true},
      {"missing", 0, false, false},
  };
  for (const Row& row : rows) {
    const std::string path = dir.join(kGreek + "-" + row.what);
    // The folder marker has to be tested first: ~0u is also non-zero, so the branch below would
    // otherwise make a plain file for it.
    if (row.attributes == ~0u) {
      ZW_REQUIRE(CreateDirectoryW(zebwin::toWide(path).c_str(), nullptr));
    } else if (row.attributes != 0) {
      ZW_REQUIRE(zebwin::writeFile(path, "x"));
      // Attributes go on after the content is written, because a read-only file could no longer be
      // opened for writing.
      ZW_REQUIRE(SetFileAttributesW(zebwin::toWide(path).c_str(), row.attributes));
    }
    // Both questions are asked of every row, so a folder must fail the file test and a file the
    // folder test; hidden, read-only and system bits must not change either answer.
    ZW_CHECK_EQ(zebutil::isFileExist(path.c_str()), row.file);
    ZW_CHECK_EQ(zebutil::isDirExist(path.c_str()), row.folder);
  }
  ZW_CHECK(!zebutil::isFileExist(nullptr));
  ZW_CHECK(!zebutil::isDirExist(nullptr));
  // A stray byte is no path: refused, not turned into a replacement
  // character that might name some other file.
  ZW_CHECK(!zebutil::isDirExist((dir.path() + "\xff").c_str()));
}

ZW_CASE(mkpath_creates_missing_parents_only) {
  TempDir dir;
  const std::string top = dir.join(u8"\u0443\u0440\u043e\u0432\u0435\u043d\u044c");
  const std::string deep = top + "\\y\\" + kGreek;
  // None of the three levels exists yet, so this one call has to make the top folder, "y" and the
  // Greek leaf in turn.
  ZW_CHECK(zebutil::mkpath(deep.c_str()));
  ZW_CHECK(zebutil::isDirExist(top.c_str()));
  ZW_CHECK(zebutil::isDirExist(deep.c_str()));
  // Nothing to create: false, and nothing changes.
  ZW_CHECK(!zebutil::mkpath(deep.c_str()));
  ZW_CHECK(zebutil::isDirExist(deep.c_str()));
  const std::string file = dir.join("file");
  ZW_REQUIRE(zebwin::writeFile(file, "x"));
  // A file already holding the name is refused and, as the next check shows, stays a file.
  ZW_CHECK(!zebutil::mkpath(file.c_str()));
  ZW_CHECK(zebutil::isFileExist(file.c_str()));
  ZW_CHECK(!zebutil::mkpath("relative\\folder"));
  // The refusal must come before any work: creating parents first would leave "relative" in the
  // current folder.
  ZW_CHECK(!zebutil::isDirExist("relative"));
  ZW_CHECK(!zebutil::mkpath(nullptr));
}

ZW_CASE(delete_and_move_never_replace) {
  TempDir dir;
  const std::string a = dir.join(kGreek + "-a");
  const std::string b = dir.join(kGreek + "-b");
  const std::string c = dir.join(kGreek + "-c");
  ZW_REQUIRE(zebwin::writeFile(a, "first"));
  ZW_REQUIRE(zebwin::writeFile(b, "second"));
  // Onto an existing target: refused, both files kept as they were.
  ZW_CHECK(!zebutil::moveFile(a.c_str(), b.c_str()));
  ZW_CHECK_EQ(zebwin::readFile(a), std::string("first"));
  ZW_CHECK_EQ(zebwin::readFile(b), std::string("second"));
  ZW_CHECK(zebutil::moveFile(a.c_str(), c.c_str()));
  ZW_CHECK(!exists(a));
  ZW_CHECK_EQ(zebwin::readFile(c), std::string("first"));
  // The source went to c above, so this move has nothing to take and must not leave an empty d
  // behind.
  ZW_CHECK(!zebutil::moveFile(a.c_str(), dir.join("d").c_str()));
  ZW_CHECK(!exists(dir.join("d")));

  ZW_CHECK(zebutil::deleteFile(c.c_str()));
  ZW_CHECK(!exists(c));
  // Deleting a file that is already gone counts as a failure, not as done.
  ZW_CHECK(!zebutil::deleteFile(c.c_str()));
  // A folder is not a file to this call, so it is refused and the folder stays.
  ZW_CHECK(!zebutil::deleteFile(dir.path().c_str()));
  ZW_CHECK(zebutil::isDirExist(dir.path().c_str()));
}

// compare cuts the range to the text's length, so a text shorter than start is simply unequal.
bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The size test must come first: with a 5-character text and a 9-character ending the unsigned
// difference would wrap to a huge position, and compare would throw std::out_of_range.
bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A refused call names itself, its paths and the system's code (the words
// are the system's, in its language).
ZW_CASE(failures_name_the_call_the_paths_and_the_code) {
  TempDir dir;
  const std::string a = dir.join(kGreek + "-a");
  const std::string b = dir.join(kGreek + "-b");
  ZW_REQUIRE(zebwin::writeFile(a, "first"));
  ZW_REQUIRE(zebwin::writeFile(b, "second"));
  const zebutil::SysResult moved = zebutil::moveFile(a.c_str(), b.c_str());
  ZW_CHECK(!moved);
  // ERROR_ALREADY_EXISTS is 183, the same number the description has to end with.
  ZW_CHECK_EQ(moved.code(), static_cast<int>(ERROR_ALREADY_EXISTS));
  ZW_CHECK(startsWith(moved.describe(), "MoveFileW " + a + " -> " + b + ": "));
  ZW_CHECK(endsWith(moved.describe(), "(error 183)"));
  // Start and end could both match with nothing between them. A length strictly above the two
  // fixed parts together proves that the system's words are there.
  ZW_CHECK(moved.describe().size() > ("MoveFileW " + a + " -> " + b + ": (error 183)").size());

  const std::string missing = dir.join("missing");
  const zebutil::SysResult removed = zebutil::deleteFile(missing.c_str());
  ZW_CHECK_EQ(removed.code(), static_cast<int>(ERROR_FILE_NOT_FOUND));
  ZW_CHECK(startsWith(removed.describe(), "DeleteFileW " + missing + ": "));
  ZW_CHECK(endsWith(removed.describe(), "(error 2)"));

  const zebutil::SysResult copied = zebutil::copyFile(missing.c_str(), b.c_str());
  ZW_CHECK(startsWith(copied.describe(), "CopyFileW " + missing + " -> " + b + ": "));
  // Copying normally overwrites its target, so the old content shows that the missing source
  // stopped the call before b was touched.
  ZW_CHECK_EQ(zebwin::readFile(b), std::string("second"));

  ZW_CHECK_EQ(zebutil::mkpath(a.c_str()).code(), static_cast<int>(ERROR_ALREADY_EXISTS));
  // The whole text is compared here: a refusal because a is no folder names only the source, with
  // neither a target nor an error code.
  ZW_CHECK_EQ(zebutil::moveDir(a.c_str(), b.c_str()).describe(), "MoveFileW " + a + ": is not a folder");
  // A success at the end shows that the refused calls above left the source in place and movable.
  ZW_CHECK(zebutil::moveFile(a.c_str(), dir.join("c").c_str()));
}

ZW_CASE(copy_overwrites_and_replace_swaps_in) {
  TempDir dir;
  const std::string from = dir.join(kGreek + "-from");
  const std::string to = dir.join(kGreek + "-to");
  ZW_REQUIRE(zebwin::writeFile(from, "new content"));
  ZW_REQUIRE(zebwin::writeFile(to, "old"));
  ZW_CHECK(zebutil::copyFile(from.c_str(), to.c_str()));
  ZW_CHECK_EQ(zebwin::readFile(to), std::string("new content"));
  ZW_CHECK_EQ(zebwin::readFile(from), std::string("new content"));
  // A missing source leaves the target as it was.
  ZW_CHECK(!zebutil::copyFile(dir.join("missing").c_str(), to.c_str()));
  ZW_CHECK_EQ(zebwin::readFile(to), std::string("new content"));

  const std::string fresh = dir.join(kGreek + "-fresh");
  ZW_REQUIRE(zebwin::writeFile(fresh, "replacement"));
  // Unlike copyFile, this consumes its source: the fresh file takes over the target's name and its
  // own name disappears.
  ZW_CHECK(zebutil::replaceFile(fresh.c_str(), to.c_str()));
  ZW_CHECK_EQ(zebwin::readFile(to), std::string("replacement"));
  ZW_CHECK(!exists(fresh));
  // The first call used up the source, so a repeat has to fail without losing the target.
  ZW_CHECK(!zebutil::replaceFile(fresh.c_str(), to.c_str()));
  ZW_CHECK_EQ(zebwin::readFile(to), std::string("replacement"));
}

ZW_CASE(file_size_joins_both_halves) {
  TempDir dir;
  const std::string small = dir.join(kGreek);
  ZW_REQUIRE(zebwin::writeFile(small, "12345"));
  ZW_CHECK_EQ(zebutil::getFileSize(small.c_str()), uint64_t{5});
  // A folder, a missing file and a null path all give 0, so a caller cannot tell them from an
  // empty file by the size alone.
  ZW_CHECK_EQ(zebutil::getFileSize(dir.path().c_str()), uint64_t{0});
  ZW_CHECK_EQ(zebutil::getFileSize(dir.join("missing").c_str()), uint64_t{0});
  ZW_CHECK_EQ(zebutil::getFileSize(nullptr), uint64_t{0});

  // Past 4 GiB, so that a lost high half shows. Sparse where the file
  // system allows; the size alone matters.
  const uint64_t big = (uint64_t{5} << 30) + 3;
  // The size is 5 * 2^30 + 3 = 5368709123, which splits into a high half of 1 and a low half of
  // 1073741827. Dropping the high half would report the latter.
  const std::string large = dir.join(kGreek + "-large");
  HANDLE file = CreateFileW(zebwin::toWide(large).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ZW_REQUIRE(file != INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  // The result is ignored on purpose: where sparse files are refused, the file still reaches its
  // size, only with real space behind it.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(big);
  // Moving the pointer alone does not grow a file; SetEndOfFile makes the current position its new
  // end.
  const bool sized = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  // Closed before ZW_REQUIRE, which may throw and would then leave the handle open.
  CloseHandle(file);
  ZW_REQUIRE(sized);
  ZW_CHECK_EQ(zebutil::getFileSize(large.c_str()), big);
}

ZW_CASE(cleanup_db_removes_engine_files_only) {
  TempDir dir;
  // A database folder that also keeps a backup folder: the engine's files
  // go, the folder stays for the backups (the system's "not empty").
  const std::string db = dir.join(u8"\u0431\u0430\u0437\u0430");
  // mkpath makes the database folder on the way to its backup folder.
  ZW_REQUIRE(zebutil::mkpath((db + "\\bak").c_str()));
  ZW_REQUIRE(zebwin::writeFile(db + "\\" + kData, "data"));
  ZW_REQUIRE(zebwin::writeFile(db + "\\" + kLock, "lock"));
  // A folder kept for its backups still counts as success.
  ZW_CHECK(zebutil::cleanupDb(db.c_str()));
  ZW_CHECK(!exists(db + "\\" + kData));
  ZW_CHECK(!exists(db + "\\" + kLock));
  ZW_CHECK(zebutil::isDirExist((db + "\\bak").c_str()));

  // Only the engine's files: the folder goes too.
  const std::string plain = dir.join(kGreek);
  ZW_REQUIRE(zebutil::mkpath(plain.c_str()));
  ZW_REQUIRE(zebwin::writeFile(plain + "\\" + kData, "data"));
  // No lock file was written here, so a missing engine file must not make the cleanup fail.
  ZW_CHECK(zebutil::cleanupDb(plain.c_str()));
  ZW_CHECK(!exists(plain));

  ZW_CHECK(!zebutil::cleanupDb(dir.join("missing").c_str()));
  ZW_CHECK(!zebutil::cleanupDb(nullptr));
}

ZW_CASE(cleanup_db_refuses_files_in_use) {
  TempDir dir;
  const std::string db = dir.join(u8"\u0431\u0430\u0437\u0430");
  ZW_REQUIRE(zebutil::mkpath(db.c_str()));
  const std::string data = db + "\\" + kData;
  ZW_REQUIRE(zebwin::writeFile(data, "data"));
  // Held open without delete sharing, as a running engine holds its files.
  HANDLE held = CreateFileW(zebwin::toWide(data).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ZW_REQUIRE(held != INVALID_HANDLE_VALUE);
  // ZW_CHECK does not throw, so the handle below is closed even when this fails.
  ZW_CHECK(!zebutil::cleanupDb(db.c_str()));
  ZW_CHECK_EQ(zebwin::readFile(data), std::string("data"));
  CloseHandle(held);
  // Only the closed handle differs from the refused call, which pins that refusal on the open
  // file.
  ZW_CHECK(zebutil::cleanupDb(db.c_str()));
}

ZW_CASE(private_dir_creates_or_accepts) {
  TempDir dir;
  const std::string nested = dir.join(kGreek + "\\bak");
  ZW_CHECK(zebutil::makePrivateDir(nested.c_str()));
  ZW_CHECK(zebutil::isDirExist(nested.c_str()));
  // An existing folder is accepted here, where mkpath answers false.
  ZW_CHECK(zebutil::makePrivateDir(nested.c_str()));
  const std::string file = dir.join("file");
  ZW_REQUIRE(zebwin::writeFile(file, "x"));
  ZW_CHECK(!zebutil::makePrivateDir(file.c_str()));
  ZW_CHECK(!zebutil::makePrivateDir("relative"));
  // This has a drive letter but no root: it is resolved against the current folder of drive C, so
  // it counts as relative.
  ZW_CHECK(!zebutil::makePrivateDir("C:relative"));
  ZW_CHECK(!zebutil::makePrivateDir(nullptr));
}

ZW_CASE(separator_and_normalize) {
  ZW_CHECK_EQ(zebutil::pathSeparator(), '\\');
  ZW_CHECK_EQ(zebutil::normalizePath("D:/a\\b/c"), std::string("D:\\a\\b\\c"));
  ZW_CHECK_EQ(zebutil::normalizePath(""), std::string());
}

// The bits of mask this file system keeps at all (some drop temporary or
// not-content-indexed; the check then holds for the bits that remain).
DWORD keptBits(const TempDir& dir, DWORD mask) {
  const std::string probe = dir.join("probe");
  // Returning no bits makes the caller's check for the hidden bit end the case.
  if (!zebwin::writeFile(probe, "p")) return 0;
  // SetFileAttributesW cannot set the compressed state, so that bit is left out of the request.
  SetFileAttributesW(zebwin::toWide(probe).c_str(), mask & ~static_cast<DWORD>(FILE_ATTRIBUTE_COMPRESSED));
  return zebwin::attributesOf(probe) & mask;
}

ZW_CASE(lock_attributes_follow_the_wanted_set) {
  TempDir dir;
  constexpr DWORD kMask = 0x2902;
  constexpr DWORD kHidden =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  constexpr DWORD kVisible = FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD kept = keptBits(dir, kMask);
  // Both sides of the comparisons below are cut to the kept bits; if hidden were lost, they could
  // agree without proving anything.
  ZW_REQUIRE((kept & FILE_ATTRIBUTE_HIDDEN) != 0);
  const std::string lock = dir.join(kLock);
  ZW_REQUIRE(zebwin::writeFile(lock, "lock"));
  // Read-only lies outside the mask, so it shows whether the bits that were not asked about
  // survive.
  ZW_REQUIRE(SetFileAttributesW(zebwin::toWide(lock).c_str(), FILE_ATTRIBUTE_READONLY));
  ZW_CHECK(zebutil::alignFileAttributes(lock.c_str(), kHidden, kMask));
  DWORD now = zebwin::attributesOf(lock);
  ZW_CHECK_EQ(now & kMask & kept, kHidden & kept);
  ZW_CHECK((now & FILE_ATTRIBUTE_READONLY) != 0);  // outside the mask: kept
  ZW_CHECK(zebutil::alignFileAttributes(lock.c_str(), kVisible, kMask));
  now = zebwin::attributesOf(lock);
  // Going from hidden to visible has to clear bits, not only add them.
  ZW_CHECK_EQ(now & kMask & kept, kVisible & kept);
  ZW_CHECK((now & FILE_ATTRIBUTE_READONLY) != 0);
  ZW_CHECK(!zebutil::alignFileAttributes(dir.join("missing").c_str(), kVisible, kMask));
  ZW_CHECK(!zebutil::alignFileAttributes(dir.path().c_str(), kVisible, kMask));
}

ZW_CASE(engine_narrow_path_names_the_same_place) {
  TempDir dir;
  std::string narrow;
  ZW_CHECK(zebutil::engineNarrowPath("C:\\plain\\ascii", &narrow));
  ZW_CHECK_EQ(narrow, std::string("C:\\plain\\ascii"));

  const std::string folder = dir.join(u8"\u0431\u0430\u0437\u0430");
  ZW_REQUIRE(zebutil::mkpath(folder.c_str()));
  ZW_REQUIRE(zebwin::writeFile(folder + "\\" + kData, "data"));
  if (!zebutil::engineNarrowPath(folder.c_str(), &narrow)) {
    // Allowed: the volume keeps no short names. Then the answer must be no.
    std::printf("  (no short names on this volume)\n");
    return;
  }
  // The cast matters where char is signed: a byte such as 0xD0 would be negative and pass as below
  // 0x80.
  for (char c : narrow) ZW_CHECK(static_cast<unsigned char>(c) < 0x80);
  // Content written under the full name and read back under the narrow one proves that both lead
  // to the same file.
  ZW_CHECK_EQ(zebwin::readFile(narrow + "\\" + kData), std::string("data"));
  // A file still to be made (a backup copy's target) inside such a folder.
  ZW_REQUIRE(zebutil::engineNarrowPath((folder + "\\copy.dat").c_str(), &narrow));
  ZW_REQUIRE(zebwin::writeFile(narrow, "copied"));
  ZW_CHECK_EQ(zebwin::readFile(folder + "\\copy.dat"), std::string("copied"));
  // A new name that is itself beyond ASCII has no narrow form.
  ZW_CHECK(!zebutil::engineNarrowPath((folder + "\\" + kGreek).c_str(), &narrow));
}

}  // namespace
