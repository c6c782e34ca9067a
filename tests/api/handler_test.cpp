// The handler's slots: the guard, the entry lines, init and uninit, and the
// host boundary that no exception crosses.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "manager/zeb_db_manager.h"
#include "storage/kmd_error.h"
#include "support/internal_support.h"

namespace zebtest {
namespace {

using Handler = HostSession;

constexpr char kSub[] = "api_test";

// Every guarded slot, called once; true when it was refused (false, null or,
// for the slots without result, nothing changed in the store).
struct GuardedCall {
  const char* name;
  // Takes the DbType as a parameter so that one table serves the states without a store as well as
  // an initialized handler asked for another type.
  std::function<bool(IConfigHandler*, DbType)> refused;
};

std::vector<GuardedCall> guardedCalls() {
  // Both lists are static because the lambdas use them after this function has returned, and a
  // lambda without captures can name only objects of static storage.
  static StringList keys{"k"};
  static Configs pairs{{"k", "v"}};
  return {
      {"getValue",
       [](IConfigHandler* h, DbType t) {
         // The 77 is a marker: a refused read must leave the caller's buffer as it found it,
         // length included.
         ConfigBuffer b{nullptr, 77};
         return !h->getValue(kSub, "k", &b, t) && b.data == nullptr && b.length == 77;
       }},
      {"setValue", [](IConfigHandler* h, DbType t) { return !h->setValue(kSub, "k2", "v", true, t); }},
      {"remove", [](IConfigHandler* h, DbType t) { return !h->remove(kSub, "k", true, t); }},
      {"getDbName", [](IConfigHandler* h, DbType t) { return h->getDbName(t) == nullptr; }},
      {"dropSubDb", [](IConfigHandler* h, DbType t) { return !h->dropSubDb(kSub, t); }},
      {"multiWrite", [](IConfigHandler* h, DbType t) { return !h->multiWrite(kSub, &pairs, true, t); }},
      {"multiRemove", [](IConfigHandler* h, DbType t) { return !h->multiRemove(kSub, &keys, true, t); }},
      {"multiRead",
       [](IConfigHandler* h, DbType t) {
         // The entry put in beforehand must be the only one afterwards, so a refused read neither
         // clears the bag nor adds to it.
         Configs out{{"untouched", "1"}};
         return !h->multiRead(kSub, &keys, &out, true, t) && out.count() == 1;
       }},
      {"overWrite",
       [](IConfigHandler* h, DbType t) {
         OverwriteRequest r{true, nullptr, &pairs};
         return !h->overWrite(kSub, &r, true, t);
       }},
      {"subDbKeys",
       [](IConfigHandler* h, DbType t) {
         StringList out;
         return !h->subDbKeys(kSub, &out, t) && out.size() == 0;
       }},
      {"subDbNames",
       [](IConfigHandler* h, DbType t) {
         StringList out;
         return !h->subDbNames(&out, t) && out.size() == 0;
       }},
      {"createWriteTxn",
       [](IConfigHandler* h, DbType t) {
         IWriteTxn* txn = h->createWriteTxn(t);
         // A transaction handed out against expectation is given back, so a failing row does not
         // hold on to it while the later rows run.
         if (txn != nullptr) h->releaseWriteTxn(txn);
         return txn == nullptr;
       }},
  };
}

// The stored value of k in kSub, "" when the read fails.
std::string read(IConfigHandler* h) {
  // A stored empty value would look like a failed read here, so tests that use this helper store a
  // value that is not empty.
  Buffer b;
  return h->getValue(kSub, "k", b.get(), 0) ? b.str() : "";
}

TEST_F(Handler, GuardedSlotsRefuseBeforeInitWithOtherDbTypesAndAfterUninit) {
  IConfigHandler* h = createZEBHandlerCallback();
  for (const GuardedCall& c : guardedCalls()) EXPECT_TRUE(c.refused(h, 0)) << "before init: " << c.name;
  // These two calls have nothing to check; the point is that both return normally on a handler
  // that has no store yet.
  h->flushDb(0);
  h->releaseWriteTxn(nullptr);
  EXPECT_FALSE(h->clearByWriteTxn(nullptr, false));
  EXPECT_FALSE(h->setValueByWriteTxn(nullptr, "k", "v"));

  ASSERT_TRUE(h->init(&args_));
  ASSERT_TRUE(h->setValue(kSub, "k", "v", true, 0));
  for (const GuardedCall& c : guardedCalls()) EXPECT_TRUE(c.refused(h, 1)) << "DbType 1: " << c.name;
  // Shows that the refusals had no side effect: a remove or dropSubDb that got through to the
  // store would have lost k.
  EXPECT_EQ(read(h), "v");

  h->uninit();
  EXPECT_FALSE(h->isInit());
  // uninit ends the use of the store but does not drop the reference taken by the create, so h is
  // still a valid object to call.
  for (const GuardedCall& c : guardedCalls()) EXPECT_TRUE(c.refused(h, 0)) << "after uninit: " << c.name;
}

// The handler is initialized, so the guard lets both calls through and the false results come from
// the null lists themselves.
TEST_F(Handler, NullResultListsAreRefusedWhenInitialized) {
  IConfigHandler* h = openHandler();
  EXPECT_FALSE(h->subDbNames(nullptr, 0));
  EXPECT_FALSE(h->subDbKeys(kSub, nullptr, 0));
}

TEST_F(Handler, ReservedQueryAndCanAccessAnswerTheSameInEveryState) {
  IConfigHandler* h = createZEBHandlerCallback();
  // The same check runs in three states because these two slots answer without regard to the
  // guard, null arguments included.
  auto check = [h](const char* when) {
    const ReservedQueryResult r = h->reservedQuery();
    EXPECT_EQ(r.code, 0) << when;
    EXPECT_EQ(r.pointer, nullptr) << when;
    EXPECT_TRUE(h->canAccess(nullptr, nullptr)) << when;
    EXPECT_TRUE(h->canAccess("any", "key")) << when;
  };
  check("before init");
  ASSERT_TRUE(h->init(&args_));
  check("initialized");
  h->uninit();
  check("after uninit");
}

TEST_F(Handler, GetAndSetLogTheirEntryBeforeTheGuard) {
  {
    // A handler that is not initialized, with the fake host's environment.
    HostEnvironment host;
    // Built directly and not through the export, and never initialized, so its entry lines must
    // show init=0. They must appear although both calls are then refused.
    zebsdk::ZEBHandler plain;
    Buffer b;
    EXPECT_FALSE(plain.getValue(kSub, "k0", b.get(), 0));
    EXPECT_FALSE(plain.setValue(kSub, "k0", "v0", true, 0));
    EXPECT_TRUE(logged("ZEBHandler::getValue", "init=0, key=k0"));
    EXPECT_TRUE(logged("ZEBHandler::setValue", "init=0, key=k0, value length=2"));
  }
  IConfigHandler* h = openHandler();
  // Emptied so that the lines expected below can come only from the three calls that follow.
  LogRecorder::instance().clear();
  Buffer b;
  h->getValue(kSub, "k1", b.get(), 0);
  h->setValue(kSub, "k1", "v1", false, 0);
  h->setValue(kSub, nullptr, nullptr, false, 0);  // printed, never dereferenced
  EXPECT_TRUE(logged("ZEBHandler::getValue", "init=1, key=k1"));
  EXPECT_TRUE(logged("ZEBHandler::setValue", "init=1, key=k1, value length=2"));
  // With a null value the length has nothing to count, so it is printed as (null) as well.
  EXPECT_TRUE(logged("ZEBHandler::setValue", "init=1, key=(null), value length=(null)"));
}

TEST_F(Handler, ReadingTheLogSwitchBeforeInitKeepsInfoLinesOff) {
  IConfigHandler* h = createZEBHandlerCallback();
  Buffer b;
  h->getValue(kSub, "k", b.get(), 0);  // no settings callback yet: the switch reads 0
  ASSERT_TRUE(h->init(&args_));
  // The 0 read above stays for the whole process. SetUp did put 1 into the settings, but the
  // switch is not read again after init, so even the line of init itself is missing. The test
  // needs a process in which no info line came before it.
  EXPECT_FALSE(logged("ZEBHandler::init", "init"));
  EXPECT_TRUE(h->setValue(kSub, "k", "v", true, 0));
  EXPECT_FALSE(logged("ZEBHandler::setValue", "key=k"));
}

TEST_F(Handler, ValuesRoundTripInsideNestedScopes) {
  regPerfFunc(&perfBegin, &perfEnd);
  IConfigHandler* h = openHandler();
  EXPECT_TRUE(logged("ZEBHandler::init", "init"));
  ASSERT_TRUE(h->setValue(kSub, "k", "value", true, 0));

  // Drops the scopes of the setup, so that index 0 is the outermost scope of the read below.
  PerfRecorder::instance().clear();
  EXPECT_EQ(read(h), "value");
  const std::vector<std::string> trace = PerfRecorder::instance().trace();
  // Four is the smallest trace that holds both pairs: B, B, E, E. Further scopes may lie between
  // them, so only the first two and the last two entries are compared. The assertion also keeps
  // trace.size() - 2 from wrapping below zero.
  ASSERT_GE(trace.size(), 4u);
  EXPECT_EQ(trace[0], "B:ZEBHandler::getValue");
  EXPECT_EQ(trace[1], "B:ZEBDbManager::read");
  EXPECT_EQ(trace[trace.size() - 2], "E:ZEBDbManager::read");
  EXPECT_EQ(trace.back(), "E:ZEBHandler::getValue");

  StringList names;
  ASSERT_TRUE(h->subDbNames(&names, 0));
  EXPECT_NE(std::find(names.items().begin(), names.items().end(), kSub), names.items().end());
  EXPECT_NE(h->getDbName(0), nullptr);
  // The calling thread's first storage error, whatever it was; none on a
  // thread that met none.
  EXPECT_EQ(h->lastErrorCode(), static_cast<int32_t>(zebsdk::lastError().code));
  std::thread([h] { EXPECT_EQ(h->lastErrorCode(), 0); }).join();
}

TEST_F(Handler, SecondInitOpensNothingAndKeepsTheFirstCallbacks) {
  IConfigHandler* h = openHandler();
  zebsdk::ZEBDbManager* manager = impl(h)->getDbManager();
  zebsdk::ZEBReportHolder* report = impl(h)->getReport();
  ASSERT_NE(manager, nullptr);

  static std::vector<std::string> otherLines;
  otherLines.clear();
  HostArgs second;
  // The log callback is a plain function pointer. The unary plus converts the lambda to one, which
  // works only without captures, hence the static vector it writes to.
  second.set(ZEBSDK_LOG_FUNC_KEY,
             ConfigValue::makePointer(reinterpret_cast<void*>(
                 +[](const char*, int32_t, const char* m) { otherLines.push_back(m); })));
  EXPECT_TRUE(h->init(&second));
  // On an initialized handler even null arguments give true, since there is nothing left to open.
  EXPECT_TRUE(h->init(nullptr));
  EXPECT_FALSE(second.asked().empty());  // asked again, but the first value stays
  EXPECT_EQ(impl(h)->getDbManager(), manager);
  EXPECT_EQ(impl(h)->getReport(), report);

  LogRecorder::instance().clear();
  EXPECT_TRUE(h->setValue(kSub, "k", "v", true, 0));
  // The line still reaches the recorder of the first host, while the second host's callback
  // collects nothing.
  EXPECT_TRUE(logged("ZEBHandler::setValue", "key=k"));
  EXPECT_TRUE(otherLines.empty());
}

TEST_F(Handler, UninitThenInitOpensTheStoreAgain) {
  IConfigHandler* h = openHandler();
  ASSERT_TRUE(h->setValue(kSub, "k", "kept", true, 0));
  zebsdk::ZEBDbManager* first = impl(h)->getDbManager();

  h->uninit();
  EXPECT_EQ(impl(h)->getDbManager(), first);  // stays in place until the next init
  LogRecorder::instance().clear();
  // The guard refuses the read after uninit, which the helper turns into an empty string; the
  // value itself is still stored and comes back after the next init.
  EXPECT_EQ(read(h), "");
  EXPECT_TRUE(LogRecorder::instance().lines().empty()) << "the log slot is emptied by uninit";

  ASSERT_TRUE(h->init(&args_));
  EXPECT_TRUE(h->isInit());
  // The addresses can be compared because the earlier manager has not been freed, so the new one
  // cannot have been placed where it was.
  EXPECT_NE(impl(h)->getDbManager(), first);
  EXPECT_EQ(read(h), "kept");
  EXPECT_TRUE(logged("ZEBHandler::getValue", "init=1, key=k")) << "the log callback is taken anew";
  EXPECT_TRUE(h->setValue(kSub, "k", "again", true, 0));
  EXPECT_EQ(read(h), "again");

  // The earlier manager is still alive for a call that may run on it.
  Buffer b;
  // Alive does not mean open: the read fails on the earlier manager although k has a value in the
  // store that the new one serves.
  EXPECT_FALSE(first->read(kSub, "k", b.get(), 0));
}

TEST_F(Handler, BackupNowIsHarmlessInEveryState) {
  IConfigHandler* h = createZEBHandlerCallback();
  h->backupNow();  // no manager yet: nothing to do
  ASSERT_TRUE(h->init(&args_));
  h->backupNow();
  h->uninit();
  h->backupNow();  // works on the manager even when not initialized
  // The handler must open again after backups in each state, and the write and read below show
  // that the store still works.
  ASSERT_TRUE(h->init(&args_));
  ASSERT_TRUE(h->setValue(kSub, "k", "v", true, 0));
  EXPECT_EQ(read(h), "v");
}

// Host objects that fail inside an SDK call: whatever they throw comes back
// as the slot's failure and an error line, never as an exception.
class ThrowingList : public StringList {
 public:
  void add(const char*) override { throw std::bad_alloc(); }
  // An int is not derived from std::exception, so only a catch-all can stop it. It has no text to
  // pass on, which is why the log is expected to say "unknown exception".
  const char* at(uint64_t) override { throw 42; }
  // Claims one element, so that a call walking the list goes on to at() and meets the throw there.
  uint64_t size() override { return 1; }
};
class ThrowingConfigs : public Configs {
 public:
  uint64_t count() override { throw std::runtime_error("host bag failed"); }
};

TEST_F(Handler, NoExceptionCrossesTheBoundary) {
  IConfigHandler* h = openHandler();
  // Besides giving k a value to check at the end, this makes sure that the store has a
  // sub-database name. subDbNames must have something to add before add() can throw.
  ASSERT_TRUE(h->setValue(kSub, "k", "v", true, 0));
  ThrowingList list;
  ThrowingConfigs bag;
  EXPECT_FALSE(h->subDbNames(&list, 0));
  EXPECT_FALSE(h->multiRemove(kSub, &list, false, 0));
  EXPECT_FALSE(h->multiWrite(kSub, &bag, false, 0));
  EXPECT_TRUE(logged("ZEBHandler::subDbNames", "exception"));
  EXPECT_TRUE(logged("ZEBHandler::multiRemove", "unknown exception"));
  // For a standard exception the error line carries its own text, here the message thrown by
  // count().
  EXPECT_TRUE(logged("ZEBHandler::multiWrite", "host bag failed"));
  // After three calls cut short by exceptions the store still answers, and k has kept its value.
  EXPECT_EQ(read(h), "v");
}

}  // namespace
}  // namespace zebtest
