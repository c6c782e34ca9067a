/*
 * Turns the command line into an Invocation, or ends the run itself with a message and an exit
 * status. A first pass picks out the command word, so that an unknown command can be named
 * plainly. Then CLI11 parses against a tree of commands whose options write straight into the
 * caller's Invocation. One function builds that tree, and it runs a second time to answer the help
 * command from an unparsed copy. The caller runs a command only when the result is -1; by then the
 * command name is set and the checks on its arguments have passed.
 */
#include "cli_options.h"

#include <CLI/CLI.hpp>
#include <iostream>
#include <set>

#include "commands_watch.h"
#include "console.h"

#ifndef ZEBCFG_VERSION
// Used when the build defines no version, so that --version still prints a line: zebcfg 0.
#define ZEBCFG_VERSION "0"
#endif

namespace zebcfg {
namespace {

// The statuses told here repeat the kExit constants of commands.h by hand, so a change to one side
// needs the same change on the other. Both trees that parseCommandLine builds show this text.
constexpr const char* kDescription =
    "zebcfg: look inside the shared configuration store and change it.\n"
    "Loads the SDK like any program of the suite and works on the store of the current user.\n"
    "Exit status (the reason follows on standard error): 0 done; 1 not found (a key, sub-database or\n"
    "backup); 2 usage; 3 the store is not open, damaged or refused; 4 busy past --wait (another\n"
    "process holds the writer or is recovering the store); 5 standard output failed.\n"
    "A value that begins with '-' goes after '--': zebcfg set SUBDB KEY -- -5\n"
    "When the store is damaged: zebcfg check, zebcfg backups, zebcfg salvage, zebcfg restore.";

constexpr const char* kExportHelp =
    "Write every sub-database (or the named ones) with its pairs as JSON to standard output:\n"
    "  {\"format\": \"zebcfg-export\", \"version\": 1, \"subdbs\": {NAME: {KEY: VALUE, ...}, ...}}\n"
    "Bytes are kept exactly: a value that is not valid UTF-8 becomes {\"hex\": \"...\"}, and a name or\n"
    "key that is not valid UTF-8 becomes the member name \"\\u0000hex:...\" (no real name begins with\n"
    "a NUL byte). import reads the same document back.";

constexpr const char* kImportHelp =
    "Replace each sub-database named in an export document (FILE, or - for standard input) with\n"
    "exactly its pairs: one transaction per sub-database, all or nothing. Sub-databases the file\n"
    "does not name stay as they are. Prints added/changed/removed counts per sub-database. A file\n"
    "that is not a valid export, or holds what the store would refuse (a key or value beyond the\n"
    "engine's limits), changes nothing (exit 2 for a file that is no export, with the byte position\n"
    "of a JSON error; 3 for contents the store would refuse).";

constexpr const char* kCheckHelp =
    "Judge the store (or a data file) read-only, without the SDK's opening sequence (which would\n"
    "write to it): the SDK's checking helper, in a process of its own, judges the three meta pages\n"
    "and every page as the library does; then every sub-database is read to its end. Prints the\n"
    "pairs read per sub-database and the first damage found, with the engine's code and name.\n"
    "Without the helper (it belongs beside the SDK library, in zebsdk/zebsdk-check) only the\n"
    "reading runs, and a note says so.\n"
    "Exit status: 0 whole, 3 damaged or unreadable, 4 another process is recovering it.";

constexpr const char* kBackupsHelp =
    "List every copy of this user's store that could serve to restore it: the SDK's backups (bak,\n"
    "bak~, priority-bak, temp-bak) and the data files kept aside by a repair (*.failed), each with\n"
    "its path, time, size, sub-databases, pairs and whether it passes check.";

constexpr const char* kRestoreHelp =
    "Put a good copy in place of the live store: GENERATION as zebcfg backups names it, or --file\n"
    "PATH; by default the newest backup that passes check (each one is checked, a damaged one is\n"
    "passed over and named). When the live data file is damaged, restore salvages it first: every\n"
    "pair it still gives is kept, and the backup gives only what could not be read (zebcfg salvage\n"
    "shows the same beforehand). Refused while any other process has the store open (its engine\n"
    "lock file is locked) or is opening or recovering it (the recovery lock FOLDER.recovery.lock is\n"
    "held). The replaced data file is kept at FOLDER.failed, or when that name is taken at\n"
    "FOLDER.failed.TIME (no kept file is ever overwritten), unless a salvage read it whole; the\n"
    "result is checked before zebcfg says it is done. Without the checking helper the copies are\n"
    "judged by zebcfg's own reading and nothing is salvaged.\n"
    "Exit status: 0 restored, 1 no such backup, 3 refused or nothing passes check, 4 busy.";

constexpr const char* kSalvageHelp =
    "Say how the damaged live store would be rebuilt, per sub-database: the pairs its data file\n"
    "still gives, and what the newest good backup (or GENERATION, or --file PATH) gives where it\n"
    "gives none; and whether the damaged file would be kept. Nothing is changed unless --apply is\n"
    "given: then the rebuilt store, checked, takes its place, as restore would do it. Needs the\n"
    "checking helper; held like restore (no other process may have the store open).\n"
    "Exit status: 0 done (or the store is whole: nothing to do), 1 no data file or no such backup,\n"
    "3 refused or nothing can be read, 4 busy.";

// An empty sub-database name reaches the engine as its main table, where a
// write would plant a pair that looks like a sub-database of another name.
const CLI::Validator kSubDbName(
    [](std::string& name) {
      // CLI11 takes the returned text as the error: an empty result accepts the name, any other
      // text stops the parse and the run ends with kExitUsage. The name itself is left unchanged.
      return name.empty() ? std::string("a sub-database name must not be empty") : std::string();
    },
    "", "sub-database name");

void addFileOption(CLI::App* app, Invocation* inv) {
  // For the commands that can read a file instead of the live store. restore and salvage fill the
  // same dataFile field through --file options of their own, where the file is the source of
  // pairs.
  app->add_option("--file", inv->dataFile,
                  "Read this data file (a backup, a copy) read-only instead of the live store")
      ->type_name("PATH");
}

void addWaitOption(CLI::App* app, Invocation* inv) {
  // Only commands that write get this option; on get it is an unknown option and so a usage error.
  // Range includes both ends: 3600000 ms, one hour, is accepted and 3600001 is not. Without the
  // option waitMs stays 0.
  app->add_option("--wait", inv->waitMs,
                  "While another process holds the store's writer, retry for up to MS milliseconds")
      ->type_name("MS")
      ->check(CLI::Range(0u, 3600000u));
}

// The first argument that names the command, skipping the global options
// (and the values of those that take one).
std::string commandWord(int argc, char** argv) {
  // Each global option that takes its value as a separate argument must be listed here, or the
  // value is mistaken for the command. With "--linger 5 get A B" the loop meets --linger, steps
  // over 5 and returns get; unlisted, it would return 5 and the run would end as an unknown
  // command.
  static const std::set<std::string> kWithValue = {"--setting", "--linger"};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // After "--" nothing is an option any more, so the next argument is the command even when it
    // begins with a dash.
    if (a == "--") return i + 1 < argc ? argv[i + 1] : "";
    if (kWithValue.count(a)) {
      ++i;
      continue;
    }
    // Flags end up here, and so does the joined form --linger=5: it carries its value in the same
    // argument, is not equal to the listed name, and needs no extra step.
    if (!a.empty() && a[0] == '-') continue;
    return a;
  }
  // No command was given. parseCommandLine lets this pass, since "zebcfg --help" is valid without
  // one, and CLI11 reports the missing command in the other cases.
  return "";
}

// Options keep references to the fields of inv and to helpTopic, so both must outlive the parse.
// Several commands bind the same field, such as subDb or key; that works because one run accepts a
// single command.
void buildApp(CLI::App& app, Invocation* inv, std::string* helpTopic) {
  app.require_subcommand(1);
  // Lets a global option stand after the command, as in "zebcfg get A B -v". A subcommand copies
  // this setting from its parent when it is created, so the call must come before the first
  // add_subcommand.
  app.fallthrough(true);
  app.set_version_flag("--version", std::string("zebcfg ") + ZEBCFG_VERSION);
  app.set_help_all_flag("--help-all", "Describe zebcfg and every command");
  app.add_flag("-v,--verbose", inv->verbose,
               "Write the SDK's log lines to standard error (turns on its info lines for this run)");
  app.add_flag("--reports", inv->reports, "Print the SDK's reports as JSON lines on standard output");
  app.add_option("--setting", inv->settings,
                 "Answer the SDK's setting KEY with VALUE for this run only (not stored); repeatable")
      ->type_name("KEY=VALUE");
  app.add_option("--linger", inv->lingerSeconds,
                 "Keep the store open SECONDS after the command, so that the SDK's maintenance thread runs "
                 "(it posts the database report a minute after the store opens)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0u, 3600u));

  auto* get = app.add_subcommand("get", "Print the value of KEY in SUBDB");
  get->add_option("SUBDB", inv->subDb, "Sub-database name")->required()->check(kSubDbName);
  get->add_option("KEY", inv->key, "Key")->required();
  get->add_flag("--raw", inv->raw, "Print the exact bytes, without a final newline");
  addFileOption(get, inv);

  auto* set = app.add_subcommand("set", "Store VALUE under KEY in SUBDB (committed before zebcfg says done)");
  set->footer(
      "VALUE - reads the value from standard input, --value-file FILE from a file: any length, any\n"
      "bytes but NUL (the SDK's interface carries NUL-terminated texts).");
  set->add_option("SUBDB", inv->subDb, "Sub-database name")->required()->check(kSubDbName);
  set->add_option("KEY", inv->key, "Key")->required();
  // Not marked required, because --value-file can take its place. CLI11 refuses the two together
  // through excludes below; that at least one is there is checked in parseCommandLine after the
  // parse.
  auto* value = set->add_option("VALUE", inv->value, "Value, or - to read it from standard input");
  auto* valueFile =
      set->add_option("--value-file", inv->valueFile, "Read the value from FILE")->type_name("FILE");
  value->excludes(valueFile);
  set->add_flag("--buffered", inv->buffered,
                "Queue the write (not immediate), then flush the queue and check that the value landed");
  addWaitOption(set, inv);

  auto* rm = app.add_subcommand("rm", "Remove KEY from SUBDB (a missing key counts as removed)");
  rm->add_option("SUBDB", inv->subDb, "Sub-database name")->required()->check(kSubDbName);
  rm->add_option("KEY", inv->key, "Key")->required();
  addWaitOption(rm, inv);

  auto* keys = app.add_subcommand("keys", "List the keys of SUBDB, one per line, in the store's order");
  keys->add_option("SUBDB", inv->subDb, "Sub-database name")->required()->check(kSubDbName);
  keys->add_flag("--json", inv->json, "One JSON array of the keys (a key may hold a newline)");
  keys->add_flag("-0,--null", inv->nulSeparated, "End each key with a NUL byte instead of a newline");
  addFileOption(keys, inv);

  app.add_subcommand("subdbs", "List the sub-databases, one per line");

  auto* drop = app.add_subcommand("drop", "Delete SUBDB with all its pairs");
  drop->add_option("SUBDB", inv->subDb, "Sub-database name")->required()->check(kSubDbName);
  addWaitOption(drop, inv);

  auto* exp = app.add_subcommand("export", "Write sub-databases and their pairs as JSON to standard output");
  exp->footer(kExportHelp);
  // Collects any number of names, and the check runs on each of them. No name leaves subDbs empty,
  // which stands for the whole store.
  exp->add_option("SUBDB", inv->subDbs, "Sub-databases to export (default: all)")->check(kSubDbName);
  addFileOption(exp, inv);

  auto* imp = app.add_subcommand("import", "Replace sub-databases with the contents of an export document");
  imp->footer(kImportHelp);
  imp->add_option("FILE", inv->file, "Export document, or - for standard input")->required();
  imp->add_flag("--merge", inv->merge, "Keep the pairs of a sub-database that the document does not name");
  imp->add_flag("--dry-run", inv->dryRun, "Print the added/changed/removed counts, change nothing");
  addWaitOption(imp, inv);

  app.add_subcommand(
      "backup", "Ask the SDK for a backup now and say where the copy went (as the SDK's log lines tell)");
  // The watch command is declared elsewhere but has to join the tree here: the check for unknown
  // commands and the help command both search this tree.
  addWatchCommand(app, inv);
  app.add_subcommand(
      "info", "Show the database folder, whether the store is open, path type, engine version and settings");

  auto* check =
      app.add_subcommand("check", "Read the whole store (or a data file) read-only and report damage");
  check->footer(kCheckHelp);
  addFileOption(check, inv);

  auto* backups =
      app.add_subcommand("backups", "List the backup copies of the store and whether each passes check");
  backups->footer(kBackupsHelp);

  auto* restore = app.add_subcommand("restore", "Put a backup copy in place of the live store");
  restore->footer(kRestoreHelp);
  auto* generation = restore->add_option("GENERATION", inv->generation,
                                         "A copy as zebcfg backups names it (default: newest good)");
  auto* from = restore->add_option("--file", inv->dataFile, "Restore from this data file")->type_name("PATH");
  // Both would name the copy to restore, so giving the two is a usage error. With neither,
  // generation and dataFile stay empty and the newest good backup is meant.
  generation->excludes(from);

  auto* salvage = app.add_subcommand(
      "salvage", "Say what a repair of the damaged store would keep, or do it with --apply");
  salvage->footer(kSalvageHelp);
  auto* salvageGeneration =
      salvage->add_option("GENERATION", inv->generation,
                          "The backup that fills in, as zebcfg backups names it (default: newest good)");
  auto* salvageFrom =
      salvage->add_option("--file", inv->dataFile, "Fill in from this data file")->type_name("PATH");
  salvageGeneration->excludes(salvageFrom);
  // The flag is false unless typed, so a plain salvage stays a report and changing the store takes
  // an explicit word.
  salvage->add_flag("--apply", inv->apply, "Put the salvaged store in place (without it: a dry run)");

  auto* help = app.add_subcommand("help", "Describe zebcfg, or one COMMAND");
  // The topic goes to a string of the parser and not into Invocation, since parseCommandLine
  // answers help itself and no command handler sees it.
  help->add_option("COMMAND", *helpTopic, "The command to describe");
}

CLI::App* findCommand(CLI::App& app, const std::string& name) {
  // The filter that accepts everything is needed: without a filter CLI11 returns only the
  // subcommands found by a parse, which is none before parse has run. Returns null for an unknown
  // name.
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    if (sub->check_name(name)) return sub;
  }
  return nullptr;
}

}  // namespace

int parseCommandLine(int argc, char** argv, Invocation* inv) {
  CLI::App app{kDescription, "zebcfg"};
  std::string helpTopic;
  buildApp(app, inv, &helpTopic);

  const std::string word = commandWord(argc, argv);
  // Runs before the parse, so it also wins over --help: "zebcfg --help bogus" reports bogus and
  // exits 2.
  if (!word.empty() && !findCommand(app, word)) {
    writeErr("zebcfg: unknown command '" + word + "' (zebcfg help lists the commands)\n");
    return kExitUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    // --help, --help-all, --version: printed on standard output.
    const int code = app.exit(e);
    // A short text may still sit in the stream's buffer, and a full disk shows only when it is
    // written out. The flush therefore comes before the stream is tested.
    std::cout.flush();
    if (std::cout) return code;
    writeErr("zebcfg: cannot write to standard output\n");
    return kExitOutput;
  } catch (const CLI::ParseError& e) {
    // Names the command in both lines when there is one: a missing KEY for get starts with
    // "zebcfg: get: " and points to 'zebcfg help get'. Without a command both parts are dropped.
    const std::string where = word.empty() ? std::string() : word + ": ";
    writeErr("zebcfg: " + where + e.what() + "\nRun 'zebcfg help" + (word.empty() ? "" : " " + word) +
             "' for usage.\n");
    return kExitUsage;
  }
  // Without a filter this lists the parsed subcommands, and require_subcommand(1) has made sure
  // there is exactly one.
  for (const auto* sub : app.get_subcommands()) inv->command = sub->get_name();
  if (inv->command == "set") {
    CLI::App* set = findCommand(app, "set");
    // Counts are used because an omitted VALUE and an empty one both leave inv->value empty. An
    // empty VALUE is a legal value to store; an omitted one is refused here.
    if (set->get_option("VALUE")->count() == 0 && set->get_option("--value-file")->count() == 0) {
      writeErr(
          "zebcfg: set: give VALUE, - (read it from standard input) or --value-file FILE\n"
          "Run 'zebcfg help set' for usage.\n");
      return kExitUsage;
    }
  }
  if (inv->command == "help") {
    // A fresh, unparsed copy: the parsed one describes its chosen command.
    Invocation unused;
    // These two only give the second tree something to bind to. The topic the user typed is in
    // helpTopic, filled by the first parse.
    std::string topic;
    CLI::App fresh{kDescription, "zebcfg"};
    buildApp(fresh, &unused, &topic);
    if (helpTopic.empty()) {
      writeOut(fresh.help());
    } else if (CLI::App* sub = findCommand(fresh, helpTopic)) {
      // The argument is put before the command's name in the usage line, so that it reads "zebcfg
      // get" and not just "get".
      writeOut(sub->help("zebcfg"));
    } else {
      writeErr("zebcfg: help: unknown command '" + helpTopic + "'\n");
      return kExitUsage;
    }
    if (flushOut()) return kExitOk;
    writeErr("zebcfg: help: cannot write to standard output\n");
    return kExitOutput;
  }
  // Lies outside the exit statuses 0 to 5, so the caller cannot confuse going on with a finished
  // run.
  return -1;
}

}  // namespace zebcfg
