/// \file
/// ConfigValue: the 16-byte typed value exchanged with the host's callbacks
/// and its argument object.
///
/// Layout (shared with separately compiled hosts): the kind at offset 0
/// (unsigned 32-bit), four bytes of padding, the 8-byte payload at offset 8.
/// A String value owns its text, which lives on the shared heap below (both
/// sides allocate and free it there); every holder destroys its own copies,
/// so a text is freed exactly once. All member functions are inline: a host
/// compiles them from this header and links nothing of the SDK for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(_WIN32)
// The process heap, declared as <windows.h> does, so that this header needs
// no system header of its own.
extern "C" {
__declspec(dllimport) void* __stdcall GetProcessHeap(void);
__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, unsigned long flags, std::size_t bytes);
__declspec(dllimport) int __stdcall HeapFree(void* heap, unsigned long flags, void* block);
}
#endif

namespace zebsdk {

/// The heap of every block that one side allocates and the other frees: the
/// text of a String ConfigValue and the array of a ConfigBuffer. On Linux the
/// C library's malloc heap. On Windows the process heap, used explicitly: the
/// C runtimes of a process keep heaps of their own (zebsdk.dll's msvcrt.dll
/// does; so does ucrtbase.dll under Wine, while Windows' release UCRT
/// allocates from the process heap), so no side's malloc is the other's.
inline void* sharedHeapAlloc(std::size_t bytes) noexcept {  // zero-filled
#if defined(_WIN32)
  return HeapAlloc(GetProcessHeap(), 0x00000008u /* HEAP_ZERO_MEMORY */, bytes);
#else
  return std::calloc(bytes, 1);
#endif
}

/// Frees a block of the shared heap (null does nothing).
inline void sharedHeapFree(void* block) noexcept {
#if defined(_WIN32)
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
#else
  std::free(block);
#endif
}

}  // namespace zebsdk

/// The kind of a ConfigValue: Empty (no value), Bool, Int32, Int64, String (an owned text) or Pointer (an
/// address the value does not own).
enum class ConfigValueType : uint32_t {
  Empty = 0,
  Bool = 1,
  Int32 = 2,
  Int64 = 3,
  // Kind 4 has no name: its eight bytes are copied unchanged, never made or
  // interpreted by the SDK.
  String = 5,
  Pointer = 6,
};

/// A typed value of 16 bytes: a kind and an 8-byte payload (see the top of this file).
struct ConfigValue {
  /// The payload; the member that type names is the one in use.
  union Payload {
    /// Bool.
    bool boolValue;
    /// Int32.
    int32_t int32Value;
    /// Int64.
    int64_t int64Value;
    /// String: owned; null means the empty text.
    char* stringValue;  // owned; null means the empty text
    /// Pointer: not owned.
    void* pointerValue;  // not owned
    /// All eight bytes, as copied for kinds without a member.
    uint64_t bits;
  };

  /// The kind.
  ConfigValueType type;
  /// The value.
  Payload payload;

  /// An Empty value.
  ConfigValue() noexcept : type(ConfigValueType::Empty) { payload.bits = 0; }
  /// Frees an owned text.
  ~ConfigValue() { reset(); }

  /// Copies other; a String's text is duplicated.
  ConfigValue(const ConfigValue& other) : type(ConfigValueType::Empty) {
    payload.bits = 0;
    copyFrom(other);
  }
  /// Replaces this value by a copy of other.
  ConfigValue& operator=(const ConfigValue& other) {
    if (this != &other) {
      reset();
      copyFrom(other);
    }
    return *this;
  }
  /// Takes other's payload (its text included), leaving other Empty.
  ConfigValue(ConfigValue&& other) noexcept : type(other.type) {
    payload.bits = other.payload.bits;
    other.type = ConfigValueType::Empty;
    other.payload.bits = 0;
  }
  /// Replaces this value by other's, leaving other Empty.
  ConfigValue& operator=(ConfigValue&& other) noexcept {
    if (this != &other) {
      reset();
      type = other.type;
      payload.bits = other.payload.bits;
      other.type = ConfigValueType::Empty;
      other.payload.bits = 0;
    }
    return *this;
  }

  /// A Bool value.
  static ConfigValue makeBool(bool v) noexcept {
    ConfigValue c;
    c.type = ConfigValueType::Bool;
    c.payload.boolValue = v;
    return c;
  }
  /// An Int32 value.
  static ConfigValue makeInt32(int32_t v) noexcept {
    ConfigValue c;
    c.type = ConfigValueType::Int32;
    c.payload.int32Value = v;
    return c;
  }
  /// An Int64 value.
  static ConfigValue makeInt64(int64_t v) noexcept {
    ConfigValue c;
    c.type = ConfigValueType::Int64;
    c.payload.int64Value = v;
    return c;
  }
  /// A Pointer value (not owned).
  static ConfigValue makePointer(void* v) noexcept {
    ConfigValue c;
    c.type = ConfigValueType::Pointer;
    c.payload.pointerValue = v;
    return c;
  }
  /// Copies text onto the heap; a null or empty text gives a String value
  /// with a null pointer. Returns Empty when the copy cannot be allocated.
  static ConfigValue makeString(const char* text) {
    ConfigValue c;
    c.type = ConfigValueType::String;
    c.payload.stringValue = duplicate(text);
    if (text && *text && !c.payload.stringValue) c.type = ConfigValueType::Empty;
    return c;
  }

  /// Frees an owned text and leaves the value Empty with a zero payload.
  void reset() noexcept {
    if (type == ConfigValueType::String && payload.stringValue) zebsdk::sharedHeapFree(payload.stringValue);
    type = ConfigValueType::Empty;
    payload.bits = 0;
  }

  /// The text of a String value ("" for a null pointer); null for other kinds.
  const char* text() const noexcept {
    if (type != ConfigValueType::String) return nullptr;
    return payload.stringValue ? payload.stringValue : "";
  }

 private:
  static char* duplicate(const char* text) {
    if (!text || !*text) return nullptr;
    const std::size_t n = std::strlen(text);
    char* copy = static_cast<char*>(zebsdk::sharedHeapAlloc(n + 1));
    if (copy) std::memcpy(copy, text, n);
    return copy;
  }

  /// Copies only the bytes the kind defines; unknown kinds keep the kind alone.
  void copyFrom(const ConfigValue& other) {
    type = other.type;
    payload.bits = 0;
    switch (other.type) {
      case ConfigValueType::Bool:
        payload.boolValue = other.payload.boolValue;
        break;
      case ConfigValueType::Int32:
        payload.int32Value = other.payload.int32Value;
        break;
      case ConfigValueType::Int64:
      case ConfigValueType::Pointer:
        payload.bits = other.payload.bits;
        break;
      case ConfigValueType::String:
        payload.stringValue = duplicate(other.payload.stringValue);
        break;
      default:
        if (static_cast<uint32_t>(other.type) == 4u) payload.bits = other.payload.bits;
        break;
    }
  }
};

static_assert(sizeof(ConfigValue) == 16, "ConfigValue is 16 bytes");
static_assert(offsetof(ConfigValue, type) == 0, "kind at offset 0");
static_assert(offsetof(ConfigValue, payload) == 8, "payload at offset 8");
static_assert(sizeof(ConfigValueType) == 4, "kind is 32-bit");
static_assert(!std::is_trivially_copyable<ConfigValue>::value,
              "ConfigValue travels through the hidden result pointer");
