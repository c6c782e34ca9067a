// zebcfg's command-line conventions, its manual and completion, and the
// everyday gaps: values from a file or standard input, partial imports, keys
// with newlines, and a failure that must never look like success.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "zebcfg_runner.h"

namespace zebcfgtest {
namespace {

using nlohmann::json;

// Stays a json value, so callers call dump() when they write it to a file.
json exportDocument(const json& subDbs) {
  return json{{"format", "zebcfg-export"}, {"version", 1}, {"subdbs", subDbs}};
}

TEST(ZebcfgCli, VersionHelpAndErrorsFollowTheUsualConventions) {
  const Profile p = Profile::fresh();
  Result r = run(p, {"--version"});
  EXPECT_EQ(r.status, 0);
  // rfind with position 0 can match only at the very start, so this is a "starts with" test; the
  // version after the name is left open.
  EXPECT_EQ(r.out.rfind("zebcfg ", 0), 0u) << r.out;

  r = run(p, {"help", "restore"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "Usage: zebcfg restore")) << r.out;
  r = run(p, {"help"});
  EXPECT_EQ(r.status, 0);
  for (const char* command : {"check", "backups", "restore", "watch", "import"})
    EXPECT_TRUE(contains(r.out, command)) << command << "\n" << r.out;

  // message is the required start of standard error, not all of it. "zebcfg: get: " fixes the
  // program and command prefix and leaves the rest of the wording free.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The second case puts a global option first: the error must name the unknown word, not the
  // option. Every case has to exit with 2.
  const std::vector<Case> cases = {
      {{"sett", "app", "k", "v"}, "zebcfg: unknown command 'sett'"},
      {{"--verbose", "frobnicate"}, "zebcfg: unknown command 'frobnicate'"},
      {{"get", "only-subdb"}, "zebcfg: get: "},
      {{"keys", "--no-such-option", "app"}, "zebcfg: keys: "},
      {{"help", "sett"}, "zebcfg: help: unknown command 'sett'"},
      {{"set", "app", "k"}, "zebcfg: set: give VALUE"},
  };
  for (const auto& c : cases) {
    r = run(p, c.args);
    EXPECT_EQ(r.status, 2) << c.args[0] << "\n" << describe(r);
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
  }
}

TEST(ZebcfgCli, TheManualAndTheCompletionAreBuiltFromTheRealCommands) {
#ifdef ZEBCFG_MANPAGE
  const std::string manual = readBytes(ZEBCFG_MANPAGE);
  ASSERT_FALSE(manual.empty()) << ZEBCFG_MANPAGE;
  // The page is roff source, where a hyphen is written as \-, so --dry-run has to be looked up as
  // \-\-dry\-run.
  for (const char* part : {".TH ZEBCFG \"1\"", "WHEN THE STORE IS DAMAGED", "zebcfg check", "zebcfg backups",
                           "zebcfg restore", "\\-\\-value\\-file", "\\-\\-dry\\-run"})
    EXPECT_TRUE(contains(manual, part)) << part;
#else
  // Not fatal, so the completion below is still tested when the manual is missing.
  ADD_FAILURE() << "help2man was not found, so the manual page was not built (scripts/setup installs it)";
#endif

  const Profile p = Profile::fresh();
  const std::string script = p.root() + "/complete.sh";
  // Plays the part of bash: COMP_WORDS is the typed line, COMP_CWORD the index of the word to
  // complete, and _zebcfg leaves its answers in COMPREPLY. For "zebcfg che" the index is 1 and the
  // answer "check". Each echo joins the answers with spaces into one line of output.
  writeBytes(script, "source '" + std::string(ZEBCFG_COMPLETION) +
                         "'\n"
                         "COMP_WORDS=(zebcfg che); COMP_CWORD=1; _zebcfg; echo \"${COMPREPLY[*]}\"\n"
                         "COMP_WORDS=(zebcfg import --d); COMP_CWORD=2; _zebcfg; echo \"${COMPREPLY[*]}\"\n"
                         "COMP_WORDS=(zebcfg restore ba); COMP_CWORD=2; _zebcfg; echo \"${COMPREPLY[*]}\"\n");
  // The third argument replaces zebcfg as the program to run. It has to be bash, since the script
  // uses arrays.
  const Result r = run(p, {script}, "/bin/bash");
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "check\n--dry-run\nbak bak~ bak.failed\n");
}

TEST(ZebcfgFaults, ExportNamesEachSubDatabaseOnceAndImportTakesItBack) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"set", "app", "k", "v"}).status, 0);
  const Result e = run(p, {"export", "app", "app"});
  ASSERT_EQ(e.status, 0) << describe(e);
  EXPECT_EQ(std::count(e.out.begin(), e.out.end(), '\n') > 0, true);
  // The stored key and value are "k" and "v", so neither can match the quoted name. After the
  // first match the search goes on one character later and must find nothing: a JSON object with
  // the same name twice is read differently by different parsers.
  const size_t first = e.out.find("\"app\"");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(e.out.find("\"app\"", first + 1), std::string::npos) << e.out;
  const std::string file = p.root() + "/app.json";
  writeBytes(file, e.out);
  const Result i = run(p, {"import", file});
  EXPECT_EQ(i.status, 0) << describe(i);
  EXPECT_TRUE(contains(i.out, "imported 1 sub-database: ")) << i.out;
}

TEST(ZebcfgFaults, ADocumentTheStoreWouldRefuseChangesNothing) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"set", "first", "k", "before"}).status, 0);
  const json before = userSubDbs(exportStore(p));
  struct Case {
    const char* what;
    json doc;
  };
  // Each document pairs a valid change to "first" with one entry that is too long. json objects
  // keep their names sorted, so "first" comes before "second" and before the name made of n's. An
  // import that wrote as it read would already have set k to "after" when it met the bad entry.
  const std::vector<Case> cases = {
      {"key beyond the engine's limit",
       exportDocument({{"first", {{"k", "after"}}}, {"second", {{std::string(3000, 'x'), "v"}}}})},
      {"name beyond the engine's limit",
       exportDocument({{"first", {{"k", "after"}}}, {std::string(3000, 'n'), {{"k", "v"}}}})},
  };
  for (const auto& c : cases) {
    const std::string file = p.root() + "/doc.json";
    writeBytes(file, c.doc.dump());
    const Result r = run(p, {"import", file});
    EXPECT_EQ(r.status, 3) << c.what << "\n" << describe(r);
    EXPECT_TRUE(contains(r.err, "beyond the engine's limit")) << r.err;
    EXPECT_TRUE(contains(r.err, "the store was not changed")) << r.err;
    // Compares all user sub-databases, so both a changed k and a leftover new name would fail
    // here.
    EXPECT_EQ(userSubDbs(exportStore(p)), before) << c.what;
  }
}

TEST(ZebcfgEveryday, ValuesComeFromStandardInputOrAFileAtAnySize) {
  const Profile p = Profile::fresh();
  std::string big(200 * 1024, 'a');
  // Every 97th byte becomes one from 0x80 to 0xBF: offset 0 gets 0x80, offset 97 gets 0xA1 (97 %
  // 64 is 33). UTF-8 allows these only after a lead byte, and here they follow an 'a' or start the
  // value, so the text is invalid throughout.
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>(0x80 + i % 64);  // not UTF-8
  const std::string file = p.root() + "/value.bin";
  writeBytes(file, big);
  // The value "-" stands for standard input, which the fourth argument of run() connects to the
  // file. Reading back with --raw adds no newline, so the bytes can be compared as they are.
  Result r = run(p, {"set", "app", "big", "-"}, ZEBCFG_EXE, file);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(run(p, {"get", "--raw", "app", "big"}).out, big);
  r = run(p, {"set", "app", "fromfile", "--value-file", file});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(run(p, {"get", "--raw", "app", "fromfile"}).out, big);

  // The length is given because a string built from the bare literal would end at the NUL and hold
  // just "a".
  writeBytes(file, std::string("a\0b", 3));
  r = run(p, {"set", "app", "nul", "--value-file", file});
  EXPECT_EQ(r.status, 3) << describe(r);
  EXPECT_TRUE(contains(r.err, "NUL byte")) << r.err;
  // A source that cannot be read is a usage error (2), while the NUL above was a value that was
  // read and then refused (3).
  r = run(p, {"set", "app", "dir", "--value-file", p.root()});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "is a directory")) << r.err;
  r = run(p, {"set", "app", "missing", "--value-file", p.root() + "/no-such-file"});
  EXPECT_EQ(r.status, 2) << describe(r);
  // Status 1 means no value: the refused write left no key behind, not even one cut off at the
  // NUL.
  EXPECT_EQ(run(p, {"get", "app", "nul"}).status, 1);
}

TEST(ZebcfgEveryday, KeysWithNewlinesListAsJsonOrNulSeparated) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"set", "app", "two\nlines", "v"}).status, 0);
  ASSERT_EQ(run(p, {"set", "app", "plain", "v"}).status, 0);
  Result r = run(p, {"keys", "--json", "app"});
  ASSERT_EQ(r.status, 0);
  // Parsed before comparing, so spacing in the output does not matter.
  EXPECT_EQ(json::parse(r.out), json::parse(R"(["plain", "two\nlines"])"));
  r = run(p, {"keys", "-0", "app"});
  // A NUL ends each key, the last one included: 5 + 1 for "plain" and 9 + 1 for the key with the
  // newline make 16. The explicit length keeps the inner NULs in the expected string.
  EXPECT_EQ(r.out, std::string("plain\0two\nlines\0", 16));
}

TEST(ZebcfgEveryday, ImportCanMergeAndCanOnlyTellWhatItWouldDo) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"set", "app", "keep", "1"}).status, 0);
  ASSERT_EQ(run(p, {"set", "app", "change", "old"}).status, 0);
  const std::string file = p.root() + "/doc.json";
  // The store has change and keep, the document change and add. A plain import makes the
  // sub-database equal to the document, so keep counts as removed; with --merge it stays and the
  // count is 0.
  writeBytes(file, exportDocument({{"app", {{"change", "new"}, {"add", "x"}}}}).dump());

  Result r = run(p, {"import", "--dry-run", file});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(contains(r.out, "\"app\": 1 added, 1 changed, 1 removed\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "nothing was changed")) << r.out;
  // Checks the store itself, since the printed promise alone would not show that the dry run wrote
  // nothing.
  EXPECT_EQ(run(p, {"get", "app", "change"}).out, "old\n");

  r = run(p, {"import", "--merge", "--dry-run", file});
  EXPECT_TRUE(contains(r.out, "\"app\": 1 added, 1 changed, 0 removed\n")) << r.out;
  r = run(p, {"import", "--merge", file});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(userSubDbs(exportStore(p)),
            json::parse(R"({"app": {"add": "x", "change": "new", "keep": "1"}})"));
}

TEST(ZebcfgEveryday, TheSettingsLockFileIsNeverOpenedThroughALink) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"subdbs"}).status, 0);
  // The file is never created, so the link planted below points at nothing. Opening the lock
  // through it with a create flag would make the file appear, which the last check looks for.
  const std::string victim = p.root() + "/victim";
  ASSERT_EQ(::unlink((p.settingsFile() + ".lock").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (p.settingsFile() + ".lock").c_str()), 0);
  // The SDK stores its path type at every open, so the file is written.
  const Result r = run(p, {"set", "app", "k", "v"});
  // The store write has to succeed even though the settings lock cannot be opened.
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(::access(victim.c_str(), F_OK), -1) << "the link was followed";
}

TEST(ZebcfgEveryday, AFullStandardOutputIsAnErrorForEveryCommand) {
  const Profile p = Profile::fresh();
  ASSERT_EQ(run(p, {"set", "app", "k", "v"}).status, 0);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"get", "app", "k"},
        {"keys", "app"},
        {"subdbs"},
        {"export"},
        {"info"},
        {"check"},
        {"backups"},
        {"help"},
        {"get", "--file", p.priorityDbDir() + "/mdbx.dat", "app", "k"}}) {
    // run() captures standard output itself, so a small script is needed to send it to /dev/full,
    // where every write fails for lack of space. Standard error is still captured.
    const std::string script = p.root() + "/full.sh";
    // With exec the shell becomes zebcfg, so the status seen is zebcfg's own. Single quotes keep
    // each argument whole, as long as none contains a single quote.
    std::string line = "exec '" + std::string(ZEBCFG_EXE) + "'";
    for (const auto& a : args) line += " '" + a + "'";
    writeBytes(script, line + " > /dev/full\n");
    const Result r = run(p, {script}, "/bin/sh");
    EXPECT_EQ(r.status, 5) << args[0] << "\n" << describe(r);
    EXPECT_TRUE(contains(r.err, "standard output")) << args[0] << "\n" << r.err;
  }
}

}  // namespace
}  // namespace zebcfgtest
