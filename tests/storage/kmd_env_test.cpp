/*
 * Exercises the environment wrapper and the error helpers around it: how the upper size limit is
 * chosen and clamped, what a refused or failed open leaves behind, and how failures are recorded
 * and turned into text. The size tests compare the wrapper's own figure with the one the engine
 * reports, since a size may be set before or after the open. The open tests check the opened flag,
 * result code, handle and last-error record together, because one alone does not tell the state.
 * The error record belongs to a thread and keeps its first entry, so the test of it runs on a
 * fresh thread.
 */
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "storage_test_util.h"

namespace zebtest {
namespace {

using zebsdk::KMdEnv;

constexpr int32_t kMiB = 1024 * 1024;

class KMdEnvTest : public StorageTest {};

TEST_F(KMdEnvTest, SetDbSizeClampsToTheAllowedRange) {
  struct Case {
    int32_t asked;
    int32_t stored;
  };
  // Requests outside 32 to 224 MiB are moved to the nearer end and still return true; negative
  // ones, down to INT32_MIN, end at 32 MiB.
  const Case cases[] = {{10 * kMiB, 32 * kMiB}, {300 * kMiB, 224 * kMiB}, {100 * kMiB, 100 * kMiB},
                        {-1, 32 * kMiB},        {INT32_MIN, 32 * kMiB},   {32 * kMiB, 32 * kMiB}};
  for (const Case& c : cases) {
    KMdEnv env;
    EXPECT_TRUE(env.setDbSize(c.asked));
    EXPECT_EQ(env.dbSizeUpper(), c.stored) << c.asked;
  }
}

TEST_F(KMdEnvTest, SizeSetBeforePreparationIsAppliedByTheOpen) {
  KMdEnv env;
  ASSERT_TRUE(env.setDbSize(100 * kMiB));
  // With no handle yet, the size can only be remembered; the engine's own figure below shows that
  // the open passed it on.
  EXPECT_EQ(env.handle(), nullptr);
  ASSERT_TRUE(env.openEnv(dir_.c_str())) << logs().dump();
  MDBX_envinfo info{};
  ASSERT_EQ(mdbx_env_info_ex(env.handle(), nullptr, &info, sizeof(info)), MDBX_SUCCESS);
  EXPECT_EQ(info.mi_geo.upper, 100u * kMiB);
  // Applied to an open environment as well.
  ASSERT_TRUE(env.setDbSize(300 * kMiB));
  ASSERT_EQ(mdbx_env_info_ex(env.handle(), nullptr, &info, sizeof(info)), MDBX_SUCCESS);
  EXPECT_EQ(info.mi_geo.upper, 224u * kMiB);
}

TEST_F(KMdEnvTest, UpperSizeFollowsTheDataFileSize) {
  struct Case {
    int64_t fileSize;  // -1: no data file
    int32_t upper;
  };
  // Each threshold belongs to the larger step: one byte under 16 MiB gives 32 MiB, exactly 16 MiB
  // gives 64. From 64 MiB on the answer stays at 224.
  const Case cases[] = {
      {-1, 32 * kMiB},
      {0, 32 * kMiB},
      {16 * kMiB - 1, 32 * kMiB},
      {16 * kMiB, 64 * kMiB},
      {20 * kMiB, 64 * kMiB},
      {32 * kMiB, 128 * kMiB},
      {40 * kMiB, 128 * kMiB},
      {64 * kMiB, 224 * kMiB},
      {200 * kMiB, 224 * kMiB},
      // Only the low 32 bits of the size count, as a signed number.
      {(int64_t{1} << 32) + kMiB, 32 * kMiB},
  };
  for (const Case& c : cases) {
    const std::string dir = makeTempDir("size");
    if (c.fileSize >= 0) {
      std::FILE* f = std::fopen((dir + "/mdbx.dat").c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
      // Sets the length without writing the contents, so even the case above 4 GiB needs no such
      // amount of data. That size, 2^32 + 1 MiB, is 1 MiB in its low 32 bits, hence 32 MiB.
      std::filesystem::resize_file(dir + "/mdbx.dat", static_cast<uintmax_t>(c.fileSize));
    }
    EXPECT_EQ(zebsdk::chooseDbSizeUpper(dir), c.upper) << c.fileSize;
  }
}

TEST_F(KMdEnvTest, NullPathIsRefusedWithoutChangingState) {
  KMdEnv env;
  EXPECT_FALSE(env.openEnv(nullptr));
  EXPECT_TRUE(logs().contains("KMdEnv::openEnvW", "path is empty"));
  EXPECT_FALSE(env.isOpened());
  // The result is 0 after this refusal as well as after a successful open, so only isOpened()
  // tells the two apart.
  EXPECT_EQ(env.openResult(), 0);
  EXPECT_EQ(env.handle(), nullptr);
  EXPECT_EQ(zebsdk::lastError().tag, nullptr);
}

TEST_F(KMdEnvTest, FailedOpenKeepsTheHandleAndCanBeRetried) {
  // A file where the folder should be: its parent path is not a folder.
  const std::string blocker = dir_ + "/blocker";
  // The temporary stream closes at the end of this statement, so the blocking file exists before
  // the open is tried.
  std::ofstream(blocker) << "x";
  const std::string missing = blocker + "/db";
  KMdEnv env;
  EXPECT_FALSE(env.openEnv(missing.c_str()));
  EXPECT_FALSE(env.isOpened());
  EXPECT_NE(env.openResult(), 0);
  // A non-null handle does not mean an open environment: it outlives the failed open, and the same
  // object is used for the retry below.
  EXPECT_NE(env.handle(), nullptr);
  EXPECT_STREQ(zebsdk::lastError().tag, "KMdEnv::openEnvW");
  EXPECT_EQ(static_cast<int32_t>(zebsdk::lastError().code), env.openResult());
  EXPECT_TRUE(logs().contains("KMdEnv::openEnvW", "mdbx_env_open()"));

  std::filesystem::remove(blocker);
  std::filesystem::create_directories(missing);
  EXPECT_TRUE(env.openEnv(missing.c_str())) << logs().dump();
  EXPECT_TRUE(env.isOpened());
  EXPECT_EQ(env.openResult(), 0);
}

TEST_F(KMdEnvTest, EachThreadKeepsItsFirstFailure) {
  onFreshThread([&] {
    EXPECT_EQ(zebsdk::lastError().tag, nullptr);
    EXPECT_EQ(zebsdk::lastError().code, 0u);
    // A null tag records nothing and does not use up the first-failure place, so "first" can still
    // take it.
    zebsdk::recordError(nullptr, 1, 1);
    EXPECT_EQ(zebsdk::lastError().tag, nullptr);
    zebsdk::recordError("first", 10, 5);
    zebsdk::recordError("second", 20, 6);
    std::thread other([] {
      EXPECT_EQ(zebsdk::lastError().tag, nullptr);
      zebsdk::recordError("other", 30, 7);
      EXPECT_STREQ(zebsdk::lastError().tag, "other");
      EXPECT_EQ(zebsdk::lastError().code, 7u);
    });
    other.join();
    const zebsdk::KMdErrorRecord record = zebsdk::lastError();
    EXPECT_STREQ(record.tag, "first");
    EXPECT_EQ(record.site, 10u);
    EXPECT_EQ(record.code, 5u);
  });
}

TEST_F(KMdEnvTest, ErrorTextJoinsPrefixAndCode) {
  EXPECT_EQ(zebsdk::errorText("mdbx_env_open()", 5), "mdbx_env_open()5");
  EXPECT_EQ(zebsdk::errorText(nullptr, 5), "5");
  // The engine's code is negative and is passed as unsigned. The text must still come out as the
  // engine's message, while a plain 5 is printed as a number.
  const uint32_t notFound = static_cast<uint32_t>(MDBX_NOTFOUND);
  EXPECT_EQ(zebsdk::errorText("getting data: rc=", notFound),
            std::string("getting data: rc=") + mdbx_strerror(MDBX_NOTFOUND));
}

TEST_F(KMdEnvTest, StorageMessagesAreNeverFormats) {
  zebsdk::logStorageError("KMdEnv::closeEnv", 7, "100% %s %n done", false);
  EXPECT_TRUE(logs().contains("KMdEnv::closeEnv", "100% %s %n done")) << logs().dump();
}

}  // namespace
}  // namespace zebtest
