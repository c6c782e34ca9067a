// The batch slots read the host's list or bag whole before the store's
// writer is taken: another process's immediate write gets in while the
// host's object is still being read, and the host may call back into the
// SDK from it. The copy keeps what the host's object says item by item
// (gaps included) and is bounded.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "api/api_fixture.h"
#include "api/host_batch_copy.h"
#include "support/child.h"

namespace zebtest {
namespace {

using zebtest::ChildProcess;

// Writes one pair on each cue from the parent, immediately, and answers
// whether the SDK stored it.
ZEBTEST_CHILD(writeOnCue) {
  HostArgs hostArgs;
  hostArgs.setAllCallbacks();
  IConfigHandler* h = createZEBHandlerCallback();
  if (h == nullptr || !h->init(&hostArgs)) return 2;
  tellParent("ready");
  for (std::string cue; (cue = hearParent()) != "end";) {
    tellParent(h->setValue("batch_other", "k", cue.c_str(), true, 0) ? "written" : "refused");
  }
  deleteZEBHandlerCallback();
  return 0;
}

// A host's bag or list that runs onRead the first time an item of it is
// read (the batch is then under way inside the SDK).
class CueingPairs final : public Configs {
 public:
  CueingPairs(std::initializer_list<std::pair<std::string, std::string>> pairs, std::function<void()> onRead)
      : Configs(pairs), onRead_(std::move(onRead)) {}
  const char* getValue(const char* key) override {
    cue();
    return Configs::getValue(key);
  }
  void cue() {
    if (onRead_) std::exchange(onRead_, nullptr)();
  }

 private:
  std::function<void()> onRead_;
};

class CueingKeys final : public StringList {
 public:
  CueingKeys(std::vector<std::string> items, std::function<void()> onRead)
      : StringList(std::move(items)), onRead_(std::move(onRead)) {}
  const char* at(uint64_t index) override {
    if (onRead_) std::exchange(onRead_, nullptr)();
    return StringList::at(index);
  }

 private:
  std::function<void()> onRead_;
};

class HostBatch : public HostSession {};

// Each batch slot, its host object read while a write of another process
// and one of the host's own (from inside the object) are made.
TEST_F(HostBatch, WritesGetInWhileTheHostsObjectIsRead) {
  IConfigHandler* h = openHandler();
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(h->setValue("batch", "gone", "v", true, 0));
  ChildProcess other = ChildProcess::start("writeOnCue");
  ASSERT_EQ(other.readLine(), "ready");

  struct Outcome {
    std::string otherProcess = "not asked";
    bool ownWrite = false;
  };
  // The read of the host's object, while the slot runs: a write of another
  // process, then one of this host from inside its own object.
  auto writesDuring = [&](Outcome* out, const std::string& value) {
    return [&, out, value] {
      other.writeLine(value);
      out->otherProcess = other.readLine();
      out->ownWrite = h->setValue("batch_own", "k", value.c_str(), true, 0);
    };
  };
  struct Case {
    const char* name;
    std::function<bool(Outcome*)> run;
  };
  const Case cases[] = {
      {"multiWrite",
       [&](Outcome* o) {
         CueingPairs pairs({{"a", "1"}, {"b", "2"}}, writesDuring(o, "multiWrite"));
         return h->multiWrite("batch", &pairs, true, 0);
       }},
      {"multiRemove",
       [&](Outcome* o) {
         CueingKeys keys({"gone"}, writesDuring(o, "multiRemove"));
         return h->multiRemove("batch", &keys, true, 0);
       }},
      {"overWrite",
       [&](Outcome* o) {
         CueingPairs pairs({{"c", "3"}}, writesDuring(o, "overWrite"));
         OverwriteRequest request{false, nullptr, &pairs};
         return h->overWrite("batch", &request, true, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o;
    EXPECT_TRUE(c.run(&o));
    EXPECT_EQ(o.otherProcess, "written");
    EXPECT_TRUE(o.ownWrite);
    Buffer own;
    ASSERT_TRUE(h->getValue("batch_own", "k", own.get(), 0));
    EXPECT_EQ(own.str(), c.name);
  }
  other.writeLine("end");
  EXPECT_EQ(other.wait(), 0);

  Buffer value;
  ASSERT_TRUE(h->getValue("batch_other", "k", value.get(), 0));
  EXPECT_EQ(value.str(), "overWrite");
  for (const auto& [key, expected] :
       std::vector<std::pair<const char*, const char*>>{{"a", "1"}, {"c", "3"}}) {
    Buffer b;
    ASSERT_TRUE(h->getValue("batch", key, b.get(), 0)) << key;
    EXPECT_EQ(b.str(), expected);
  }
  Buffer gone;
  EXPECT_FALSE(h->getValue("batch", "gone", gone.get(), 0));
}

// A host object that throws while it is read leaves nothing of its batch.
TEST_F(HostBatch, AnObjectThatThrowsWritesNothing) {
  IConfigHandler* h = openHandler();
  ASSERT_NE(h, nullptr);
  int reads = 0;
  CueingPairs pairs({{"a", "1"}, {"b", "2"}}, [&] { ++reads; });
  class Throwing final : public Configs {
   public:
    using Configs::Configs;
    const char* getValue(const char* key) override {
      if (std::string(key) == "b") throw std::runtime_error("host failure");
      return Configs::getValue(key);
    }
  } throwing{{"a", "1"}, {"b", "2"}};
  EXPECT_FALSE(h->multiWrite("batch_throw", &throwing, false, 0));
  Buffer b;
  EXPECT_FALSE(h->getValue("batch_throw", "a", b.get(), 0));
  EXPECT_TRUE(h->multiWrite("batch_throw", &pairs, false, 0));
  EXPECT_EQ(reads, 1);
}

// A host list or bag with gaps: a null key stays a failed item.
class GappyPairs final : public Configs {
 public:
  using Configs::Configs;
  const char* keyAt(uint64_t index) override { return index == 1 ? nullptr : Configs::keyAt(index); }
  const char* getValue(const char* key) override {
    return std::string(key) == "null" ? nullptr : Configs::getValue(key);
  }
};

TEST(CopiedBatch, KeepsEveryItemGapsIncluded) {
  GappyPairs host{{"a", "1"}, {"skipped", "2"}, {"null", "x"}, {"a", "1"}};
  zebsdk::CopiedPairs pairs;
  ASSERT_TRUE(pairs.copyFrom(&host, "test"));
  ASSERT_EQ(pairs.count(), 3u);  // the host's bag keeps one "a"
  EXPECT_STREQ(pairs.keyAt(0), "a");
  EXPECT_EQ(pairs.keyAt(1), nullptr);
  EXPECT_STREQ(pairs.keyAt(2), "null");
  EXPECT_EQ(pairs.getValue("null"), nullptr);
  EXPECT_STREQ(pairs.getValue("a"), "1");
  EXPECT_EQ(pairs.getValue("skipped"), nullptr);

  class GappyKeys final : public StringList {
   public:
    using StringList::StringList;
    const char* at(uint64_t index) override { return index == 0 ? nullptr : StringList::at(index); }
  } hostKeys{"x", "y"};
  zebsdk::CopiedKeys keys;
  ASSERT_TRUE(keys.copyFrom(&hostKeys, "test"));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.at(0), nullptr);
  EXPECT_STREQ(keys.at(1), "y");
  EXPECT_EQ(keys.at(2), nullptr);
}

TEST(CopiedBatch, ABatchPastTheBoundIsRefused) {
  const std::string big(1000, 'v');
  Configs host{{"a", big}, {"b", big}};
  const size_t one = 1 + big.size() + zebsdk::kCopiedItemBytes;
  struct Case {
    size_t limit;
    bool copied;
  };
  for (const Case c : {Case{2 * one, true}, Case{2 * one - 1, false}, Case{0, false}}) {
    SCOPED_TRACE(c.limit);
    zebsdk::CopiedPairs pairs;
    EXPECT_EQ(pairs.copyFrom(&host, "test", c.limit), c.copied);
  }
  // An overwrite's list and bag share one bound.
  StringList removals{"k"};
  OverwriteRequest request{true, &removals, &host};
  zebsdk::CopiedOverwrite copy;
  EXPECT_FALSE(copy.copyFrom(request, "test", 2 * one));
  EXPECT_TRUE(copy.copyFrom(request, "test", 2 * one + 1 + zebsdk::kCopiedItemBytes));
  OverwriteRequest small{true, nullptr, &host};
  ASSERT_TRUE(copy.copyFrom(small, "test", 2 * one));
  EXPECT_TRUE(copy.request()->clearFirst);
  EXPECT_EQ(copy.request()->keysToRemove, nullptr);
  EXPECT_EQ(copy.request()->pairsToWrite->count(), 2u);
}

}  // namespace
}  // namespace zebtest
