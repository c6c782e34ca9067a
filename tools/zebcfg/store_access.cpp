#include "store_access.h"

#include <zebsdk/client/batch.h>

#include <algorithm>

#include "engine_info.h"

namespace zebcfg {
namespace {

// Keys per batch read: large enough to cost little, small enough that the
// progress line moves and the read transaction stays short.
constexpr size_t kBatchKeys = 1000;

// A read the SDK ended early on a damaged page still returns true; the
// storage error it recorded for the operation's own (fresh) thread tells.
void failIfCutShort(Outcome* outcome) {
  if (outcome->ok && outcome->errorCode != 0 && outcome->errorCode != kEngineNotFound) outcome->ok = false;
}

}  // namespace

bool listSubDbNames(Session& session, std::vector<std::string>* names, Outcome* failure) {
  zebsdk::client::StringList list;
  Outcome outcome = session.run([&](IConfigHandler* h) { return h->subDbNames(&list, 0); });
  failIfCutShort(&outcome);
  if (!outcome.ok) {
    *failure = std::move(outcome);
    return false;
  }
  *names = list.take();
  return true;
}

bool listKeys(Session& session, const std::string& name, std::vector<std::string>* keys, bool* exists,
              Outcome* failure) {
  zebsdk::client::StringList list;
  Outcome outcome = session.run([&](IConfigHandler* h) { return h->subDbKeys(name.c_str(), &list, 0); });
  failIfCutShort(&outcome);
  *exists = true;
  if (!outcome.ok) {
    if (outcome.notFound()) {
      *exists = false;
      keys->clear();
      return true;
    }
    *failure = std::move(outcome);
    return false;
  }
  *keys = list.take();
  return true;
}

bool readValues(Session& session, const std::string& name, const std::vector<std::string>& keys, Pairs* pairs,
                const std::function<void(uint64_t)>& onBatch, Outcome* failure) {
  for (size_t start = 0; start < keys.size(); start += kBatchKeys) {
    const size_t end = std::min(keys.size(), start + kBatchKeys);
    zebsdk::client::StringList batch(std::vector<std::string>(
        keys.begin() + static_cast<std::ptrdiff_t>(start), keys.begin() + static_cast<std::ptrdiff_t>(end)));
    zebsdk::client::Configs values;
    Outcome outcome = session.run([&](IConfigHandler* h) {
      return h->multiRead(name.c_str(), &batch, &values, /*allOrNothing=*/false, 0);
    });
    failIfCutShort(&outcome);
    if (!outcome.ok) {
      *failure = std::move(outcome);
      return false;
    }
    for (size_t i = start; i < end; ++i) {
      if (const std::string* v = values.find(keys[i])) pairs->emplace_back(keys[i], *v);
    }
    if (onBatch) onBatch(end - start);
  }
  return true;
}

}  // namespace zebcfg
