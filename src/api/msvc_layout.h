// The host-facing interfaces as MSVC lays out their virtual tables, spelled
// out for GCC (Windows build only). MSVC gives a virtual destructor one slot
// (the scalar deleting destructor, taking flags), passes `this` before the
// hidden result pointer of a member function returning a class, and orders
// an overload group in reverse declaration order. Each mirror below has
// exactly the slots of the public interface in MSVC's order, so a pointer to
// one is what an MSVC-built host holds, and the SDK's own objects wrapped in
// them are what it calls.
//
// No virtual destructor here on purpose: it would add GCC's two slots.
#pragma once

#include <cstdint>

#include <zebsdk/host_callbacks.h>
#include <zebsdk/host_types.h>

namespace zebsdk {
namespace msvc {

class HostArgs {
 public:
  virtual void* scalarDeletingDtor(unsigned flags) = 0;
  virtual ConfigValue* getValue(ConfigValue* result, const char* key) = 0;

 protected:
  ~HostArgs() = default;
};

class StringList {
 public:
  virtual void* scalarDeletingDtor(unsigned flags) = 0;
  virtual void add(const char* text) = 0;
  virtual void clear() = 0;
  virtual const char* at(uint64_t index) = 0;
  virtual uint64_t size() = 0;

 protected:
  ~StringList() = default;
};

class Configs {
 public:
  virtual void* scalarDeletingDtor(unsigned flags) = 0;
  virtual void setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) = 0;
  virtual void setValue(const char* key, const char* value) = 0;
  virtual void remove(const char* key) = 0;
  virtual const char* keyAt(uint64_t index) = 0;
  virtual const char* getValue(const char* key) = 0;
  virtual const char* valueAt(uint64_t index) = 0;
  virtual uint64_t count() = 0;
  virtual void clear() = 0;

 protected:
  ~Configs() = default;
};

class WriteTxn {
 public:
  virtual void* scalarDeletingDtor(unsigned flags) = 0;
  virtual bool begin(const char* subDbName) = 0;
  virtual bool commit() = 0;
  virtual bool abort() = 0;
  virtual int32_t dbType() = 0;
  virtual uint32_t status() = 0;

 protected:
  ~WriteTxn() = default;
};

class FactoryVerifier {
 public:
  virtual void* scalarDeletingDtor(unsigned flags) = 0;
  virtual bool verify() = 0;

 protected:
  ~FactoryVerifier() = default;
};

class FactoryResetter {
 public:
  virtual void* scalarDeletingDtor(unsigned flags) = 0;
  virtual void reset(FactoryConfigResetCallback done) = 0;

 protected:
  ~FactoryResetter() = default;
};

// The 28 handler slots.
class ConfigHandler {
 public:
  virtual void* scalarDeletingDtor(unsigned flags) = 0;
  virtual bool init(HostArgs* args) = 0;
  virtual bool isInit() = 0;
  virtual bool canAccess(const char* subDbName, const char* key) = 0;
  virtual bool getValue(const char* subDbName, const char* key, ConfigBuffer* buffer, DbType dbType) = 0;
  virtual bool setValue(const char* subDbName, const char* key, const char* value, bool immediate,
                        DbType dbType) = 0;
  virtual bool remove(const char* subDbName, const char* key, bool immediate, DbType dbType) = 0;
  virtual void flushDb(DbType dbType) = 0;
  virtual const char* getDbName(DbType dbType) = 0;
  virtual ReservedQueryResult* reservedQuery(ReservedQueryResult* result) = 0;
  virtual bool dropSubDb(const char* subDbName, DbType dbType) = 0;
  virtual bool multiWrite(const char* subDbName, Configs* pairs, bool allOrNothing, DbType dbType) = 0;
  virtual bool multiRemove(const char* subDbName, StringList* keys, bool allOrNothing, DbType dbType) = 0;
  virtual bool multiRead(const char* subDbName, StringList* keys, Configs* out, bool allOrNothing,
                         DbType dbType) = 0;
  // The request's two pointers are the host's list and bag in MSVC layout.
  virtual bool overWrite(const char* subDbName, OverwriteRequest* request, bool allOrNothing,
                         DbType dbType) = 0;
  virtual bool subDbKeys(const char* subDbName, StringList* out, DbType dbType) = 0;
  virtual bool hasFactoryConfigVerifier() = 0;
  virtual void setFactoryConfigVerifier(FactoryVerifier* verifier) = 0;
  virtual void setFactoryConfigResetter(FactoryResetter* resetter) = 0;
  virtual bool getFactoryConfig(const char* subDbName, const char* key, ConfigBuffer* buffer, int32_t* state,
                                DbType dbType) = 0;
  virtual void backupNow() = 0;
  virtual int32_t lastErrorCode() = 0;
  virtual bool subDbNames(StringList* out, DbType dbType) = 0;
  virtual WriteTxn* createWriteTxn(DbType dbType) = 0;
  virtual bool clearByWriteTxn(WriteTxn* txn, bool deleteSubDb) = 0;
  virtual bool setValueByWriteTxn(WriteTxn* txn, const char* key, const char* value) = 0;
  virtual void releaseWriteTxn(WriteTxn* txn) = 0;
  virtual void uninit() = 0;

 protected:
  ~ConfigHandler() = default;
};

}  // namespace msvc
}  // namespace zebsdk
