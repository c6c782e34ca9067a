// zebcfg next to other writers of the same store: a refused write says the
// store is busy and leaves nothing half-written; what zebcfg acknowledged is
// never lost.
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <zebsdk/zebsdk.h>

#include "support/host_fakes.h"
#include "zebcfg_runner.h"

namespace zebcfgtest {
namespace {

using nlohmann::json;

// Gives the text of an import document, ready to be written to a file. The argument maps each
// sub-database name to an object of keys and values, so {"app": {"k": "imported"}} lands whole
// under "subdbs". dump() without an indent puts it all on one line.
std::string exportDocument(const json& subDbs) {
  return json{{"format", "zebcfg-export"}, {"version", 1}, {"subdbs", subDbs}}.dump();
}

// The SDK in this process, next to zebcfg, on a store that holds
// app/k=before; released however the test ends.
class HostHere {
 public:
  // Only creates the handler; start() does the init, so that a test can assert on the outcome,
  // which a constructor cannot return.
  HostHere() {
    args_.setAllCallbacks();
    handler_ = createZEBHandlerCallback();
  }
  ~HostHere() { deleteZEBHandlerCallback(); }
  // A copy would delete the handler a second time when it is destroyed.
  HostHere(const HostHere&) = delete;
  HostHere& operator=(const HostHere&) = delete;

  // False when the store could not be opened or given its first value.
  bool start() { return handler_->init(&args_) && handler_->setValue("app", "k", "before", true, 0); }
  IConfigHandler* operator->() const { return handler_; }

 private:
  // init() gets the address of this member, so it has to live as long as the handler. It does: the
  // destructor's body deletes the handler before any member is destroyed.
  zebtest::HostArgs args_;
  IConfigHandler* handler_ = nullptr;
};

// The profile has to be this process's own, so that the handler here and the zebcfg child meet on
// one store.
TEST(ZebcfgConcurrency, WriterInAnotherProcessMakesZebcfgSayBusy) {
  const Profile p = Profile::ofThisProcess();
  HostHere handler;
  ASSERT_TRUE(handler.start());
  const std::string file = p.root() + "/doc.json";
  // Changes an existing key and adds a new sub-database, so an import applied only in part would
  // show in either place.
  writeBytes(file, exportDocument({{"app", {{"k", "imported"}}}, {"other", {{"x", "1"}}}}));

  IWriteTxn* txn = handler->createWriteTxn(0);
  ASSERT_NE(txn, nullptr);
  // From here to releaseWriteTxn() the store has a writer, though nothing is written in the
  // transaction. Without --wait both commands below must give up with status 4.
  ASSERT_TRUE(txn->begin("held"));
  Result r = run(p, {"set", "app", "k", "during"});
  EXPECT_EQ(r.status, 4) << describe(r);
  EXPECT_TRUE(contains(r.err, "busy")) << r.err;
  r = run(p, {"import", file});
  EXPECT_EQ(r.status, 4) << describe(r);
  EXPECT_TRUE(contains(r.err, "busy")) << r.err;
  // Released with no commit, so k must still be "before" below.
  handler->releaseWriteTxn(txn);

  json subDbs = userSubDbs(exportStore(p));
  EXPECT_EQ(subDbs["app"], json({{"k", "before"}})) << "refused writes leave nothing behind";
  EXPECT_FALSE(subDbs.contains("other"));

  // The same file now goes in, which shows that the held transaction caused the refusal and not
  // the document.
  r = run(p, {"import", file});
  ASSERT_EQ(r.status, 0) << describe(r);
  subDbs = userSubDbs(exportStore(p));
  EXPECT_EQ(subDbs["app"], json({{"k", "imported"}}));
  EXPECT_EQ(subDbs["other"], json({{"x", "1"}}));
}

TEST(ZebcfgConcurrency, WritesWithWaitRetryUntilTheOtherWriterIsDone) {
  const Profile p = Profile::ofThisProcess();
  HostHere handler;
  ASSERT_TRUE(handler.start());
  const std::string file = p.root() + "/wait.json";
  writeBytes(file, exportDocument({{"waited", {{"x", "1"}}}}));

  IWriteTxn* txn = handler->createWriteTxn(0);
  ASSERT_NE(txn, nullptr);
  ASSERT_TRUE(txn->begin("held"));
  // Both children run while this process holds the store. They write different sub-databases, so
  // the result is the same whichever gets in first.
  Running set(p, {"set", "--wait", "60000", "app", "k", "during"});
  Running import(p, {"import", "--wait", "60000", file});
  // Gives the children time to run into the held transaction. A child that starts later finds the
  // store free and still passes, only without having waited.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  handler->releaseWriteTxn(txn);
  Result r = set.wait();
  EXPECT_EQ(r.status, 0) << describe(r);
  r = import.wait();
  EXPECT_EQ(r.status, 0) << describe(r);
  const json subDbs = userSubDbs(exportStore(p));
  EXPECT_EQ(subDbs["app"], json({{"k", "during"}}));
  EXPECT_EQ(subDbs["waited"], json({{"x", "1"}}));
}

TEST(ZebcfgConcurrency, TwoZebcfgWritersAtOnceLoseNothingAcknowledged) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"subdbs"}).status, 0);
  constexpr int kRounds = 6;
  constexpr int kPairs = 3000;
  std::map<std::string, json> acknowledged;
  std::set<std::string> refused;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> names;
    std::vector<json> contents;
    std::vector<Running> children;
    for (int writer = 0; writer < 2; ++writer) {
      // A name such as "w1-r3" occurs once in the whole test, so no later import may rightly
      // replace an acknowledged one. Each value repeats the name ("w1-r3-42"), so pairs that ended
      // up under the wrong writer would show.
      const std::string name = "w" + std::to_string(writer) + "-r" + std::to_string(round);
      json pairs = json::object();
      for (int i = 0; i < kPairs; ++i) pairs["key-" + std::to_string(i)] = name + "-" + std::to_string(i);
      const std::string file = p.root() + "/" + name + ".json";
      writeBytes(file, exportDocument({{name, pairs}}));
      names.push_back(name);
      contents.push_back(std::move(pairs));
    }
    // Started only after both files are written, so that the two imports run as close together as
    // possible.
    for (const auto& name : names)
      children.emplace_back(p, std::vector<std::string>{"import", p.root() + "/" + name + ".json"});
    int done = 0;
    // names, contents and children share one index: the result of child i decides whether names[i]
    // must be stored in full or be absent.
    for (size_t i = 0; i < children.size(); ++i) {
      const Result r = children[i].wait();
      if (r.status == 0) {
        acknowledged[names[i]] = contents[i];
        ++done;
      } else {
        EXPECT_EQ(r.status, 4) << describe(r);
        EXPECT_TRUE(contains(r.err, "busy")) << r.err;
        refused.insert(names[i]);
      }
    }
    EXPECT_GE(done, 1) << "one of two colliding writers always gets the store";
  }
  // Read once after the last round, so damage that a later round did to an earlier import is found
  // too.
  const json subDbs = userSubDbs(exportStore(p));
  for (const auto& [name, pairs] : acknowledged) EXPECT_EQ(subDbs[name], pairs) << name;
  for (const auto& name : refused) EXPECT_FALSE(subDbs.contains(name)) << name << " was refused, yet stored";
}

}  // namespace
}  // namespace zebcfgtest
