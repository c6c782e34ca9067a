// The database report, posted by the maintenance thread one period (60 s)
// after the start: the only test that waits a real period.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/e2e_host.h"
#include "support/child.h"

namespace zebtest {
namespace e2e {
namespace {

// Opens a handler, confirms that no database report is there yet, then polls the process-wide
// report recorder until one arrives. The report is compared whole: its rate, both reserved
// numbers, and each field by name, value and position. The handler has to stay open during the
// wait, and releasing it at the end must add no second report.
constexpr const char* kDbEvent = "zebhub_database_bak";

// Returns the first non-empty snapshot, or an empty one once the limit has passed, so the caller
// checks the size. The posts are read before the clock, so a report that lands during the last
// sleep still counts.
std::vector<ReportPost> awaitPosts(std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto posts = ReportRecorder::instance().posts(kDbEvent);
    if (!posts.empty() || std::chrono::steady_clock::now() > deadline) return posts;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

TEST(E2eDatabaseReport, CleanFirstRunIsReportedOnceAfterOnePeriod) {
  IConfigHandler* h = openHandler();
  ASSERT_NE(h->getDbName(0), nullptr);
  EXPECT_TRUE(ReportRecorder::instance().posts(kDbEvent).empty());

  auto posts = awaitPosts(std::chrono::seconds(100));
  ASSERT_EQ(posts.size(), 1u) << LogRecorder::instance().dump();
  const ReportPost& p = posts[0];
  EXPECT_EQ(p.rate, 1000u);
  EXPECT_EQ(p.reserved1, 0u);
  EXPECT_EQ(p.reserved2, 0u);
  const std::string self = selfExe().substr(selfExe().rfind('/') + 1);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"once_error_type", "0"},       {"final_error_type", "0"}, {"path_type", "0"},
      {"is_reset_default", "0"},      {"is_switch", "0"},        {"is_perform_restore", "0"},
      {"is_another_processrun", "0"}, {"lockfile_mode", "0"},    {"is_write_db_ok", "0"},
      {"zebsdk_version", "newsdk"},   {"process_kind", "none"},  {"pb", "1000"},
      {"process_name", self}};
  EXPECT_EQ(p.fields, expected);
  // The open did not block: no other lock-file mode for the next start.
  for (const auto& w : SettingsStore::instance().writes()) EXPECT_NE(w.first, "kmdbx_setup_mode");
  EXPECT_TRUE(
      LogRecorder::instance().contains("`anonymous-namespace'::runDbManageTask", "onCheckOpenIsBlock"));
  deleteZEBHandlerCallback();
  EXPECT_EQ(ReportRecorder::instance().posts(kDbEvent).size(), 1u);
}

}  // namespace
}  // namespace e2e
}  // namespace zebtest
