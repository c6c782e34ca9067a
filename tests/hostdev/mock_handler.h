// A mock IConfigHandler behind a fake export table that counts references
// the way the SDK's exports do, for client-layer tests that need no SDK.
#pragma once

#include <gmock/gmock.h>
#include <zebsdk/client.h>

#include <new>

namespace hostdev {

class MockHandler : public IConfigHandler {
 public:
  ~MockHandler() override = default;
  MOCK_METHOD(bool, init, (IHostArgs*), (override));
  MOCK_METHOD(bool, isInit, (), (override));
  MOCK_METHOD(bool, canAccess, (const char*, const char*), (override));
  MOCK_METHOD(bool, getValue, (const char*, const char*, ConfigBuffer*, DbType), (override));
  MOCK_METHOD(bool, setValue, (const char*, const char*, const char*, bool, DbType), (override));
  MOCK_METHOD(bool, remove, (const char*, const char*, bool, DbType), (override));
  MOCK_METHOD(void, flushDb, (DbType), (override));
  MOCK_METHOD(const char*, getDbName, (DbType), (override));
  MOCK_METHOD(ReservedQueryResult, reservedQuery, (), (override));
  MOCK_METHOD(bool, dropSubDb, (const char*, DbType), (override));
  MOCK_METHOD(bool, multiWrite, (const char*, IConfigs*, bool, DbType), (override));
  MOCK_METHOD(bool, multiRemove, (const char*, IStringList*, bool, DbType), (override));
  MOCK_METHOD(bool, multiRead, (const char*, IStringList*, IConfigs*, bool, DbType), (override));
  MOCK_METHOD(bool, overWrite, (const char*, OverwriteRequest*, bool, DbType), (override));
  MOCK_METHOD(bool, subDbKeys, (const char*, IStringList*, DbType), (override));
  MOCK_METHOD(bool, hasFactoryConfigVerifier, (), (override));
  MOCK_METHOD(void, setFactoryConfigVerifier, (IFactoryConfigVerifier*), (override));
  MOCK_METHOD(void, setFactoryConfigResetter, (IFactoryConfigResetter*), (override));
  MOCK_METHOD(bool, getFactoryConfig, (const char*, const char*, ConfigBuffer*, int32_t*, DbType),
              (override));
  MOCK_METHOD(void, backupNow, (), (override));
  MOCK_METHOD(int32_t, lastErrorCode, (), (override));
  MOCK_METHOD(bool, subDbNames, (IStringList*, DbType), (override));
  MOCK_METHOD(IWriteTxn*, createWriteTxn, (DbType), (override));
  MOCK_METHOD(bool, clearByWriteTxn, (IWriteTxn*, bool), (override));
  MOCK_METHOD(bool, setValueByWriteTxn, (IWriteTxn*, const char*, const char*), (override));
  MOCK_METHOD(void, releaseWriteTxn, (IWriteTxn*), (override));
  MOCK_METHOD(void, uninit, (), (override));
};

class MockWriteTxn : public IWriteTxn {
 public:
  MOCK_METHOD(bool, begin, (const char*), (override));
  MOCK_METHOD(bool, commit, (), (override));
  MOCK_METHOD(bool, abort, (), (override));
  MOCK_METHOD(int32_t, dbType, (), (override));
  MOCK_METHOD(uint32_t, status, (), (override));
};

// The exports of a fake SDK: one handler, a reference count, and a count of
// releases that found no reference (a balance fault of the caller).
class FakeSdk {
 public:
  FakeSdk() {
    current() = this;
    // The Store's health probe (after open, and after a failure the SDK
    // gave no reason for) finds an open store unless a test says otherwise.
    EXPECT_CALL(handler, isInit()).Times(::testing::AnyNumber()).WillRepeatedly(::testing::Return(true));
    EXPECT_CALL(handler, subDbNames(::testing::_, ::testing::_))
        .Times(::testing::AnyNumber())
        .WillRepeatedly(::testing::Return(true));
  }
  ~FakeSdk() { current() = nullptr; }
  FakeSdk(const FakeSdk&) = delete;
  FakeSdk& operator=(const FakeSdk&) = delete;

  ::testing::StrictMock<MockHandler> handler;
  int refs = 0;
  int creates = 0;
  int strayReleases = 0;
  bool throwOnCreate = false;

  zebsdk::client::Exports exports() const {
    zebsdk::client::Exports e;
    e.create = &create;
    e.release = &release;
    e.registerPerf = &registerPerf;
    return e;
  }

 private:
  static FakeSdk*& current() {
    static FakeSdk* sdk = nullptr;
    return sdk;
  }
  static IConfigHandler* create() {
    FakeSdk* sdk = current();
    if (sdk->throwOnCreate) throw std::bad_alloc();
    ++sdk->creates;
    ++sdk->refs;
    return &sdk->handler;
  }
  static void release() {
    FakeSdk* sdk = current();
    if (sdk->refs == 0) {
      ++sdk->strayReleases;
      return;
    }
    --sdk->refs;
  }
  static void registerPerf(PerfBeginFunc, PerfEndFunc) {}
};

}  // namespace hostdev
