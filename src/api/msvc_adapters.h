// The host's objects, built in MSVC's layout, seen by the SDK through its
// own interfaces (Windows build only). Each adapter lives on the stack of the
// handler slot that received the host's object, except the verifier and
// resetter, which the handler keeps (see msvc_facade.h).
#pragma once

#include <atomic>

#include <zebsdk/host_types.h>

#include "api/msvc_layout.h"

namespace zebsdk {
namespace msvc {

class HostArgsAdapter final : public IHostArgs {
 public:
  explicit HostArgsAdapter(HostArgs* host) : host_(host) {}
  // The host's result, taken over. The report-post callback is handed to the
  // SDK as a stand-in that shows the report to the host in MSVC's layout.
  ConfigValue getValue(const char* key) override;

 private:
  HostArgs* host_;
};

class StringListAdapter final : public IStringList {
 public:
  explicit StringListAdapter(StringList* host) : host_(host) {}
  void add(const char* text) override { host_->add(text); }
  void clear() override { host_->clear(); }
  const char* at(uint64_t index) override { return host_->at(index); }
  uint64_t size() override { return host_->size(); }

 private:
  StringList* host_;
};

class ConfigsAdapter final : public IConfigs {
 public:
  explicit ConfigsAdapter(Configs* host) : host_(host) {}
  void setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) override {
    host_->setValue(key, keyLen, value, valueLen);
  }
  void setValue(const char* key, const char* value) override { host_->setValue(key, value); }
  void remove(const char* key) override { host_->remove(key); }
  const char* keyAt(uint64_t index) override { return host_->keyAt(index); }
  const char* getValue(const char* key) override { return host_->getValue(key); }
  const char* valueAt(uint64_t index) override { return host_->valueAt(index); }
  uint64_t count() override { return host_->count(); }
  void clear() override { host_->clear(); }

 private:
  Configs* host_;
};

// The handler keeps a pointer to these for as long as the host's object is
// registered; the host may swap the object at any time.
class VerifierAdapter final : public IFactoryConfigVerifier {
 public:
  void point(FactoryVerifier* host) { host_.store(host, std::memory_order_release); }
  bool verify() override {
    FactoryVerifier* host = host_.load(std::memory_order_acquire);
    return host != nullptr && host->verify();
  }

 private:
  std::atomic<FactoryVerifier*> host_{nullptr};
};

class ResetterAdapter final : public IFactoryConfigResetter {
 public:
  void point(FactoryResetter* host) { host_.store(host, std::memory_order_release); }
  void reset(FactoryConfigResetCallback done) override {
    if (FactoryResetter* host = host_.load(std::memory_order_acquire)) host->reset(done);
  }

 private:
  std::atomic<FactoryResetter*> host_{nullptr};
};

// The SDK's report bag in MSVC's layout, for the duration of one post.
class ConfigsView final : public Configs {
 public:
  explicit ConfigsView(IConfigs* sdk) : sdk_(sdk) {}
  // The host never owns the bag: a destruction asked of it does nothing.
  void* scalarDeletingDtor(unsigned /*flags*/) override { return this; }
  void setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) override {
    sdk_->setValue(key, keyLen, value, valueLen);
  }
  void setValue(const char* key, const char* value) override { sdk_->setValue(key, value); }
  void remove(const char* key) override { sdk_->remove(key); }
  const char* keyAt(uint64_t index) override { return sdk_->keyAt(index); }
  const char* getValue(const char* key) override { return sdk_->getValue(key); }
  const char* valueAt(uint64_t index) override { return sdk_->valueAt(index); }
  uint64_t count() override { return sdk_->count(); }
  void clear() override { sdk_->clear(); }

 private:
  IConfigs* sdk_;
};

}  // namespace msvc
}  // namespace zebsdk
