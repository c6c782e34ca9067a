/*
 * Reads a store to its end in a child process and reports what was found, so that an engine crash
 * on damaged pages ends the child and not zebcfg. In the child, scan fills a StoreCheck and toJson
 * turns it into text; the parent parses that output and fromJson rebuilds the result. A child that
 * died or could not run leaves only a signal or a failure text, which problem turns into one line.
 */
#include "store_check.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
// A known false positive of GCC 12: once the JSON library's value lookups are
// inlined here, its null-dereference check sees a null object on a path the
// library never takes. The check reports at the library's own lines, so the
// exception covers the library's header only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif
#include <nlohmann/json.hpp>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "engine_info.h"
#include "engine_store.h"
#include "isolated.h"
#include "json_codec.h"
#include "platform.h"

namespace zebcfg {
namespace {

using nlohmann::json;

// Table names and messages go through encodeKey because dump() throws on strings that are not
// valid UTF-8. The target, crash signal and failure are left out: the parent fills those in. A
// field added here needs its counterpart in fromJson.
json toJson(const StoreCheck& c) {
  json tables = json::array();
  for (const auto& t : c.tables)
    tables.push_back({{"name", encodeKey(t.name)}, {"pairs", t.pairs}, {"code", t.code}});
  return {{"opened", c.opened},
          {"openCode", c.openCode},
          {"openError", encodeKey(c.openError)},
          {"pageSize", c.pageSize},
          {"tables", tables},
          {"damageCode", c.damageCode},
          {"damageWhere", encodeKey(c.damageWhere)}};
}

void fromJson(const json& j, StoreCheck* c) {
  c->opened = j.value("opened", false);
  c->openCode = j.value("openCode", 0);
  std::string error;
  if (!decodeKey(j.value("openError", ""), &c->openError, &error)) c->openError.clear();
  c->pageSize = j.value("pageSize", 0u);
  c->damageCode = j.value("damageCode", 0);
  if (!decodeKey(j.value("damageWhere", ""), &c->damageWhere, &error)) c->damageWhere.clear();
  for (const auto& t : j.value("tables", json::array())) {
    TableCheck table{"", t.value("pairs", uint64_t{0}), t.value("code", 0)};
    const std::string name = t.value("name", "");
    // Keeps the encoded name when decoding fails, so the table still appears with its pair count.
    if (!decodeKey(name, &table.name, &error)) table.name = name;
    c->tables.push_back(std::move(table));
  }
}

// Keeps the first damage only; later codes still show in their own table's entry.
void noteDamage(StoreCheck* c, int code, const std::string& where) {
  if (c->damageCode != 0) return;
  c->damageCode = code;
  c->damageWhere = where;
}

// Damage does not stop the scan: it is noted, the store restarted, and the next table read, so one
// bad table does not hide the state of the rest.
StoreCheck scan(const std::string& target, bool isFile) {
  StoreCheck c;
  EngineStore store;
  const bool opened = isFile ? store.openFile(target, &c.openCode, &c.openError)
                             : store.openFolder(target, &c.openCode, &c.openError);
  if (!opened) return c;
  c.opened = true;
  c.pageSize = store.pageSize();
  std::vector<std::string> names;
  if (const int rc = store.tableNames(&names); rc != 0) {
    noteDamage(&c, rc, "the list of sub-databases");
    store.restart();
  }
  for (const auto& name : names) {
    TableCheck t{name, 0, 0};
    t.code = store.walk(name, [&](std::string_view, std::string_view value) {
      // Touch the value's bytes: a large value lives on pages of its own.
      volatile char sink = value.empty() ? 0 : value[value.size() - 1];
      (void)sink;
      ++t.pairs;
    });
    if (t.code == kEngineIncompatible) continue;  // a plain pair of the main table, not a sub-database
    // The count stops where the walk did: a table that breaks on its 501st pair reports "after 500
    // pairs".
    if (t.code != 0)
      noteDamage(&c, t.code,
                 "sub-database " + quoteName(name) + " after " + std::to_string(t.pairs) + " pairs");
    c.tables.push_back(t);
    if (t.code != 0) store.restart();  // the damage ended the read transaction
  }
  uint64_t records = 0;
  if (const int rc = store.walkFreeList(&records); rc != 0)
    noteDamage(&c, rc, "the engine's list of free pages");
  return c;
}

}  // namespace

// Includes the pairs read from damaged tables before they broke off.
uint64_t StoreCheck::pairs() const {
  uint64_t n = 0;
  for (const auto& t : tables) n += t.pairs;
  return n;
}

// The order matters: after a failure or a crash nothing came back from the child, so opened is
// still false and testing it first would report an open error with no text.
std::string StoreCheck::problem() const {
  if (!failure.empty()) return failure;
  if (crashSignal != 0)
    return std::string("the engine crashed reading it (signal ") + std::to_string(crashSignal) + ", " +
           sys::signalName(crashSignal) + "): it is damaged";
  if (!opened) return openError + ": " + engineCodeText(openCode);
  if (damageCode != 0) return "damaged: " + damageWhere + ": " + engineCodeText(damageCode);
  return "";
}

StoreCheck checkStore(const std::string& folderOrFile, bool isFile) {
  const IsolatedResult r = runIsolated([&](int* status) {
    // The status is 0 for a damaged store too; the damage travels in the JSON.
    const StoreCheck c = scan(folderOrFile, isFile);
    *status = 0;
    return toJson(c).dump();
  });
  StoreCheck c;
  if (r.ran) {
    const json j = json::parse(r.output, nullptr, false);
    if (j.is_object()) {
      fromJson(j, &c);
    } else {
      c.failure = "the checking process handed back no result";
    }
  } else if (r.signal != 0) {
    c.crashSignal = r.signal;
  } else {
    c.failure = r.error;
  }
  // Set after all outcomes, so a crashed or failed check still names what it was reading.
  c.target = folderOrFile;
  return c;
}

// Opens the store in a child as well and passes the size back as decimal text, such as "4096". A
// failed open, a crash and a child that could not run all give 0.
uint32_t storePageSize(const std::string& folder) {
  const IsolatedResult r = runIsolated([&](int* status) {
    EngineStore store;
    int code = 0;
    std::string error;
    *status = 0;
    return store.openFolder(folder, &code, &error) ? std::to_string(store.pageSize()) : std::string("0");
  });
  return r.ran ? static_cast<uint32_t>(std::strtoul(r.output.c_str(), nullptr, 10)) : 0;
}

}  // namespace zebcfg
