// The factory-configuration read: the one-time verification, the resetter's
// callback (synchronous, late, repeated or from another thread) and the
// factory report.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "factory_fixture.h"

namespace zebtest {
namespace {

TEST_F(FactoryConfig, VerifiedConfigurationIsReadAndVerifiedOnce) {
  Verifier verifier(true);
  handler_->setFactoryConfigVerifier(&verifier);
  EXPECT_TRUE(handler_->hasFactoryConfigVerifier());

  // The second round gives the same answers without asking the verifier again: its counter stays
  // at 1 and the factory report is posted once.
  for (int i = 0; i < 2; ++i) {
    const Outcome o = get();
    EXPECT_TRUE(o.result);
    EXPECT_EQ(o.state, 1);
    EXPECT_EQ(o.value, "factory value");
  }
  EXPECT_EQ(verifier.calls.load(), 1);
  EXPECT_TRUE(logged("ZEBHandler::setFactoryConfigVerifyResult", "set vertify result: true"));
  EXPECT_TRUE(logged("ZEBHandler::factoryCfgVerifyAndReset::verifyOnce",
                     "do factory config verify, subDbName=factory, key=preset, verifyResult=true"));
  EXPECT_TRUE(logged("ZEBHandler::getFactoryConfig", "getFactoryConfig finish, result is 1"));
  // For the verification the report holds "2" when it passed, "1" when it failed and "0" when no
  // verifier was there to ask. The reset uses the same scale, with "0" while no result has come
  // back.
  EXPECT_EQ(reportValue("verify_result"), "2");
  EXPECT_EQ(reportValue("reset_result"), "0");
  EXPECT_EQ(ReportRecorder::instance().posts("zebhub_factory_config_acquire").size(), 1u);

  // A verified read still fails like any getValue.
  Buffer b;
  int32_t state = 0;
  // State and result are separate answers: state 1 says the configuration may be read, while the
  // false result says that this key has no value.
  EXPECT_FALSE(handler_->getFactoryConfig(kSub, "absent", b.get(), &state, 0));
  EXPECT_EQ(state, 1);
}

// Not verified: two calls in a row, with each kind of resetter. Every case
// is a test of its own (its own process): the verification is once per
// process.
struct ResetCase {
  const char* name;
  bool hasResetter;
  ResetMode mode;
  int32_t secondState;  // the first call always gives state 2 and false
  // Calls to reset() after both reads. A resetter that answered the first request, either way, is
  // not asked again; one that never calls back is asked by each read, which makes 2.
  int resets;
  const char* resetReport;
};

// GoogleTest finds this overload by argument-dependent lookup and prints a failing case by its
// name instead of its raw bytes.
void PrintTo(const ResetCase& c, std::ostream* os) {
  *os << c.name;
}

class UnverifiedFactoryConfig : public FactoryConfig, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(UnverifiedFactoryConfig, IsReadOnlyAfterASuccessfulReset) {
  const ResetCase& c = GetParam();
  Verifier verifier(false);
  Resetter resetter(c.mode);
  handler_->setFactoryConfigVerifier(&verifier);
  if (c.hasResetter) handler_->setFactoryConfigResetter(&resetter);

  // A reset that succeeds inside the first call still does not rescue that call: it answers false
  // and state 2. For SucceedsAtOnce the success shows only in the second read, with state 1 and
  // the value.
  const Outcome first = get();
  EXPECT_FALSE(first.result);
  EXPECT_EQ(first.state, 2);
  EXPECT_EQ(first.value, "");
  const Outcome second = get();
  EXPECT_EQ(second.state, c.secondState);
  EXPECT_EQ(second.result, c.secondState == 1);
  EXPECT_EQ(second.value, c.secondState == 1 ? "factory value" : "");

  EXPECT_EQ(resetter.calls.load(), c.resets);
  EXPECT_EQ(verifier.calls.load(), 1);
  EXPECT_EQ(reportValue("verify_result"), "1");
  EXPECT_EQ(reportValue("reset_result"), c.resetReport);
  // Without a resetter there is nothing to get ready for, so the line must be absent in that row,
  // not merely unchecked.
  EXPECT_EQ(logged("ZEBHandler::factoryCfgVerifyAndReset", "vertify fail, ready to factoryConfig reset"),
            c.hasResetter);
  if (c.mode == ResetMode::kSucceedAtOnce && c.hasResetter) {
    EXPECT_TRUE(logged("`anonymous-namespace'::factoryConfigResetCallBack",
                       "factoryConfig reset finish, start to set result"));
    EXPECT_TRUE(logged("ZEBHandler::setFactoryConfigResetResult", "set reset result,result is 1"));
  }
}

// The last argument turns each row's name into part of the test name, so the names must be unique
// and hold only letters, digits or underscores. FailsAtOnceForGood and NeverCallsBack both end in
// state 2, but the first after one reset and the second after two.
INSTANTIATE_TEST_SUITE_P(
    Resetters, UnverifiedFactoryConfig,
    ::testing::Values(ResetCase{"NoResetter", false, ResetMode::kNeverCallBack, 2, 0, "0"},
                      ResetCase{"SucceedsAtOnce", true, ResetMode::kSucceedAtOnce, 1, 1, "2"},
                      ResetCase{"FailsAtOnceForGood", true, ResetMode::kFailAtOnce, 2, 1, "1"},
                      ResetCase{"SucceedsTwice", true, ResetMode::kSucceedTwice, 1, 1, "2"},
                      ResetCase{"NeverCallsBack", true, ResetMode::kNeverCallBack, 2, 2, "0"}),
    [](const ::testing::TestParamInfo<ResetCase>& row) { return row.param.name; });

// The first read uses up the one-time verification even with no verifier set: it counts as failed,
// and a verifier set afterwards is not called. A host must therefore set its verifier before the
// first read.
TEST_F(FactoryConfig, VerifierMissingAtTheFirstCallIsNeverAsked) {
  const Outcome first = get();
  EXPECT_FALSE(first.result);
  EXPECT_EQ(first.state, 2);
  EXPECT_TRUE(logged("ZEBHandler::factoryCfgVerifyAndReset::verifyOnce",
                     "do factory config verify, subDbName=factory, key=preset, verifyResult=false"));
  EXPECT_FALSE(logged("ZEBHandler::setFactoryConfigVerifyResult", ""));
  EXPECT_EQ(reportValue("verify_result"), "0");

  Verifier late(true);
  handler_->setFactoryConfigVerifier(&late);
  EXPECT_EQ(get().state, 2);
  EXPECT_EQ(late.calls.load(), 0);
  EXPECT_EQ(ReportRecorder::instance().posts("zebhub_factory_config_acquire").size(), 1u);
}

TEST_F(FactoryConfig, NullStateIsAccepted) {
  Verifier verifier(true);
  handler_->setFactoryConfigVerifier(&verifier);
  Buffer b;
  // The state pointer is optional: with null the value is still delivered and the result is still
  // true.
  EXPECT_TRUE(handler_->getFactoryConfig(kSub, kKey, b.get(), nullptr, 0));
  EXPECT_EQ(b.str(), "factory value");
}

// Works without the fixture because the handler has to be gone before the callback runs. The
// handler is not initialized here either, yet the read still verifies, answers state 2 and hands
// the resetter its callback.
TEST(FactoryConfigAlone, CallbackWithoutHandlerDoesNothing) {
  // A resetter may report after the host released the handler.
  resetHostFakes();
  SettingsStore::instance().set("zebsdklog", ConfigValue::makeInt32(1));
  IConfigHandler* h = createZEBHandlerCallback();
  Resetter resetter(ResetMode::kNeverCallBack);
  Verifier verifier(false);
  h->setFactoryConfigVerifier(&verifier);
  h->setFactoryConfigResetter(&resetter);
  Buffer b;
  int32_t state = 0;
  EXPECT_FALSE(h->getFactoryConfig(kSub, kKey, b.get(), &state, 0));
  EXPECT_EQ(state, 2);
  deleteZEBHandlerCallback();
  ASSERT_NE(resetter.saved.load(), nullptr);
  // The callback takes only the result and no handler pointer. With the handler released it must
  // return quietly and must not bring a new one into being.
  resetter.saved.load()(true);
  EXPECT_EQ(zebsdk::globalHandler(), nullptr);
}

}  // namespace
}  // namespace zebtest
