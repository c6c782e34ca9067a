/// \file
/// Where declared defaults (Store::setDefaults) are kept so that every
/// process, zebcfg included, can read them: one sub-database of the store,
/// "zebsdk_defaults", holding one pair per declared key.
///
/// Why in the store and not in a file beside its folder: the data file is
/// what moves when the SDK switches folders, what a backup copies and a
/// restore puts back, and what an export carries; a file beside the folder
/// would be left behind by each of them. The cost: the sub-database is
/// listed like any other (subDbNames, zebcfg subdbs and export) and takes one
/// of the store's 256 sub-databases, whatever the number of programs and
/// sub-databases that declare defaults.
///
/// A pair's key is the declaring sub-database's name and the key, with the
/// name's length in front so that neither needs escaping:
/// "<bytes of the name>:<name>:<key>" ("6:editor:theme"); its value is the
/// default as declared. Several programs may declare defaults for one
/// sub-database: each declaration writes only its own keys, and the one
/// declared last stands for a key two programs disagree on (each program's
/// own get still falls back to what it declared itself). A declaration that
/// matches what is stored commits nothing, so a program's start does not
/// write when its defaults did not change. A release before this one sees an
/// ordinary sub-database and leaves it alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zebsdk {
namespace client {

/// The sub-database of every declared default (see the top of this file).
constexpr const char kDefaultsSubDb[] = "zebsdk_defaults";

/// The key under which the default of key in subDb is kept.
inline std::string defaultsKey(std::string_view subDb, std::string_view key) {
  std::string out = std::to_string(subDb.size());
  out += ':';
  out.append(subDb.data(), subDb.size());
  out += ':';
  out.append(key.data(), key.size());
  return out;
}

/// The sub-database and key of a kept default's key; false for a key not in
/// that form.
inline bool parseDefaultsKey(std::string_view stored, std::string* subDb, std::string* key) {
  const size_t colon = stored.find(':');
  if (colon == 0 || colon == std::string_view::npos || colon > 9) return false;
  size_t length = 0;
  for (size_t i = 0; i < colon; ++i) {
    if (stored[i] < '0' || stored[i] > '9') return false;
    length = length * 10 + static_cast<size_t>(stored[i] - '0');
  }
  if (stored.size() < colon + 1 + length + 1 || stored[colon + 1 + length] != ':') return false;
  subDb->assign(stored.substr(colon + 1, length));
  key->assign(stored.substr(colon + 2 + length));
  return true;
}

namespace detail {

/// The kept defaults among wanted's keys (kept keys as defaultsKey makes
/// them); nullopt when the store cannot be read. Lists before it reads, so
/// that a missing sub-database or key is never read (the SDK would log it).
template <class StoreT>
std::optional<std::map<std::string, std::string>> keptDefaults(const StoreT& store,
                                                               const std::vector<std::string>& wanted) {
  std::optional<std::vector<std::string>> names = store.subDbNames();
  if (!names) return std::nullopt;
  std::map<std::string, std::string> kept;
  bool present = false;
  for (const std::string& name : *names) present = present || name == kDefaultsSubDb;
  if (!present || wanted.empty()) return kept;
  std::optional<std::vector<std::string>> keys = store.subDbKeys(kDefaultsSubDb);
  if (!keys) return std::nullopt;
  std::vector<std::string> found;
  for (const std::string& key : *keys) {
    if (std::binary_search(wanted.begin(), wanted.end(), key)) found.push_back(key);
  }
  if (found.empty()) return kept;
  std::optional<std::map<std::string, std::string>> values = store.multiRead(kDefaultsSubDb, found);
  if (!values) return std::nullopt;
  return values;
}

}  // namespace detail
}  // namespace client
}  // namespace zebsdk
