#include "api/msvc_facade.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "api/boundary.h"
#include "api/zeb_handler.h"

namespace zebsdk {
namespace msvc {
namespace {

// The current facade, replaced when a new handler is built. Touched only
// under the creation mutex (exports.cpp).
HandlerFacade* gFacade = nullptr;

// Runs read into a buffer of the SDK's own heap, then hands the value to the
// host's buffer on the shared heap, with the buffer contract of a read: the
// old array is freed only when the read succeeds.
template <typename Read>
bool readForHost(ConfigBuffer* hostBuffer, Read&& read) {
  if (hostBuffer == nullptr) return read(nullptr);
  ConfigBuffer sdkBuffer{nullptr, 0};
  struct FreeOnExit {
    ConfigBuffer& buffer;
    ~FreeOnExit() { std::free(buffer.data); }
  } freeOnExit{sdkBuffer};
  if (!read(&sdkBuffer)) return false;
  char* copy = nullptr;
  int32_t length = 0;
  if (sdkBuffer.data != nullptr && sdkBuffer.length > 0) {
    length = sdkBuffer.length;
    copy = static_cast<char*>(sharedHeapAlloc(static_cast<size_t>(length) + 1));
    if (copy == nullptr) return false;
    std::memcpy(copy, sdkBuffer.data, static_cast<size_t>(length));
  }
  sharedHeapFree(hostBuffer->data);
  hostBuffer->data = copy;
  hostBuffer->length = length;
  return true;
}

}  // namespace

// Bit 0 of flags: free the wrapper too (MSVC's `delete`); without it only
// the handle is destroyed and the wrapper answers as a handle without a
// database.
void* WriteTxnFacade::scalarDeletingDtor(unsigned flags) {
  guardBoundary("IWriteTxn::~IWriteTxn", __LINE__, [this] {
    owner_->forget(this);
    delete sdk_;
    sdk_ = nullptr;
  });
  if ((flags & 1u) != 0) delete this;
  return this;
}

bool WriteTxnFacade::begin(const char* subDbName) {
  return guardBoundary("IWriteTxn::begin", __LINE__, false,
                       [&] { return sdk_ != nullptr && sdk_->begin(subDbName); });
}

bool WriteTxnFacade::commit() {
  return guardBoundary("IWriteTxn::commit", __LINE__, false,
                       [&] { return sdk_ != nullptr && sdk_->commit(); });
}

bool WriteTxnFacade::abort() {
  return guardBoundary("IWriteTxn::abort", __LINE__, false, [&] { return sdk_ != nullptr && sdk_->abort(); });
}

int32_t WriteTxnFacade::dbType() {
  return guardBoundary<int32_t>("IWriteTxn::dbType", __LINE__, -1,
                                [&] { return sdk_ != nullptr ? sdk_->dbType() : -1; });
}

uint32_t WriteTxnFacade::status() {
  return guardBoundary<uint32_t>("IWriteTxn::status", __LINE__, 0u,
                                 [&] { return sdk_ != nullptr ? sdk_->status() : 1u; });
}

HandlerFacade::~HandlerFacade() {
  // Handles the host never gave back refer to the destroyed handler; only
  // their wrappers are freed.
  for (const WriteTxn* txn : txns_) delete static_cast<const WriteTxnFacade*>(txn);
}

void* HandlerFacade::scalarDeletingDtor(unsigned /*flags*/) {
  return this;
}

bool HandlerFacade::init(HostArgs* args) {
  HostArgsAdapter adapter(args);
  return handler_->init(args != nullptr ? &adapter : nullptr);
}

bool HandlerFacade::getValue(const char* subDbName, const char* key, ConfigBuffer* buffer, DbType dbType) {
  return guardBoundary("ZEBHandler::getValue", __LINE__, false, [&] {
    return readForHost(buffer,
                       [&](ConfigBuffer* sdk) { return handler_->getValue(subDbName, key, sdk, dbType); });
  });
}

ReservedQueryResult* HandlerFacade::reservedQuery(ReservedQueryResult* result) {
  if (result != nullptr) *result = handler_->reservedQuery();
  return result;
}

bool HandlerFacade::multiWrite(const char* subDbName, Configs* pairs, bool allOrNothing, DbType dbType) {
  ConfigsAdapter adapter(pairs);
  return handler_->multiWrite(subDbName, pairs != nullptr ? &adapter : nullptr, allOrNothing, dbType);
}

bool HandlerFacade::multiRemove(const char* subDbName, StringList* keys, bool allOrNothing, DbType dbType) {
  StringListAdapter adapter(keys);
  return handler_->multiRemove(subDbName, keys != nullptr ? &adapter : nullptr, allOrNothing, dbType);
}

bool HandlerFacade::multiRead(const char* subDbName, StringList* keys, Configs* out, bool allOrNothing,
                              DbType dbType) {
  StringListAdapter keysAdapter(keys);
  ConfigsAdapter outAdapter(out);
  return handler_->multiRead(subDbName, keys != nullptr ? &keysAdapter : nullptr,
                             out != nullptr ? &outAdapter : nullptr, allOrNothing, dbType);
}

bool HandlerFacade::overWrite(const char* subDbName, OverwriteRequest* request, bool allOrNothing,
                              DbType dbType) {
  if (request == nullptr) return handler_->overWrite(subDbName, nullptr, allOrNothing, dbType);
  // The request's pointers are the host's objects in MSVC's layout.
  auto* hostKeys = reinterpret_cast<StringList*>(request->keysToRemove);
  auto* hostPairs = reinterpret_cast<Configs*>(request->pairsToWrite);
  StringListAdapter keys(hostKeys);
  ConfigsAdapter pairs(hostPairs);
  OverwriteRequest sdkRequest{request->clearFirst, hostKeys != nullptr ? &keys : nullptr,
                              hostPairs != nullptr ? &pairs : nullptr};
  return handler_->overWrite(subDbName, &sdkRequest, allOrNothing, dbType);
}

bool HandlerFacade::subDbKeys(const char* subDbName, StringList* out, DbType dbType) {
  StringListAdapter adapter(out);
  return handler_->subDbKeys(subDbName, out != nullptr ? &adapter : nullptr, dbType);
}

void HandlerFacade::setFactoryConfigVerifier(FactoryVerifier* verifier) {
  verifier_.point(verifier);
  handler_->setFactoryConfigVerifier(verifier != nullptr ? &verifier_ : nullptr);
}

void HandlerFacade::setFactoryConfigResetter(FactoryResetter* resetter) {
  resetter_.point(resetter);
  handler_->setFactoryConfigResetter(resetter != nullptr ? &resetter_ : nullptr);
}

bool HandlerFacade::getFactoryConfig(const char* subDbName, const char* key, ConfigBuffer* buffer,
                                     int32_t* state, DbType dbType) {
  return guardBoundary("ZEBHandler::getFactoryConfig", __LINE__, false, [&] {
    return readForHost(buffer, [&](ConfigBuffer* sdk) {
      return handler_->getFactoryConfig(subDbName, key, sdk, state, dbType);
    });
  });
}

bool HandlerFacade::subDbNames(StringList* out, DbType dbType) {
  StringListAdapter adapter(out);
  return handler_->subDbNames(out != nullptr ? &adapter : nullptr, dbType);
}

WriteTxn* HandlerFacade::createWriteTxn(DbType dbType) {
  IWriteTxn* sdk = handler_->createWriteTxn(dbType);
  if (sdk == nullptr) return nullptr;
  WriteTxn* wrapped = guardBoundary<WriteTxn*>("ZEBHandler::createWriteTxn", __LINE__, nullptr, [&] {
    zebutil::MutexLock lock(txnLock_);
    auto txn = std::make_unique<WriteTxnFacade>(this, sdk);
    txns_.insert(txn.get());
    return txn.release();
  });
  // Without a wrapper the host cannot use the handle: give it back at once.
  if (wrapped == nullptr) handler_->releaseWriteTxn(sdk);
  return wrapped;
}

IWriteTxn* HandlerFacade::unwrap(WriteTxn* txn) {
  if (txn == nullptr) return nullptr;
  zebutil::MutexLock lock(txnLock_);
  return txns_.count(txn) != 0 ? static_cast<WriteTxnFacade*>(txn)->sdk() : nullptr;
}

void HandlerFacade::forget(WriteTxnFacade* txn) {
  zebutil::MutexLock lock(txnLock_);
  txns_.erase(txn);
}

bool HandlerFacade::clearByWriteTxn(WriteTxn* txn, bool deleteSubDb) {
  return guardBoundary("ZEBHandler::clearByWriteTxn", __LINE__, false,
                       [&] { return handler_->clearByWriteTxn(unwrap(txn), deleteSubDb); });
}

bool HandlerFacade::setValueByWriteTxn(WriteTxn* txn, const char* key, const char* value) {
  return guardBoundary("ZEBHandler::setValueByWriteTxn", __LINE__, false,
                       [&] { return handler_->setValueByWriteTxn(unwrap(txn), key, value); });
}

void HandlerFacade::releaseWriteTxn(WriteTxn* txn) {
  guardBoundary("ZEBHandler::releaseWriteTxn", __LINE__, [&] {
    IWriteTxn* sdk = unwrap(txn);
    if (sdk == nullptr) return;
    // Refused (not initialized): the handler keeps the handle and so does
    // the host, as with the plain interface.
    if (!handler_->isInit()) return;
    handler_->releaseWriteTxn(sdk);
    auto* wrapper = static_cast<WriteTxnFacade*>(txn);
    forget(wrapper);
    delete wrapper;
  });
}

IConfigHandler* hostFacing(ZEBHandler* handler) {
  if (handler == nullptr) return nullptr;
  if (gFacade == nullptr || gFacade->handler() != handler) {
    auto fresh = std::make_unique<HandlerFacade>(handler);
    delete gFacade;
    gFacade = fresh.release();
  }
  // What the host declares as IConfigHandler* is this table.
  return reinterpret_cast<IConfigHandler*>(static_cast<ConfigHandler*>(gFacade));
}

void dropHostFacing() {}

}  // namespace msvc
}  // namespace zebsdk
