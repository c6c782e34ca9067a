/// \file
/// Symbol visibility and calling convention of the SDK's exported functions.
#pragma once

#if defined(_WIN32)
#if defined(ZEBSDK_BUILDING)
#define ZEBSDK_API __declspec(dllexport)
#else
#define ZEBSDK_API __declspec(dllimport)
#endif
#else
#if defined(ZEBSDK_BUILDING)
#define ZEBSDK_API __attribute__((visibility("default")))
#else
#define ZEBSDK_API
#endif
#endif
