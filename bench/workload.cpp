/*
 * Builds all keys, values and the access order up front from one fixed seed, so runs with the same
 * standard library use the same data. Writing a value later only copies a prepared text and stamps
 * a serial over its tail.
 */
#include "workload.h"

#include <cstdio>
#include <random>

namespace bench {

namespace {

// Printable text: the SDK stores NUL-terminated texts.
std::string randomText(std::mt19937_64& rng, size_t length) {
  // There are 64 characters; the minus 1 below keeps the terminating NUL out of the draw.
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  std::string text(length, ' ');
  for (char& c : text) c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return text;
}

}  // namespace

void stampSerial(std::string* value, uint64_t serial) {
  static const char kHex[] = "0123456789abcdef";
  char* end = &(*value)[0] + value->size();
  // Fills from the right, lowest digit first: serial 31 gives fourteen zeros, then 1f.
  for (int d = 1; d <= 16; ++d, serial >>= 4) end[-d] = kHex[serial & 15];
}

void Workload::writeValue(size_t i, uint64_t serial, std::string* out) const {
  out->assign(otherValue(i));
  stampSerial(out, serial);
}

Workload::Workload(size_t keyCount) {
  std::mt19937_64 rng(20261222);
  keys_.reserve(keyCount);
  values_.reserve(keyCount);
  char key[64];
  for (size_t i = 0; i < keyCount; ++i) {
    // Configuration-like keys: a few dozen sections, ordered numbering.
    std::snprintf(key, sizeof key, "app/section%02zu/setting%07zu", i % 40, i);
    keys_.emplace_back(key);
    values_.push_back(randomText(rng, kValueBytes));
  }
  for (size_t i = 0; i < 4096; ++i) others_.push_back(randomText(rng, kValueBytes));
  order_.resize(1u << 20);
  // Needs a keyCount of at least 1, since 0 would wrap the upper bound.
  std::uniform_int_distribution<uint32_t> pick(0, static_cast<uint32_t>(keyCount - 1));
  for (uint32_t& index : order_) index = pick(rng);
}

}  // namespace bench
