/// \file
/// Host-facing value types and interfaces that the SDK exchanges with a host.
///
/// Every interface is an abstract class of pure virtual functions in a fixed
/// slot order (slot 0 is the virtual destructor). On Linux the tables are the
/// Itanium layout (GCC, clang). On Windows zebsdk.dll presents MSVC's layout:
/// one slot for the destructor, `this` before the hidden result pointer of a
/// by-value return, overloads in the order MSVC gives them. An MSVC (or
/// clang-cl) host gets it from the plain declarations below; for a MinGW host
/// (GCC or clang in GNU mode) the Windows declarations spell the same tables
/// out by hand: slot 0 is a placeholder for MSVC's deleting destructor, a
/// by-value return is a slot taking the result's address, and a host object's
/// own virtual destructor follows the table, where the SDK never looks.
///
/// The entry before each table (RTTI) differs between compilers, so
/// dynamic_cast and typeid on an SDK object are not supported across the
/// boundary, on any platform.
/// Texts are NUL-terminated UTF-8 owned by the caller unless said otherwise.
#pragma once

#include <cstdint>

#include "config_value.h"

/// 1 where the header spells MSVC's tables out for a GCC-style compiler.
#if defined(_WIN32) && !defined(_MSC_VER) && !defined(ZEBSDK_BUILDING)
#define ZEBSDK_MSVC_TABLES_BY_HAND 1
#include <new>
#else
#define ZEBSDK_MSVC_TABLES_BY_HAND 0
#endif

/// Database-kind selector. Only 0 (the configuration store) is served; every
/// other value is refused.
typedef int32_t DbType;

/// The value output of getValue and getFactoryConfig. The array is owned by
/// the buffer and comes from the shared heap (zebsdk::sharedHeapAlloc,
/// config_value.h): a successful read frees the old array, then stores a new
/// one of length + 1 bytes (NUL-terminated); an empty value leaves data null
/// and length 0. The host frees data with zebsdk::sharedHeapFree (on Linux
/// that is free(); on Windows the process heap).
struct ConfigBuffer {
  /// The value's bytes, NUL-terminated; null for an empty value.
  char* data;
  /// The value's length in bytes, without the terminator.
  int32_t length;
};

/// A list of texts owned by the host. The SDK appends results with add (which
/// must copy the text), reads keys with at and size.
class IStringList {
 public:
#if ZEBSDK_MSVC_TABLES_BY_HAND
  /// Slot 0 of MSVC's table; the SDK never calls it.
  virtual void* msvcDeletingDestructor(unsigned /*flags*/) {
    return this;
  }
#else
  /// Slot 0.
  virtual ~IStringList() = default;
#endif
  /// Slot 1: appends a copy of text.
  virtual void add(const char* text) = 0;
  /// Slot 2: empties the list (the SDK does not call it).
  virtual void clear() = 0;
  /// Slot 3: the text at a zero-based index, valid until the list changes.
  virtual const char* at(uint64_t index) = 0;
  /// Slot 4: the number of texts.
  virtual uint64_t size() = 0;
#if ZEBSDK_MSVC_TABLES_BY_HAND
  virtual ~IStringList() = default;
#endif
};

/// An ordered text dictionary. The SDK implements it for its reports and reads
/// or fills host implementations in batch operations.
///
/// setValue(key, keyLen, value, valueLen): a length below 1 takes the whole
/// NUL-terminated text, otherwise the first len bytes; a null key or value
/// does nothing. An existing key keeps its place and takes the new value.
/// Pointers returned by keyAt, getValue and valueAt stay valid until the bag
/// changes or is destroyed; they are null for an absent key or an index out of
/// range.
///
/// Slot 1 is the four-argument setValue, slot 2 the two-argument one. MSVC
/// puts an overload group where its first member is declared and orders the
/// group in reverse, hence the MSVC declaration order below. The SDK's own
/// bag (the report handed to the post callback) is never destroyed by the
/// host.
class IConfigs {
 public:
#if ZEBSDK_MSVC_TABLES_BY_HAND
  /// Slot 0 of MSVC's table; the SDK never calls it.
  virtual void* msvcDeletingDestructor(unsigned /*flags*/) {
    return this;
  }
#else
  /// Slot 0.
  virtual ~IConfigs() = default;
#endif
#if defined(_MSC_VER)
  virtual void setValue(const char* key, const char* value) = 0;
  virtual void setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) = 0;
#else
  /// Slot 1: sets key to value, each given with a length (see above).
  virtual void setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) = 0;
  /// Slot 2: sets key to value, both NUL-terminated.
  virtual void setValue(const char* key, const char* value) = 0;
#endif
  /// Slot 3: removes key; an absent key is no error.
  virtual void remove(const char* key) = 0;
  /// Slot 4: the key at a zero-based index, in insertion order.
  virtual const char* keyAt(uint64_t index) = 0;
  /// Slot 5: the value of key.
  virtual const char* getValue(const char* key) = 0;
  /// Slot 6: the value at a zero-based index.
  virtual const char* valueAt(uint64_t index) = 0;
  /// Slot 7: the number of pairs.
  virtual uint64_t count() = 0;
  /// Slot 8: removes every pair.
  virtual void clear() = 0;
#if ZEBSDK_MSVC_TABLES_BY_HAND
  virtual ~IConfigs() = default;
#endif
};

/// The host's argument object for init. The SDK calls only getValue, once per
/// callback key, and destroys the returned value (a String text is freed).
class IHostArgs {
 public:
#if ZEBSDK_MSVC_TABLES_BY_HAND
  /// Slot 0 of MSVC's table; the SDK never calls it.
  virtual void* msvcDeletingDestructor(unsigned /*flags*/) {
    return this;
  }
  /// Slot 1 as MSVC passes it (this, then the result's address): constructs
  /// the host's getValue result in place.
  virtual ConfigValue* msvcGetValue(ConfigValue* result, const char* key) {
    return new (result) ConfigValue(getValue(key));
  }
  /// The host's own slots, after the table.
  virtual ConfigValue getValue(const char* key) = 0;
  virtual ~IHostArgs() = default;
#else
  /// Slot 0.
  virtual ~IHostArgs() = default;
  /// Slot 1: the value stored under key, or an Empty value when there is none.
  virtual ConfigValue getValue(const char* key) = 0;
#endif
};

/// The argument of overWrite: with clearFirst the sub-database is emptied,
/// then keysToRemove (may be null) are removed, then pairsToWrite (may be null)
/// are written, all in one transaction.
struct OverwriteRequest {
  /// Empty the sub-database before the removals and writes.
  bool clearFirst;
  /// Keys to remove; may be null.
  IStringList* keysToRemove;
  /// Pairs to write; may be null.
  IConfigs* pairsToWrite;
};

/// A write transaction of the host's own pacing on one sub-database. Obtained
/// from IConfigHandler::createWriteTxn and given back with releaseWriteTxn
/// (never deleted by the host). Used by one thread from begin to release.
/// status: 0 ready, 1 no database, 2 null name, 3 no sub-database, 4 the
/// transaction or its table failed to open (for example another writer).
class IWriteTxn {
#if ZEBSDK_MSVC_TABLES_BY_HAND
 protected:
  ~IWriteTxn() = default;

 public:
  /// Slot 0 of MSVC's table: the SDK's deleting destructor (flags bit 0 set:
  /// destroy the handle as releaseWriteTxn does).
  virtual void* msvcDeletingDestructor(unsigned flags) = 0;
#else
 public:
  /// Slot 0.
  virtual ~IWriteTxn() = default;
#endif
  /// Slot 1: opens the write transaction on the sub-database subDbName (created when missing); false when it
  /// cannot (see status).
  virtual bool begin(const char* subDbName) = 0;
  /// Slot 2: commits what the transaction wrote; false when nothing was open or the commit failed.
  virtual bool commit() = 0;
  /// Slot 3: drops what the transaction wrote; false when nothing was open.
  virtual bool abort() = 0;
  /// Slot 4: the DbType the handle was created for.
  virtual int32_t dbType() = 0;
  /// Slot 5: the outcome of the last begin (see above).
  virtual uint32_t status() = 0;
};

/// Called by the host's resetter with the outcome of a factory reset, at once
/// or later, on any thread.
typedef void (*FactoryConfigResetCallback)(bool succeeded);

/// The host's check whether the factory configuration may be read (IConfigHandler::getFactoryConfig).
class IFactoryConfigVerifier {
 public:
#if ZEBSDK_MSVC_TABLES_BY_HAND
  /// Slot 0 of MSVC's table; the SDK never calls it.
  virtual void* msvcDeletingDestructor(unsigned /*flags*/) {
    return this;
  }
  virtual bool verify() = 0;
  virtual ~IFactoryConfigVerifier() = default;
#else
  virtual ~IFactoryConfigVerifier() = default;
  /// Slot 1: true when the factory configuration is verified.
  virtual bool verify() = 0;
#endif
};

/// The host's reset of the factory configuration, asked for when the verification fails.
class IFactoryConfigResetter {
 public:
#if ZEBSDK_MSVC_TABLES_BY_HAND
  /// Slot 0 of MSVC's table; the SDK never calls it.
  virtual void* msvcDeletingDestructor(unsigned /*flags*/) {
    return this;
  }
  virtual void reset(FactoryConfigResetCallback done) = 0;
  virtual ~IFactoryConfigResetter() = default;
#else
  virtual ~IFactoryConfigResetter() = default;
  /// Slot 1: starts a reset; calls done with its outcome, at once or later.
  virtual void reset(FactoryConfigResetCallback done) = 0;
#endif
};

/// The result of IConfigHandler::reservedQuery, returned by value.
struct ReservedQueryResult {
  /// Always 0.
  int32_t code;
  /// Always null.
  void* pointer;
};

static_assert(sizeof(bool) == 1, "bool is one byte");
static_assert(sizeof(ConfigBuffer) == 16, "ConfigBuffer is 16 bytes");
static_assert(sizeof(OverwriteRequest) == 24, "OverwriteRequest is 24 bytes");
static_assert(sizeof(ReservedQueryResult) == 16, "ReservedQueryResult is 16 bytes");
