// Host fakes and a fixture for the factory-configuration tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "api_fixture.h"
#include "env/zeb_report_holder.h"

namespace zebtest {

// SetUp stores a value under this pair and get() reads it back; the expected log lines in the
// tests spell out the same two names.
inline constexpr char kSub[] = "factory";
inline constexpr char kKey[] = "preset";

// Gives one fixed answer and counts the questions. The counter is atomic because reads may come
// from several threads at once.
class Verifier : public IFactoryConfigVerifier {
 public:
  explicit Verifier(bool answer) : answer_(answer) {}
  bool verify() override {
    ++calls;
    return answer_;
  }
  std::atomic<int> calls{0};

 private:
  bool answer_;
};

// What the resetter does with the callback it is given.
enum class ResetMode { kSucceedAtOnce, kFailAtOnce, kSucceedTwice, kNeverCallBack };

class Resetter : public IFactoryConfigResetter {
 public:
  explicit Resetter(ResetMode mode) : mode_(mode) {}
  void reset(FactoryConfigResetCallback done) override {
    ++calls;
    // Kept before the mode is carried out, so a test can call it later, also from another thread.
    // The atomic lets that thread wait until it is no longer null.
    saved = done;
    switch (mode_) {
      case ResetMode::kSucceedAtOnce:
        done(true);
        break;
      case ResetMode::kFailAtOnce:
        done(false);
        break;
      case ResetMode::kSucceedTwice:
        done(true);
        done(true);
        break;
      case ResetMode::kNeverCallBack:
        break;
    }
  }
  std::atomic<int> calls{0};
  std::atomic<FactoryConfigResetCallback> saved{nullptr};

 private:
  ResetMode mode_;
};

class FactoryConfig : public HostSession {
 protected:
  // The value is stored before a test sets its verifier, so a refused read comes from the
  // verification state and not from a missing key.
  void SetUp() override {
    HostSession::SetUp();
    handler_ = openHandler();
    ASSERT_NE(handler_, nullptr);
    ASSERT_TRUE(handler_->setValue(kSub, kKey, "factory value", true, 0));
  }

  struct Outcome {
    bool result;
    int32_t state;
    std::string value;
  };
  Outcome get() {
    Buffer b;
    // Starts at -1, which no test expects, so a call that leaves the state unwritten shows up as a
    // mismatch.
    int32_t state = -1;
    const bool result = handler_->getFactoryConfig(kSub, kKey, b.get(), &state, 0);
    return {result, state, b.str()};
  }
  std::string reportValue(const char* key) { return impl(handler_)->getReport()->factoryValue(key); }

  IConfigHandler* handler_ = nullptr;
};

}  // namespace zebtest
