#include "cli_options.h"

#include <CLI/CLI.hpp>

#include "commands_watch.h"

namespace zebcfg {
namespace {

constexpr const char* kDescription =
    "zebcfg: look inside the shared configuration store and change it.\n"
    "Loads the SDK like any program of the suite and works on the store of the current user.\n"
    "Exit status: 0 done, 1 the store refused (the reason follows on standard error), 2 usage error.\n"
    "A value that begins with '-' goes after '--': zebcfg set SUBDB KEY -- -5";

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
    "that is not a valid export changes nothing (exit 1, with the byte position of a JSON error).";

// An empty sub-database name reaches the engine as its main table, where a
// write would plant a pair that looks like a sub-database of another name.
const CLI::Validator kSubDbName(
    [](std::string& name) {
      return name.empty() ? std::string("a sub-database name must not be empty") : std::string();
    },
    "", "sub-database name");

}  // namespace

int parseCommandLine(int argc, char** argv, Invocation* inv) {
  CLI::App app{kDescription, "zebcfg"};
  app.require_subcommand(1);
  app.fallthrough(true);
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

  auto* set = app.add_subcommand("set", "Store VALUE under KEY in SUBDB (committed before zebcfg says done)");
  set->add_option("SUBDB", inv->subDb, "Sub-database name")->required()->check(kSubDbName);
  set->add_option("KEY", inv->key, "Key")->required();
  set->add_option("VALUE", inv->value, "Value")->required();
  set->add_flag("--buffered", inv->buffered,
                "Queue the write (not immediate), then flush the queue and check that the value landed");

  auto* rm = app.add_subcommand("rm", "Remove KEY from SUBDB (a missing key counts as removed)");
  rm->add_option("SUBDB", inv->subDb, "Sub-database name")->required()->check(kSubDbName);
  rm->add_option("KEY", inv->key, "Key")->required();

  auto* keys = app.add_subcommand("keys", "List the keys of SUBDB, one per line, in the store's order");
  keys->add_option("SUBDB", inv->subDb, "Sub-database name")->required()->check(kSubDbName);

  app.add_subcommand("subdbs", "List the sub-databases, one per line");

  auto* drop = app.add_subcommand("drop", "Delete SUBDB with all its pairs");
  drop->add_option("SUBDB", inv->subDb, "Sub-database name")->required()->check(kSubDbName);

  auto* exp = app.add_subcommand("export", "Write sub-databases and their pairs as JSON to standard output");
  exp->footer(kExportHelp);
  exp->add_option("SUBDB", inv->subDbs, "Sub-databases to export (default: all)")->check(kSubDbName);

  auto* imp = app.add_subcommand("import", "Replace sub-databases with the contents of an export document");
  imp->footer(kImportHelp);
  imp->add_option("FILE", inv->file, "Export document, or - for standard input")->required();

  app.add_subcommand(
      "backup", "Ask the SDK for a backup now and say where the copy went (as the SDK's log lines tell)");
  addWatchCommand(app, inv);
  app.add_subcommand("info",
                     "Show the database folder, path type, first storage error, engine version and settings");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }
  for (const auto* sub : app.get_subcommands()) inv->command = sub->get_name();
  return -1;
}

}  // namespace zebcfg
