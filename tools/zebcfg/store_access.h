// Reading whole sub-databases through the handler: names, keys, and values
// in batches (one read transaction per batch). Each call reports the
// outcome of the operation that refused, for the caller's message.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "session.h"

namespace zebcfg {

using Pairs = std::vector<std::pair<std::string, std::string>>;

bool listSubDbNames(Session& session, std::vector<std::string>* names, Outcome* failure);
// A sub-database that does not exist gives true with *exists false.
bool listKeys(Session& session, const std::string& name, std::vector<std::string>* keys, bool* exists,
              Outcome* failure);
// Appends the pairs of keys that still exist, in the order of keys; calls
// onBatch with the number of keys each batch covered.
bool readValues(Session& session, const std::string& name, const std::vector<std::string>& keys, Pairs* pairs,
                const std::function<void(uint64_t)>& onBatch, Outcome* failure);

}  // namespace zebcfg
