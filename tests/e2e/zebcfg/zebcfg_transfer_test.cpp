// export and import through the binary: exact round trips between profiles,
// and imports that must change nothing.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <zebsdk/zebsdk.h>

#include "support/host_fakes.h"
#include "zebcfg_runner.h"

namespace zebcfgtest {
namespace {

using nlohmann::json;

// Drives the zebcfg binary against separate profiles and judges it by exit status, by what it
// prints and by what a later export shows. Tests describe sub-databases as JSON, wrap them in the
// export envelope here, write the text to a file under the profile root and import it. Comparing
// the following export with the starting JSON shows whether the store took everything, or nothing
// when the import was refused. The last test writes through the SDK in its own process first and
// then lets the binary read the same profile.
json exportDocument(json subDbs) {
  return json{{"format", "zebcfg-export"}, {"version", 1}, {"subdbs", std::move(subDbs)}};
}

// A store with the shapes that break naive transfers. Written in the export
// form itself: text for valid UTF-8, {"hex"} for other bytes, the
// "\u0000hex:" member name for a key that is not valid UTF-8.
json awkwardStore() {
  json subDbs = json::object();
  // Double braces such as {{"hex", "80"}} make an object with one member; single braces would make
  // a two-element array. The key holding a NUL needs its length spelled out, because a plain
  // literal would end at that NUL: five characters for "\0hex:" plus eight hex digits give 13, and
  // they stand for the bytes of "key\xff".
  subDbs["shapes"] = {
      {"empty", ""},
      {"controls", "tab\there\nand \x01\x1f\x7f"},
      {"quotes", "\"quoted\" and \\backslash\\ and /slash/"},
      {"utf8", "gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
      {"latin1", {{"hex", "6772fcdf"}}},
      {"lone-continuation", {{"hex", "80"}}},
      {"overlong-slash", {{"hex", "c0af"}}},
      {"surrogate", {{"hex", "eda080"}}},
      {"all-high-bytes", {{"hex", "fffefdfc"}}},
      {std::string(400, 'k'), std::string(100000, 'v')},
      {std::string("\0hex:6b6579ff", 13), "value under a key that is not UTF-8"},
      {"", "value under the empty key"},
  };
  for (int i = 0; i < 40; ++i) subDbs["many-" + std::to_string(i)] = {{"k", std::to_string(i)}};
  // An explicit empty object, since a default json would be null. A sub-database without pairs has
  // to survive the trip as well.
  subDbs["empty-subdb"] = json::object();
  json big = json::object();
  // Values differ from their keys' numbers, key-3 holding value-21, so pairs that get mixed up
  // fail the comparison.
  for (int i = 0; i < 6000; ++i) big["key-" + std::to_string(i)] = "value-" + std::to_string(i * 7);
  subDbs["large"] = std::move(big);
  return subDbs;
}

TEST(ZebcfgTransfer, RoundTripIntoAnEmptyProfileKeepsEveryByte) {
  const Profile source = Profile::fresh("source");
  const json expected = awkwardStore();
  const std::string input = source.root() + "/input.json";
  // dump() throws on strings that are not valid UTF-8, which is why such bytes are in hex form
  // even in the input.
  writeBytes(input, exportDocument(expected).dump());
  Result r = run(source, {"import", input});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "") << "no progress line when stderr is not a terminal";
  EXPECT_TRUE(contains(r.out, "\"large\": 6000 added, 0 changed, 0 removed")) << r.out;

  r = run(source, {"export"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  // The false argument turns parse exceptions off: bad output becomes a discarded value, and the
  // assertion can show its first 500 bytes.
  const json first = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(first.is_discarded()) << r.out.substr(0, 500);
  EXPECT_EQ(userSubDbs(first), expected);

  const Profile target = Profile::fresh("target");
  const std::string carried = target.root() + "/carried.json";
  // The exported bytes go into the file as printed, not parsed and dumped again, so the import has
  // to accept the tool's own spelling.
  writeBytes(carried, r.out);
  r = run(target, {"import", carried});
  ASSERT_EQ(r.status, 0) << describe(r);
  const json second = exportStore(target);
  EXPECT_EQ(userSubDbs(second), userSubDbs(first));
  // The expected store has no maintable, so userSubDbs leaves it out and it needs this comparison
  // of its own.
  EXPECT_EQ(second["subdbs"]["maintable"], first["subdbs"]["maintable"]) << "maintable is carried too";

  // The bytes themselves, not only their JSON spelling.
  EXPECT_EQ(run(target, {"get", "--raw", "shapes", "all-high-bytes"}).out, "\xff\xfe\xfd\xfc");
  // Raw output is the value alone; even a trailing newline would fail here.
  EXPECT_EQ(run(target, {"get", "--raw", "shapes", "empty"}).out, "");
  EXPECT_EQ(run(target, {"get", "--raw", "shapes", "key\xff"}).out, "value under a key that is not UTF-8");

  // Importing the same document again changes nothing and says so.
  r = run(target, {"import", carried});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "\"shapes\": unchanged")) << r.out;
}

TEST(ZebcfgTransfer, ImportReportsWhatChangedAndOnlyTouchesNamedSubDbs) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"set", "kept", "a", "1"}).status, 0);
  ASSERT_EQ(run(p, {"set", "app", "same", "x"}).status, 0);
  ASSERT_EQ(run(p, {"set", "app", "edited", "old"}).status, 0);
  ASSERT_EQ(run(p, {"set", "app", "gone", "y"}).status, 0);
  const std::string file = p.root() + "/doc.json";
  writeBytes(file, exportDocument({{"app", {{"same", "x"}, {"edited", "new"}, {"fresh", "z"}}}}).dump());
  const Result r = run(p, {"import", file});
  ASSERT_EQ(r.status, 0) << describe(r);
  // "edited" goes from old to new, "fresh" is added, and "gone" is removed because the document
  // lacks it; "same" counts nowhere. An import replaces a named sub-database rather than merging
  // into it.
  EXPECT_TRUE(contains(r.out, "\"app\": 1 added, 1 changed, 1 removed")) << r.out;
  const json subDbs = userSubDbs(exportStore(p));
  EXPECT_EQ(subDbs["app"], json({{"edited", "new"}, {"fresh", "z"}, {"same", "x"}}));
  EXPECT_EQ(subDbs["kept"], json({{"a", "1"}}));

  // export of named sub-databases only; an unknown name is refused.
  Result named = run(p, {"export", "kept"});
  ASSERT_EQ(named.status, 0);
  EXPECT_EQ(json::parse(named.out)["subdbs"], json({{"kept", {{"a", "1"}}}}));
  named = run(p, {"export", "no-such"});
  EXPECT_EQ(named.status, 1);
  EXPECT_TRUE(contains(named.err, "no sub-database named \"no-such\"")) << named.err;
}

TEST(ZebcfgTransfer, ImportThatIsNotAnExportChangesNothing) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"set", "app", "k", "before"}).status, 0);
  const json before = userSubDbs(exportStore(p));
  const std::string valid = exportDocument({{"app", {{"k", "after"}}}}).dump();
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;  // part of stderr
    int status = 2;       // 3: a document the store could not hold
  };
  // dump() sorts members, so "subdbs" comes before "version" and 40 bytes end inside the string
  // "app", before its closing quote. The error is expected one past the end, at byte 41.
  const std::string truncated = valid.substr(0, 40);
  // find() gives the zero-based index of the first comma, 26. The second comma is the offending
  // one, at index 27, which is byte 28 when counting from one: hence the + 2 below.
  const std::string doubled = R"({"format": "zebcfg-export",, "version": 1})";
  // The space after "byte 1" keeps byte 10 or 17 from matching. Hex 610062 is "a", NUL, "b", and
  // "\0hex:6b" is another spelling of the key "k". The duplicate member is written as raw text
  // because a json object cannot hold the same key twice.
  const std::vector<Case> cases = {
      {"truncated JSON", truncated, "syntax error at byte " + std::to_string(truncated.size() + 1)},
      {"stray comma", doubled, "syntax error at byte " + std::to_string(doubled.find(",,") + 2)},
      {"binary file", readBytes(ZEBCFG_EXE).substr(0, 4096), "syntax error at byte 1 "},
      {"empty file", "", "syntax error at byte 1 "},
      {"JSON of another kind", R"({"app": {"k": "after"}})", "not a zebcfg export"},
      {"number as value", exportDocument({{"app", {{"k", 5}}}}).dump(), "subdbs/\"app\"/\"k\""},
      {"odd hex", exportDocument({{"app", {{"k", {{"hex", "abc"}}}}}}).dump(), "odd number of hex digits"},
      {"not a hex digit", exportDocument({{"app", {{"k", {{"hex", "zz"}}}}}}).dump(), "not a hex digit"},
      {"NUL inside a value", exportDocument({{"app", {{"k", {{"hex", "610062"}}}}}}).dump(), "NUL byte", 3},
      {"one key spelled twice",
       exportDocument({{"app", {{"k", "after"}, {std::string("\0hex:6b", 7), "again"}}}}).dump(),
       "given twice", 3},
      {"duplicate member",
       R"({"format": "zebcfg-export", "version": 1, "subdbs": {"app": {"k": "1", "k": "2"}}})",
       "appears twice"},
  };
  for (const auto& c : cases) {
    const std::string file = p.root() + "/bad.json";
    writeBytes(file, c.bytes);
    const Result r = run(p, {"import", file});
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << describe(r);
    EXPECT_TRUE(contains(r.err, c.message)) << c.what << "\n" << r.err;
    EXPECT_TRUE(contains(r.err, "the store was not changed")) << c.what << "\n" << r.err;
  }
  // The cases share one profile, so a single comparison at the end catches a change made by
  // whichever of them.
  EXPECT_EQ(userSubDbs(exportStore(p)), before);
  const Result missing = run(p, {"import", p.root() + "/no-such-file.json"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(contains(missing.err, "cannot open")) << missing.err;
  const Result folder = run(p, {"import", p.root()});
  EXPECT_EQ(folder.status, 2);
  EXPECT_TRUE(contains(folder.err, "is a directory")) << folder.err;
}

TEST(ZebcfgTransfer, LargeTransfersDrawProgressOnATerminal) {
  const Profile p = Profile::fresh();
  json large = json::object();
  for (int i = 0; i < 6000; ++i) large["key-" + std::to_string(i)] = "v";
  const std::string file = p.root() + "/large.json";
  writeBytes(file, exportDocument({{"large", large}}).dump());

  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The slave side can be opened only after both grantpt and unlockpt have succeeded on the
  // master.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  // Held open here too, so that the child's exit hangs nothing up and what it
  // drew stays readable.
  const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // The order matters: the import fills "large", which the export then reads.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"import", file}, std::vector<std::string>{"export", "large"}}) {
    const Result r = Running(p, args, ZEBCFG_EXE, "/dev/null", 0, terminal).wait();
    ASSERT_EQ(r.status, 0) << describe(r);
    // The child has ended: what it drew is waiting in the terminal.
    std::string drawn;
    char chunk[4096];
    pollfd ready{master, POLLIN, 0};
    // A zero timeout ends the loop once nothing is waiting. With the slave still held open, a
    // plain read would block instead of reporting the end.
    while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN)) {
      const ssize_t n = read(master, chunk, sizeof chunk);
      if (n <= 0) break;
      drawn.append(chunk, static_cast<size_t>(n));
    }
    EXPECT_TRUE(contains(drawn, args[0] + ": 6000/6000 pairs (100%)")) << args[0] << ": " << drawn;
  }
  close(slave);
  close(master);
}

TEST(ZebcfgTransfer, AnEmptySubDatabaseNameNeverReachesTheStore) {
  // The engine takes the empty name as its catalogue of names: a pair written
  // there would list as a sub-database "planted" that cannot be opened, and
  // every export after it would fail. The SDK refuses the name.
  const Profile p = Profile::ofThisProcess();
  zebtest::HostArgs args;
  args.setAllCallbacks();
  IConfigHandler* handler = createZEBHandlerCallback();
  handler->init(&args);
  // This accepted write shows that the handler works, so the refusal on the next line comes from
  // the empty name.
  ASSERT_TRUE(handler->setValue("app", "k", "v", true, 0));
  EXPECT_FALSE(handler->setValue("", "planted", "not a table", true, 0));
  deleteZEBHandlerCallback();

  const Result r = run(p, {"export"});
  EXPECT_EQ(r.status, 0) << describe(r);
  const json doc = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  EXPECT_FALSE(doc["subdbs"].contains("planted")) << r.out;
  EXPECT_EQ(doc["subdbs"]["app"], json({{"k", "v"}}));
}

}  // namespace
}  // namespace zebcfgtest
