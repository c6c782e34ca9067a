// ZEBReportHolder: the two telemetry reports, their fields, rates and posts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <zebsdk/host_callbacks.h>

#include "env/zeb_env.h"
#include "env/zeb_report_holder.h"
#include "support/internal_support.h"
#include "util/zebutil.h"

namespace zebsdk {
namespace {

using zebtest::ReportPost;
using zebtest::ReportRecorder;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Calls ZEBReportHolder's static functions and checks what a recording post callback received or,
// when no callback is installed, what stayed in the holder's bags. A HostEnvironment supplies the
// holder, and callbacks unless told otherwise; without one the static calls have nothing to work
// on. Values set before a post decide both its fields and its rate. The recorder is shared, so it
// is reset before each test.
constexpr const char kDbEvent[] = "zebhub_database_bak";
constexpr const char kFactoryEvent[] = "zebhub_factory_config_acquire";

// Order counts: tests compare whole field lists, and one of them changes an entry by its index.
const Fields kInitialDbFields = {
    {"once_error_type", "-1"},      {"final_error_type", "-1"}, {"path_type", "0"},
    {"is_reset_default", "0"},      {"is_switch", "0"},         {"is_perform_restore", "0"},
    {"is_another_processrun", "0"}, {"lockfile_mode", "0"},     {"is_write_db_ok", "0"},
    {"zebsdk_version", "newsdk"},
};

// Takes the list by value, so appending leaves the shared initial fields as they were.
Fields with(Fields fields, std::initializer_list<std::pair<std::string, std::string>> more) {
  for (const auto& f : more) fields.push_back(f);
  return fields;
}

class ReportHolderTest : public ::testing::Test {
 protected:
  void SetUp() override { zebtest::resetHostFakes(); }

  // The one post recorded so far for event.
  ReportPost onlyPost(const char* event) {
    // EXPECT does not stop the test, so a missing post yields an empty ReportPost rather than
    // calling back() on an empty vector.
    auto posts = ReportRecorder::instance().posts(event);
    EXPECT_EQ(posts.size(), 1u);
    return posts.empty() ? ReportPost{} : posts.back();
  }
};

TEST_F(ReportHolderTest, DatabaseReportEnumeratesInitialFieldsThenRateAndProcessName) {
  zebtest::HostEnvironment host;
  ZEBReportHolder::postDbReport();
  ReportPost post = onlyPost(kDbEvent);
  // Posting itself adds "pb" and "process_name" behind the ten initial fields, which makes twelve.
  EXPECT_EQ(post.fields,
            with(kInitialDbFields, {{"pb", "1"}, {"process_name", zebutil::getReportProcessName()}}));
  EXPECT_EQ(post.rate, 1u);
  EXPECT_EQ(post.reserved1, 0u);
  EXPECT_EQ(post.reserved2, 0u);
}

TEST_F(ReportHolderTest, DatabaseRateFollowsTheFirstOpenResult) {
  struct Case {
    const char* onceErrorType;
    uint32_t rate;
  };
  // The value is matched as text: only "0" gives 1000. "00" would be equal as a number, yet it
  // gets rate 1, as does the empty text.
  const Case cases[] = {{"0", 1000}, {"-1", 1}, {"5", 1}, {"00", 1}, {"", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("once_error_type ") + c.onceErrorType);
    // Each case needs an empty recorder, since onlyPost expects exactly one post.
    zebtest::resetHostFakes();
    zebtest::HostEnvironment host;
    ZEBReportHolder::setDbReportValue("once_error_type", c.onceErrorType);
    ZEBReportHolder::postDbReport();
    ReportPost post = onlyPost(kDbEvent);
    EXPECT_EQ(post.rate, c.rate);
    EXPECT_EQ(post.field("pb"), std::to_string(c.rate));
    EXPECT_EQ(post.field("once_error_type"), c.onceErrorType);
  }
}

TEST_F(ReportHolderTest, WrittenFieldsKeepTheirPlaceAndNewOnesGoToTheEnd) {
  zebtest::HostEnvironment host;
  ZEBReportHolder::setDbReportValue("is_switch", "1");
  // The std::string overload must reach the same field as the pointer one and replace its value in
  // place.
  ZEBReportHolder::setDbReportValue(std::string("is_switch"), std::string("2"));
  ZEBReportHolder::setDbReportValue("extra", "x");
  // A null name or a null value makes the call do nothing, so no "ignored" field appears in the
  // expected list.
  ZEBReportHolder::setDbReportValue(nullptr, "ignored");
  ZEBReportHolder::setDbReportValue("ignored", nullptr);
  ZEBReportHolder::postDbReport();
  Fields expected = kInitialDbFields;
  // Index 4 is "is_switch", still in its initial place after two writes.
  expected[4].second = "2";
  // "extra" stands before "pb" because "pb" joins the bag only when the report is posted.
  expected = with(expected, {{"extra", "x"}, {"pb", "1"}, {"process_name", zebutil::getReportProcessName()}});
  EXPECT_EQ(onlyPost(kDbEvent).fields, expected);
}

TEST_F(ReportHolderTest, FactoryReportRateAndRepost) {
  zebtest::HostEnvironment host;
  ZEBReportHolder::setFactoryReportValue("verify_result", "2");
  ZEBReportHolder::postFactoryReport();
  // This value moves the rate from 100 to 1. The "2" in verify_result had left it at 100.
  ZEBReportHolder::setFactoryReportValue("reset_result", "2");
  ZEBReportHolder::postFactoryReport();
  auto posts = ReportRecorder::instance().posts(kFactoryEvent);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].rate, 100u);
  EXPECT_EQ(posts[0].fields, (Fields{{"verify_result", "2"}, {"reset_result", "0"}, {"pb", "100"}}));
  // The second post replaces "pb" in place.
  EXPECT_EQ(posts[1].rate, 1u);
  EXPECT_EQ(posts[1].fields, (Fields{{"verify_result", "2"}, {"reset_result", "2"}, {"pb", "1"}}));
  EXPECT_TRUE(ReportRecorder::instance().posts(kDbEvent).empty());
}

TEST_F(ReportHolderTest, WithoutPostCallbackReportsAreDroppedUntilOneArrives) {
  zebtest::HostEnvironment host(/*withCallbacks=*/false);
  ZEBReportHolder::postDbReport();
  ZEBReportHolder::postFactoryReport();
  EXPECT_TRUE(ReportRecorder::instance().posts().empty());
  // The fields the post writes stay in the bag.
  EXPECT_EQ(host.report()->dbValue("pb"), "1");
  EXPECT_EQ(host.report()->dbValue("process_name"), zebutil::getReportProcessName());
  EXPECT_EQ(host.report()->factoryValue("pb"), "100");

  // A later init that brings the callback: the next posts reach the host.
  host.args().setAllCallbacks();
  host.env()->installCallbacks(&host.args());
  ZEBReportHolder::postDbReport();
  // Just one post arrives, so the dropped report was not queued. Twelve fields again show that
  // "pb" and "process_name" were overwritten, not added a second time.
  EXPECT_EQ(onlyPost(kDbEvent).fields.size(), kInitialDbFields.size() + 2);
}

TEST_F(ReportHolderTest, WithoutHolderEverythingIsSkipped) {
  // No handler parts at all: nothing to write into, nothing posted.
  ZEBReportHolder::setDbReportValue("is_switch", "1");
  ZEBReportHolder::setFactoryReportValue("reset_result", "1");
  ZEBReportHolder::postDbReport();
  ZEBReportHolder::postFactoryReport();
  // With no holder, even a null bag is accepted and the call returns without posting.
  ZEBReportHolder::postReport(kDbEvent, nullptr, 1, 0, 0);
  EXPECT_TRUE(ReportRecorder::instance().posts().empty());
}

TEST_F(ReportHolderTest, PostReportHandsOverItsArguments) {
  zebtest::HostEnvironment host;
  zebtest::Configs bag{{"a", "1"}};
  ZEBReportHolder::postReport("custom_event", &bag, 7, 8, 9);
  ReportPost post = onlyPost("custom_event");
  // The caller's bag goes out as it is: "pb" and "process_name" are not added on this path.
  EXPECT_EQ(post.fields, (Fields{{"a", "1"}}));
  EXPECT_EQ(post.rate, 7u);
  EXPECT_EQ(post.reserved1, 8u);
  EXPECT_EQ(post.reserved2, 9u);
}

// The post callback writes and posts reports itself, as a host that reacts
// to one report by reading the factory configuration does (which posts the
// other): no lock of the holder is held while it runs.
void reenteringPost(const char* event, IConfigs* bag, uint32_t rate, uint32_t reserved1, uint32_t reserved2) {
  zebtest::postFunc(event, bag, rate, reserved1, reserved2);
  // Ends the recursion: the factory post below enters this callback again and returns here.
  if (std::string(event) != kDbEvent) return;
  ZEBReportHolder::setDbReportValue("is_switch", "2");
  ZEBReportHolder::setFactoryReportValue("reset_result", "2");
  ZEBReportHolder::postFactoryReport();
}

TEST_F(ReportHolderTest, APostCallbackMayWriteAndPostReports) {
  // Starts without callbacks because an installed one is kept by later inits. The replacement
  // therefore has to be among the arguments before installCallbacks runs.
  zebtest::HostEnvironment host(false);
  host.args().setAllCallbacks().set(
      ZEBSDK_POST_FUNC_KEY,
      ConfigValue::makePointer(reinterpret_cast<void*>(static_cast<ZebPostFunc>(&reenteringPost))));
  host.env()->installCallbacks(&host.args());
  // The post runs on its own thread so that a deadlock shows as a timeout. The future must be
  // taken before the task is moved into the thread.
  std::packaged_task<void()> post([] { ZEBReportHolder::postDbReport(); });
  std::future<void> done = post.get_future();
  std::thread maintenance(std::move(post));
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "HANG: the database report's post callback could not post\n");
    // A blocked thread could never be joined, so the whole process ends here without running
    // destructors.
    std::_Exit(3);
  }
  maintenance.join();
  EXPECT_EQ(ReportRecorder::instance().posts(kDbEvent).size(), 1u);
  ReportPost factory = onlyPost(kFactoryEvent);
  EXPECT_EQ(factory.field("reset_result"), "2");
  // Rate 1 shows that the reset_result written inside the callback was in the bag before the
  // nested post.
  EXPECT_EQ(factory.rate, 1u);
  // The write made during the database post has reached that report's own bag.
  EXPECT_EQ(host.report()->dbValue("is_switch"), "2");
}

}  // namespace
}  // namespace zebsdk
