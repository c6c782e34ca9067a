// A tiny self-contained test harness for the Windows programs (no test
// framework is packaged for MinGW here). Each program holds several cases;
// the driver script lists them (--list) and runs each in a process of its
// own (--run NAME), so process-wide once-values start fresh in every case,
// as they do in the Linux suite.
//
//   ZW_CASE(name) { ZW_CHECK(cond); ZW_CHECK_EQ(a, b); ZW_REQUIRE(cond); }
//
// ZW_CHECK records a failure and goes on; ZW_REQUIRE also ends the case.
// A case passes when nothing failed; the process exit code is 0 then.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace zebwin {

using CaseFn = void (*)();

struct CaseEntry {
  const char* name;
  CaseFn fn;
};

std::vector<CaseEntry>& registry();

struct Registrar {
  Registrar(const char* name, CaseFn fn) { registry().push_back({name, fn}); }
};

// Thrown by ZW_REQUIRE to leave the case; caught by the runner.
struct RequireFailed {};

void fail(const char* file, int line, const std::string& what);

template <typename A, typename B>
std::string describeMismatch(const char* exprA, const char* exprB, const A& a, const B& b) {
  std::ostringstream out;
  out << exprA << " == " << exprB << " failed: [" << a << "] vs [" << b << "]";
  return out.str();
}

// Programs may add a child-process entry: main() hands every argument list
// that starts with "--child" to this hook when it is set.
using ChildFn = int (*)(const std::vector<std::string>& args);
void setChildHandler(ChildFn fn);

}  // namespace zebwin

#define ZW_CONCAT_INNER(a, b) a##b
#define ZW_CONCAT(a, b) ZW_CONCAT_INNER(a, b)

#define ZW_CASE(name)                                                              \
  static void zwCase_##name();                                                     \
  static ::zebwin::Registrar ZW_CONCAT(zwRegistrar_, name)(#name, &zwCase_##name); \
  static void zwCase_##name()

#define ZW_CHECK(cond)                                      \
  do {                                                      \
    if (!(cond)) ::zebwin::fail(__FILE__, __LINE__, #cond); \
  } while (0)

#define ZW_REQUIRE(cond)                         \
  do {                                           \
    if (!(cond)) {                               \
      ::zebwin::fail(__FILE__, __LINE__, #cond); \
      throw ::zebwin::RequireFailed();           \
    }                                            \
  } while (0)

#define ZW_CHECK_EQ(a, b)                                                                                \
  do {                                                                                                   \
    const auto& zwA = (a);                                                                               \
    const auto& zwB = (b);                                                                               \
    if (!(zwA == zwB)) ::zebwin::fail(__FILE__, __LINE__, ::zebwin::describeMismatch(#a, #b, zwA, zwB)); \
  } while (0)
