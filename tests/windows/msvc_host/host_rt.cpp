#include "host_rt.h"

#if defined(_MSC_VER)
extern "C" {

// The compiler may call these for copies and zeroing; the host has no C
// library to bring them. Built with -ffreestanding, so they are not turned
// back into calls to themselves.
void* __cdecl memcpy(void* to, const void* from, size_t bytes) {
  auto* d = static_cast<unsigned char*>(to);
  const auto* s = static_cast<const unsigned char*>(from);
  for (size_t i = 0; i < bytes; ++i) d[i] = s[i];
  return to;
}

void* __cdecl memset(void* to, int byte, size_t bytes) {
  auto* d = static_cast<unsigned char*>(to);
  for (size_t i = 0; i < bytes; ++i) d[i] = static_cast<unsigned char>(byte);
  return to;
}

size_t __cdecl strlen(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

int __cdecl strcmp(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// A pure virtual call: the table pointed at the wrong place.
int __cdecl _purecall() {
  host::print("[FAIL] pure virtual function called\n");
  ExitProcess(3);
  return 0;
}

}  // extern "C"

// The deleting destructors of the host's own classes refer to these.
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, size_t) noexcept {
  std::free(block);
}
#endif

namespace host {
namespace {

int gPassed = 0;
int gFailed = 0;

}  // namespace

void print(const char* text) {
  unsigned long written = 0;
  WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, static_cast<unsigned long>(strlen(text)),
            &written, nullptr);
}

void printNumber(int64_t value) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char text[26];
  int at = 0;
  if (negative) text[at++] = '-';
  while (n > 0) text[at++] = digits[--n];
  text[at] = '\0';
  print(text);
}

void check(bool ok, const char* name, const char* what) {
  if (ok) {
    ++gPassed;
    print("[ OK ] ");
    print(name);
    print("\n");
    return;
  }
  ++gFailed;
  print("[FAIL] ");
  print(name);
  if (what != nullptr) {
    print(": ");
    print(what);
  }
  print("\n");
}

int failures() {
  return gFailed;
}
int passes() {
  return gPassed;
}

bool same(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return strcmp(a, b) == 0;
}

bool contains(const char* text, const char* part) {
  if (text == nullptr || part == nullptr) return false;
  const size_t n = strlen(part);
  for (; *text != '\0'; ++text) {
    size_t i = 0;
    while (i < n && text[i] == part[i]) ++i;
    if (i == n) return true;
  }
  return n == 0;
}

void copyText(char* to, size_t capacity, const char* text) {
  size_t i = 0;
  if (text != nullptr) {
    for (; i + 1 < capacity && text[i] != '\0'; ++i) to[i] = text[i];
  }
  to[i] = '\0';
}

}  // namespace host
