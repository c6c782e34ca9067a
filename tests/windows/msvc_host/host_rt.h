// The little the test host needs: console output, the exit code, the system
// calls the checks use, and a counter of checks. Its MSVC-mode build has no
// C or C++ library of its own (host_rt.cpp brings the few functions the
// compiler calls); its allocator is ucrtbase.dll's, as in an MSVC-built
// program. The MinGW build has MinGW's runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
// The Win32 calls the host makes, declared as the system headers do.
struct HostMemoryInfo {  // MEMORY_BASIC_INFORMATION
  void* baseAddress;
  void* allocationBase;
  unsigned long allocationProtect;
  unsigned short partitionId;
  size_t regionSize;
  unsigned long state;
  unsigned long protect;
  unsigned long type;
};
__declspec(dllimport) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long bytes,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) int __stdcall HeapValidate(void* heap, unsigned long flags, const void* block);
__declspec(dllimport) size_t __stdcall VirtualQuery(const void* address, HostMemoryInfo* info, size_t bytes);
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) const char* __stdcall GetCommandLineA(void);
}

namespace host {

void print(const char* text);
void printNumber(int64_t value);

// One named check: prints "[ OK ] name" or "[FAIL] name: what" and counts.
void check(bool ok, const char* name, const char* what = nullptr);
int failures();
int passes();

bool same(const char* a, const char* b);  // both null, or equal texts
bool contains(const char* text, const char* part);

// Copies text into a fixed buffer (truncated): recorders keep what the SDK
// hands over only for the duration of a call.
void copyText(char* to, size_t capacity, const char* text);

}  // namespace host
