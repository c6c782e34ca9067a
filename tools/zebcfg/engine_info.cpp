/*
 * Turns two raw facts about the storage engine into text for people: the version record found in
 * the loaded SDK, and numeric result codes. A code is first looked up in a table of explained
 * codes; the rest are told apart by sign, positive ones as system errors and negative ones by the
 * short name the engine gives. A missing record or an unnamed code still yields a usable text.
 */
#include "engine_info.h"

#include <cstring>
#include <map>

#include "engine_store.h"
#include "platform.h"

namespace zebcfg {
namespace {

// The leading fields of the engine's MDBX_version_info (the same in 0.11 and
// 0.12). Looked up by name, so a library without the record still runs.
struct EngineVersionRecord {
  // The record is read through a plain cast, so field order and widths must match the library's
  // own: the four numbers fill 8 bytes and the git pointers follow.
  uint8_t major;
  uint8_t minor;
  uint16_t release;
  uint32_t revision;
  struct {
    const char* datetime;
    const char* tree;
    const char* commit;
    const char* describe;
  } git;
  const char* sourcery;
};

}  // namespace

std::string engineVersionText() {
  // The record of the engine inside the loaded SDK, not of zebcfg's own copy.
  const void* symbol = sys::sdkLibrarySymbol("mdbx_version");
  if (!symbol) return "unknown (the SDK exports no mdbx_version record)";
  const auto* v = static_cast<const EngineVersionRecord*>(symbol);
  // std::to_string promotes the uint8_t fields to int, so a major of 0 prints as the digit and not
  // as a character.
  std::string text = "libmdbx " + std::to_string(v->major) + "." + std::to_string(v->minor) + "." +
                     std::to_string(v->release) + "." + std::to_string(v->revision);
  if (v->git.describe && *v->git.describe) text += std::string(" (") + v->git.describe + ")";
  return text;
}

std::string engineCodeText(int32_t code) {
  if (code == 0) return "0 (none)";
  static const std::map<int32_t, const char*> kNames = {
      {-30799, "MDBX_KEYEXIST: the key exists"},
      {kEngineNotFound, "MDBX_NOTFOUND: no such key or sub-database"},
      {-30797, "MDBX_PAGE_NOTFOUND: a page the database needs is missing (damaged)"},
      {-30796, "MDBX_CORRUPTED: the database is damaged"},
      {-30795, "MDBX_PANIC: the environment had a fatal error"},
      {-30794, "MDBX_VERSION_MISMATCH: the database was made by another engine version"},
      {-30793, "MDBX_INVALID: not a database file"},
      {-30792, "MDBX_MAP_FULL: the database reached its size limit"},
      {-30791, "MDBX_DBS_FULL: too many sub-databases"},
      {-30790, "MDBX_READERS_FULL: too many readers"},
      {-30788, "MDBX_TXN_FULL: the transaction is too large"},
      {-30784, "MDBX_INCOMPATIBLE: incompatible operation or sub-database flags"},
      {-30782, "MDBX_BAD_TXN: the transaction cannot go on"},
      {-30781, "MDBX_BAD_VALSIZE: a key or value of unsupported size"},
      {-30780, "MDBX_BAD_DBI: the sub-database handle is stale"},
      {kEngineBusy, "MDBX_BUSY: another writer holds the store"},
  };
  auto it = kNames.find(code);
  if (it != kNames.end()) return std::to_string(code) + " (" + it->second + ")";
  // System errors share the int with engine codes but are positive: 11 becomes "11 (" plus the
  // strerror text and ")".
  if (code > 0) return std::to_string(code) + " (" + std::strerror(code) + ")";
  const std::string name = engineCodeName(code);
  return std::to_string(code) + (name.empty() ? std::string(" (engine code)") : " (" + name + ")");
}

}  // namespace zebcfg
