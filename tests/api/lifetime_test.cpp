// The exported entry points: one reference-counted handler per process and
// the performance callbacks that bracket its operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_fixture.h"
#include "env/perf_scope.h"
#include "env/zeb_env.h"

namespace zebtest {
namespace {

using Lifetime = HostSession;
using Trace = std::vector<std::string>;

// A second pair of callbacks, told apart from PerfRecorder's by a prefix.
std::vector<std::string> gOtherTrace;
void otherBegin(const char* name) {
  gOtherTrace.push_back(std::string("b:") + name);
}
void otherEnd(const char* name) {
  gOtherTrace.push_back(std::string("e:") + name);
}

// The creating call starts the count at 1 and a repeated create adds one to the same object, so
// the handler lives until a delete takes the count to 0.
TEST_F(Lifetime, CreateSharesOneHandlerUntilTheLastDelete) {
  IConfigHandler* first = createZEBHandlerCallback();
  IConfigHandler* second = createZEBHandlerCallback();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(impl(first)->refCount().load(), 2);

  // The count goes from 2 to 1, so the object must survive; it still answers calls although init
  // was never run on it.
  deleteZEBHandlerCallback();
  ASSERT_EQ(zebsdk::globalHandler(), impl(first));
  EXPECT_EQ(impl(first)->refCount().load(), 1);
  EXPECT_FALSE(first->isInit());
  EXPECT_TRUE(first->canAccess("s", "k"));

  deleteZEBHandlerCallback();
  EXPECT_EQ(zebsdk::globalHandler(), nullptr);
  deleteZEBHandlerCallback();  // no handler: nothing happens
  EXPECT_EQ(zebsdk::globalHandler(), nullptr);

  // Nothing of the old handler carries over: the count restarts at 1 and there is no database
  // manager before init.
  IConfigHandler* fresh = createZEBHandlerCallback();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(zebsdk::globalHandler(), impl(fresh));
  EXPECT_EQ(impl(fresh)->refCount().load(), 1);
  EXPECT_FALSE(fresh->isInit());
  EXPECT_EQ(impl(fresh)->getDbManager(), nullptr);
}

TEST_F(Lifetime, ExportsOpenScopesOnlyWhenTheyBuildOrDestroy) {
  regPerfFunc(&perfBegin, &perfEnd);
  createZEBHandlerCallback();
  EXPECT_EQ(PerfRecorder::instance().trace(),
            (Trace{"B:createZEBHandlerCallback", "E:createZEBHandlerCallback"}));

  PerfRecorder::instance().clear();
  // The count goes from 1 to 2 and back to 1, so nothing is built or destroyed and no scope opens.
  createZEBHandlerCallback();
  deleteZEBHandlerCallback();
  EXPECT_EQ(PerfRecorder::instance().trace(), Trace{});

  // The destruction clears the callbacks before the scope closes.
  deleteZEBHandlerCallback();
  EXPECT_EQ(PerfRecorder::instance().trace(), Trace{"B:deleteZEBHandlerCallback"});

  PerfRecorder::instance().clear();
  { zebsdk::PerfScope scope("after"); }
  EXPECT_EQ(PerfRecorder::instance().trace(), Trace{});
  // Cleared, so a new registration is accepted.
  regPerfFunc(&otherBegin, &otherEnd);
  { zebsdk::PerfScope scope("again"); }
  EXPECT_EQ(gOtherTrace, (Trace{"b:again", "e:again"}));
}

TEST_F(Lifetime, RegPerfFuncKeepsTheFirstCompletePair) {
  // A pair with either half missing is dropped whole, so both pointers stay null and the full pair
  // below still counts as the first.
  regPerfFunc(&perfBegin, nullptr);
  regPerfFunc(nullptr, &perfEnd);
  regPerfFunc(nullptr, nullptr);
  EXPECT_EQ(zebsdk::gPerfBegin.load(), nullptr);
  EXPECT_EQ(zebsdk::gPerfEnd.load(), nullptr);

  regPerfFunc(&perfBegin, &perfEnd);
  regPerfFunc(&otherBegin, &otherEnd);
  { zebsdk::PerfScope scope("op"); }
  EXPECT_EQ(PerfRecorder::instance().trace(), (Trace{"B:op", "E:op"}));
  EXPECT_TRUE(gOtherTrace.empty());
}

TEST_F(Lifetime, ScopesCallEachSideOnlyWhileBothAreSet) {
  {
    // No callback is set when this scope opens, so it records no begin, yet its destructor looks
    // at the pointers again and records an end. The inner scope is declared later and destroyed
    // first, which puts its end ahead.
    zebsdk::PerfScope opened("opened before registration");
    regPerfFunc(&perfBegin, &perfEnd);
    zebsdk::PerfScope inner("inner");
  }
  EXPECT_EQ(PerfRecorder::instance().trace(), (Trace{"B:inner", "E:inner", "E:opened before registration"}));
}

TEST_F(Lifetime, NoCallbackIsCalledAfterTheHandlerIsGone) {
  regPerfFunc(&perfBegin, &perfEnd);
  IConfigHandler* h = openHandler();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->isInit());
  deleteZEBHandlerCallback();
  ASSERT_EQ(zebsdk::globalHandler(), nullptr);

  // Clearing after the delete drops what init and shutdown recorded, so an entry found below must
  // come from the two calls that follow.
  LogRecorder::instance().clear();
  PerfRecorder::instance().clear();
  zebsdk::ZEBEnv::logError("Test::afterRelease", __LINE__, "must not arrive");
  { zebsdk::PerfScope scope("after release"); }
  EXPECT_TRUE(LogRecorder::instance().lines().empty()) << LogRecorder::instance().dump();
  EXPECT_TRUE(PerfRecorder::instance().events().empty());
}

}  // namespace
}  // namespace zebtest
