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

// A bag of one layout seen through the other's interface: every call goes
// to the bag as it is (the host's in MSVC's layout for the SDK, or the SDK's
// for the host).
template <class Interface, class Bag>
class ForwardedConfigs : public Interface {
 public:
  explicit ForwardedConfigs(Bag* bag) : bag_(bag) {}
  void setValue(const char* key, int32_t keyLen, const char* value, int32_t valueLen) override {
    bag_->setValue(key, keyLen, value, valueLen);
  }
  void setValue(const char* key, const char* value) override { bag_->setValue(key, value); }
  void remove(const char* key) override { bag_->remove(key); }
  const char* keyAt(uint64_t index) override { return bag_->keyAt(index); }
  const char* getValue(const char* key) override { return bag_->getValue(key); }
  const char* valueAt(uint64_t index) override { return bag_->valueAt(index); }
  uint64_t count() override { return bag_->count(); }
  void clear() override { bag_->clear(); }

 private:
  Bag* bag_;
};

// The host's bag, for the SDK.
class ConfigsAdapter final : public ForwardedConfigs<IConfigs, Configs> {
 public:
  using ForwardedConfigs::ForwardedConfigs;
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
class ConfigsView final : public ForwardedConfigs<Configs, IConfigs> {
 public:
  using ForwardedConfigs::ForwardedConfigs;
  // The host never owns the bag: a destruction asked of it does nothing.
  void* scalarDeletingDtor(unsigned /*flags*/) override { return this; }
};

}  // namespace msvc
}  // namespace zebsdk
