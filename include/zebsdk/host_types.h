// Host-facing value types and interfaces that the SDK exchanges with a host.
//
// Every interface is an abstract class of pure virtual functions in a fixed
// slot order (slot 0 is the virtual destructor); hosts built with a compiler
// that lays out virtual tables like GCC (GCC, clang, MinGW-w64) share them.
// Texts are NUL-terminated UTF-8 owned by the caller unless said otherwise.
#pragma once

#include <cstdint>

#include "config_value.h"

// Database-kind selector. Only 0 (the configuration store) is served; every
// other value is refused.
typedef int32_t DbType;

// The value output of getValue and getFactoryConfig. The array is owned by
// the buffer and comes from malloc: a successful read frees the old array,
// then stores a new one of length + 1 bytes (NUL-terminated); an empty value
// leaves data null and length 0. The host frees data with free().
// Zero-initialized by default: the SDK frees whatever data holds before a
// read, so a buffer with an indeterminate pointer would free a wild one.
struct ConfigBuffer {
  char* data = nullptr;
  int32_t length = 0;
};

// A list of texts owned by the host. The SDK appends results with add (which
// must copy the text), reads keys with at and size.
class IStringList {
 public:
  virtual ~IStringList() = default;
  virtual void add(const char* text) = 0;
  virtual void clear() = 0;
  virtual const char* at(uint64_t index) = 0;
  virtual uint64_t size() = 0;
};

// An ordered text dictionary. The SDK implements it for its reports and reads
// or fills host implementations in batch operations.
//
// setValue(key, keyLen, value, valueLen): a length below 1 takes the whole
// NUL-terminated text, otherwise the first len bytes; a null key or value
// does nothing. An existing key keeps its place and takes the new value.
// Pointers returned by keyAt, getValue and valueAt stay valid until the bag
// changes or is destroyed; they are null for an absent key or an index out of
// range.
class IConfigs {
 public:
  virtual ~IConfigs() = default;
  virtual void setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) = 0;
  virtual void setValue(const char* key, const char* value) = 0;
  virtual void remove(const char* key) = 0;
  virtual const char* keyAt(uint64_t index) = 0;
  virtual const char* getValue(const char* key) = 0;
  virtual const char* valueAt(uint64_t index) = 0;
  virtual uint64_t count() = 0;
  virtual void clear() = 0;
};

// The host's argument object for init. The SDK calls only getValue, once per
// callback key, and destroys the returned value (a String text is freed).
class IHostArgs {
 public:
  virtual ~IHostArgs() = default;
  virtual ConfigValue getValue(const char* key) = 0;
};

// The argument of overWrite: with clearFirst the sub-database is emptied,
// then keysToRemove (may be null) are removed, then pairsToWrite (may be null)
// are written, all in one transaction.
struct OverwriteRequest {
  bool clearFirst;
  IStringList* keysToRemove;
  IConfigs* pairsToWrite;
};

// A write transaction of the host's own pacing on one sub-database. Obtained
// from IConfigHandler::createWriteTxn and given back with releaseWriteTxn
// (never deleted by the host). Used by one thread from begin to release.
// status: 0 ready, 1 no database, 2 null name, 3 no sub-database, 4 the
// transaction or its table failed to open (for example another writer).
class IWriteTxn {
 public:
  virtual ~IWriteTxn() = default;
  virtual bool begin(const char* subDbName) = 0;
  virtual bool commit() = 0;
  virtual bool abort() = 0;
  virtual int32_t dbType() = 0;
  virtual uint32_t status() = 0;
};

// Called by the host's resetter with the outcome of a factory reset, at once
// or later, on any thread.
typedef void (*FactoryConfigResetCallback)(bool succeeded);

class IFactoryConfigVerifier {
 public:
  virtual ~IFactoryConfigVerifier() = default;
  virtual bool verify() = 0;
};

class IFactoryConfigResetter {
 public:
  virtual ~IFactoryConfigResetter() = default;
  virtual void reset(FactoryConfigResetCallback done) = 0;
};

// The result of IConfigHandler::reservedQuery, returned by value.
struct ReservedQueryResult {
  int32_t code;
  void* pointer;
};

static_assert(sizeof(bool) == 1, "bool is one byte");
static_assert(sizeof(ConfigBuffer) == 16, "ConfigBuffer is 16 bytes");
static_assert(sizeof(OverwriteRequest) == 24, "OverwriteRequest is 24 bytes");
static_assert(sizeof(ReservedQueryResult) == 16, "ReservedQueryResult is 16 bytes");
