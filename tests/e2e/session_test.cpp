// A host session through the exports alone: init and uninit in every order,
// the factory-configuration read, and hosts that hand over too little or
// the wrong things. This program is no suite program.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

#include "e2e/e2e_host.h"

namespace zebtest {
namespace e2e {
namespace {

// Drives one IConfigHandler in this process and judges it by return values and by what the log,
// report and settings recorders collected. Plain sessions come first, then factory reads with a
// verifier and a resetter, then two parameterised suites that vary the init arguments and the
// answers of the settings store. The exact counts expected here need the recorders and the
// library's process-wide state fresh at the start of each test.
constexpr const char* kInitTag = "ZEBDbManager::initPriorityDb";
constexpr const char* kFactoryEvent = "zebhub_factory_config_acquire";

// With immediate false the value is only buffered, and a later uninit or last release has to write
// it out.
bool put(IConfigHandler* h, const char* key, const char* value, bool immediate = true) {
  return h->setValue("prefs", key, value, immediate, 0);
}
// Turns a failed read into "<missing>", which keeps it apart from an empty value that was read
// successfully.
std::string read(IConfigHandler* h, const char* key) {
  Buffer buffer;
  return h->getValue("prefs", key, buffer.get(), 0) ? buffer.str() : "<missing>";
}

TEST(E2eSession, SecondInitOpensNothingAndUninitThenInitReopens) {
  IConfigHandler* h = openHandler();
  ASSERT_TRUE(h->isInit());
  // Copied into a string, because the name is compared again after uninit, when getDbName gives
  // null.
  const std::string db = h->getDbName(0);
  EXPECT_EQ(db, priorityDir());
  ASSERT_TRUE(put(h, "k", "v"));

  HostArgs again;
  again.setAllCallbacks();
  // Init on an open handler reports success; the count of "initDb start" staying at 1 shows that
  // the database was not opened again.
  EXPECT_TRUE(h->init(&again));
  EXPECT_EQ(LogRecorder::instance().count(kInitTag, "initDb start"), 1u);
  EXPECT_EQ(read(h, "k"), "v");

  ASSERT_TRUE(put(h, "buffered", "b", false));
  // The handler pointer stays usable after this: reads and writes fail and getDbName gives null
  // until the next init. The buffered value was put just before, so finding it after the reopening
  // proves that uninit wrote it.
  h->uninit();
  EXPECT_FALSE(h->isInit());
  EXPECT_EQ(read(h, "k"), "<missing>");
  EXPECT_FALSE(put(h, "k2", "v2"));
  EXPECT_EQ(h->getDbName(0), nullptr);

  EXPECT_TRUE(h->init(&again));
  EXPECT_TRUE(h->isInit());
  // uninit cleared the log slot; the second init took the callback anew.
  EXPECT_EQ(LogRecorder::instance().count(kInitTag, "initDb start"), 2u);
  EXPECT_EQ(h->getDbName(0), db);
  EXPECT_EQ(read(h, "k"), "v");
  EXPECT_EQ(read(h, "buffered"), "b");
  EXPECT_TRUE(put(h, "k2", "v2"));
  deleteZEBHandlerCallback();
}

TEST(E2eSession, LastReleaseKeepsBufferedWritesForTheNextHandler) {
  IConfigHandler* h = openHandler();
  ASSERT_TRUE(put(h, "queued", "q", false));
  // Queuing the removal of a key that was never written still succeeds, and it must not disturb
  // the write queued before it.
  ASSERT_TRUE(h->remove("prefs", "never", false, 0));
  deleteZEBHandlerCallback();

  IConfigHandler* next = openHandler();
  EXPECT_EQ(read(next, "queued"), "q");
  deleteZEBHandlerCallback();
}

// --- Factory configuration ---------------------------------------------------

class Verifier : public IFactoryConfigVerifier {
 public:
  explicit Verifier(bool answer) : answer_(answer) {}
  bool verify() override {
    ++asked;
    return answer_;
  }
  int asked = 0;

 private:
  bool answer_;
};

// Calls done from inside reset, so the outcome reaches the library before the getFactoryConfig
// call that asked for the reset has returned.
class SyncResetter : public IFactoryConfigResetter {
 public:
  explicit SyncResetter(bool outcome) : outcome_(outcome) {}
  void reset(FactoryConfigResetCallback done) override {
    ++calls;
    done(outcome_);
  }
  int calls = 0;

 private:
  bool outcome_;
};

// Commits the value before each test, so a refused read comes from the verification state and not
// from missing data.
class E2eFactoryConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    h_ = openHandler();
    ASSERT_TRUE(h_->setValue("factory", "model", "z9", true, 0));
  }
  void TearDown() override { deleteZEBHandlerCallback(); }
  // The state is filled in on refusal as well. Callers preset it to -1, so a call that left it
  // untouched would fail their check. The value may be left out when only the outcome matters.
  bool fetch(int32_t* state, std::string* value = nullptr) {
    Buffer buffer;
    const bool ok = h_->getFactoryConfig("factory", "model", buffer.get(), state, 0);
    if (value) *value = buffer.str();
    return ok;
  }
  IConfigHandler* h_ = nullptr;
};

TEST_F(E2eFactoryConfig, VerifiedConfigurationIsReadAndVerifiedOnce) {
  Verifier verifier(true);
  h_->setFactoryConfigVerifier(&verifier);
  EXPECT_TRUE(h_->hasFactoryConfigVerifier());
  for (int i = 0; i < 2; ++i) {
    int32_t state = -1;
    std::string value;
    EXPECT_TRUE(fetch(&state, &value));
    EXPECT_EQ(state, 1);
    EXPECT_EQ(value, "z9");
  }
  // The first read settles the verification for both: the second neither asks the verifier again
  // nor posts another report.
  EXPECT_EQ(verifier.asked, 1);
  auto posts = ReportRecorder::instance().posts(kFactoryEvent);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].field("verify_result"), "2");
  EXPECT_EQ(posts[0].field("reset_result"), "0");
  EXPECT_EQ(posts[0].rate, 100u);
}

TEST_F(E2eFactoryConfig, ResetSucceedingOnTheCallingThreadServesTheNextRead) {
  Verifier verifier(false);
  SyncResetter resetter(true);
  h_->setFactoryConfigVerifier(&verifier);
  h_->setFactoryConfigResetter(&resetter);
  int32_t state = -1;
  // The verifier refuses and the reset succeeds within this very call, yet the call itself still
  // returns false with state 2. Only the next read is served.
  EXPECT_FALSE(fetch(&state));
  EXPECT_EQ(state, 2);
  std::string value;
  EXPECT_TRUE(fetch(&state, &value));
  EXPECT_EQ(state, 1);
  EXPECT_EQ(value, "z9");
  EXPECT_EQ(resetter.calls, 1);
  auto posts = ReportRecorder::instance().posts(kFactoryEvent);
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts.back().field("verify_result"), "1");
  EXPECT_EQ(posts.back().field("reset_result"), "2");
  EXPECT_EQ(posts.back().rate, 1u);
}

TEST_F(E2eFactoryConfig, FailedResetOrNoResetterRefusesEveryRead) {
  Verifier verifier(false);
  SyncResetter failing(false);
  h_->setFactoryConfigVerifier(&verifier);
  h_->setFactoryConfigResetter(&failing);
  for (int i = 0; i < 3; ++i) {
    int32_t state = -1;
    EXPECT_FALSE(fetch(&state));
    EXPECT_EQ(state, 2);
  }
  EXPECT_EQ(failing.calls, 1);  // a failed reset is final
  // Taking the resetter away does not reopen the question: the read is still refused with state 2.
  h_->setFactoryConfigResetter(nullptr);
  int32_t state = -1;
  EXPECT_FALSE(fetch(&state));
  EXPECT_EQ(state, 2);
  // Across these tests reset_result is "0" when verification passed and no reset ran, "1" after a
  // failed reset and "2" after a successful one.
  EXPECT_EQ(ReportRecorder::instance().posts(kFactoryEvent).back().field("reset_result"), "1");
}

// The value is in the store, but with nobody to vouch for it the first read is refused, and that
// refusal stays.
TEST_F(E2eFactoryConfig, NoVerifierAndNoResetterNeverReads) {
  int32_t state = -1;
  EXPECT_FALSE(fetch(&state));
  EXPECT_EQ(state, 2);
  // Registered too late: the one verification of the process is over.
  Verifier verifier(true);
  h_->setFactoryConfigVerifier(&verifier);
  EXPECT_FALSE(fetch(&state));
  EXPECT_EQ(state, 2);
  EXPECT_EQ(verifier.asked, 0);
}

// --- Hosts that hand over too little or the wrong things -------------------------

struct ArgsCase {
  // Also the suffix of the test's name, so it must be unique within the table and hold only
  // letters, digits and underscores.
  const char* name;
  // A function rather than a ready pointer, so the arguments are built when the test runs and not
  // during static initialisation.
  std::function<IHostArgs*()> make;
};

// Every key is present but none leads to a callable function: a text, a number, a null pointer and
// a bool. The object is static because its address is returned.
HostArgs* wrongKinds() {
  static HostArgs args;
  args.set(ZEBSDK_SETTING_GET_FUNC_KEY, ConfigValue::makeString("not a function"));
  args.set(ZEBSDK_SETTING_SET_FUNC_KEY, ConfigValue::makeInt32(7));
  args.set(ZEBSDK_POST_FUNC_KEY, ConfigValue::makePointer(nullptr));
  args.set(ZEBSDK_LOG_FUNC_KEY, ConfigValue::makeBool(true));
  return &args;
}

const ArgsCase kArgsCases[] = {
    {"NullObject", [] { return static_cast<IHostArgs*>(nullptr); }},
    {"NoCallbacks",
     [] {
       static HostArgs empty;
       return static_cast<IHostArgs*>(&empty);
     }},
    {"CallbacksOfWrongKinds", [] { return static_cast<IHostArgs*>(wrongKinds()); }},
};

// googletest finds this by argument-dependent lookup; without it a failure would print the bytes
// of the struct.
void PrintTo(const ArgsCase& c, std::ostream* os) {
  *os << c.name;
}

class E2eHostWithoutCallbacks : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(E2eHostWithoutCallbacks, StillGetsAWorkingStoreAndLaterCallbacksReachIt) {
  IConfigHandler* h = createZEBHandlerCallback();
  EXPECT_TRUE(h->init(GetParam().make()));
  EXPECT_TRUE(h->isInit());
  const char* db = h->getDbName(0);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(std::string(db), priorityDir());
  EXPECT_TRUE(put(h, "k", "v"));
  EXPECT_EQ(read(h, "k"), "v");
  h->backupNow();  // no settings callback: the backup time goes nowhere
  // Opening, writing and backing up without callbacks must leave both recorders empty, which makes
  // whatever appears later the work of the second init.
  EXPECT_TRUE(LogRecorder::instance().lines().empty());
  EXPECT_TRUE(SettingsStore::instance().writes().empty());

  // The callbacks arrive with a second init, for every key not yet held.
  HostArgs full;
  full.setAllCallbacks();
  EXPECT_TRUE(h->init(&full));
  int32_t state = -1;
  Buffer buffer;
  // Refused because no verifier is set; the call is made for the report it posts, which shows that
  // the post callback has arrived.
  EXPECT_FALSE(h->getFactoryConfig("prefs", "k", buffer.get(), &state, 0));
  EXPECT_EQ(ReportRecorder::instance().posts(kFactoryEvent).size(), 1u);
  // Failures are logged whatever the progress switch says.
  EXPECT_FALSE(h->getValue("no such table", "k", buffer.get(), 0));
  EXPECT_FALSE(LogRecorder::instance().lines().empty());
  h->uninit();
  deleteZEBHandlerCallback();
}

// The row's name completes the test name, as in
// Args/E2eHostWithoutCallbacks.StillGetsAWorkingStoreAndLaterCallbacksReachIt/NullObject.
INSTANTIATE_TEST_SUITE_P(Args, E2eHostWithoutCallbacks, ::testing::ValuesIn(kArgsCases),
                         [](const ::testing::TestParamInfo<ArgsCase>& row) { return row.param.name; });

// A settings store that answers every key with the same value.
ConfigValue gAnswer;
// Ignores both the key and the default it is given, so every setting the library asks for comes
// back equally odd. It is handed over as a bare pointer, so the compiler cannot check that its
// signature fits.
ConfigValue answerAll(const char*, const ConfigValue&) {
  return gAnswer;
}

// Builds a value whose kind is set by number. The payload is non-zero, so code that took it for a
// pointer would follow a bad address instead of stopping at a null check.
ConfigValue rawKind(uint32_t kind) {
  ConfigValue v;
  v.type = static_cast<ConfigValueType>(kind);
  v.payload.bits = 0xdeadbeefcafef00dull;
  return v;
}

struct SettingsCase {
  const char* name;
  std::function<ConfigValue()> answer;
};

// Text that is no number, is empty, or is far too long for 64 bits, then wrong kinds and integers
// at their limits. Each row must end in the same folder.
const SettingsCase kSettingsCases[] = {
    {"Letters", [] { return ConfigValue::makeString("garbage"); }},
    {"EmptyText", [] { return ConfigValue::makeString(""); }},
    {"HugeNumberText", [] { return ConfigValue::makeString("99999999999999999999999"); }},
    {"NegativeText", [] { return ConfigValue::makeString("-1"); }},
    {"Bool", [] { return ConfigValue::makeBool(true); }},
    {"Pointer", [] { return ConfigValue::makePointer(&gAnswer); }},
    {"UnnamedKind", [] { return rawKind(4); }},
    {"UnknownKind", [] { return rawKind(99); }},
    {"NegativeInt32", [] { return ConfigValue::makeInt32(-1); }},
    {"MaxInt32", [] { return ConfigValue::makeInt32(std::numeric_limits<int32_t>::max()); }},
    {"MinInt64", [] { return ConfigValue::makeInt64(std::numeric_limits<int64_t>::min()); }},
};

void PrintTo(const SettingsCase& c, std::ostream* os) {
  *os << c.name;
}

class E2eOddSettingsStore : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(E2eOddSettingsStore, FallsBackToThePriorityFolder) {
  // Set before init, which may already ask for settings.
  gAnswer = GetParam().answer();
  HostArgs args;
  args.setAllCallbacks();
  // Has to follow setAllCallbacks, which would otherwise put the ordinary settings getter back.
  args.set(ZEBSDK_SETTING_GET_FUNC_KEY, ConfigValue::makePointer(reinterpret_cast<void*>(&answerAll)));
  IConfigHandler* h = createZEBHandlerCallback();
  EXPECT_TRUE(h->init(&args));
  const char* db = h->getDbName(0);
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(std::string(db), priorityDir());
  EXPECT_TRUE(put(h, "k", "v"));
  EXPECT_EQ(read(h, "k"), "v");
  EXPECT_FALSE(LogRecorder::instance().contains("", "tryWriteDb fail")) << LogRecorder::instance().dump();
  h->backupNow();
  deleteZEBHandlerCallback();
  // Cleared only after the release, since the library can call answerAll until then.
  gAnswer = ConfigValue();
}

INSTANTIATE_TEST_SUITE_P(Answers, E2eOddSettingsStore, ::testing::ValuesIn(kSettingsCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& row) { return row.param.name; });

}  // namespace
}  // namespace e2e
}  // namespace zebtest
