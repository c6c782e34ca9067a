#!/usr/bin/env bash
# Builds the test host of zebsdk.dll twice from one source:
# - zebmsvc_host.exe: clang in MSVC mode compiles it from the SDK's public
#   headers (freestanding: no MSVC library exists here, so a few stand-in
#   standard headers come from shim/), llvm-dlltool makes the import
#   libraries from .def files, lld-link links it;
# - zebmingw_host.exe: MinGW-w64 g++, the same headers in their MinGW form.
#
#   tests/windows/msvc_host/build.sh OUT_DIR
#
# The DLL is found beside the programs at run time.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../../.." && pwd)"
OUT="$1"
mkdir -p "$OUT"

CXX=(clang++ --target=x86_64-pc-windows-msvc -std=c++17 -O1 -ffreestanding -fno-exceptions -fno-rtti
     -nostdlibinc -isystem "$HERE/shim" -I "$ROOT/include" -mstack-probe-size=1048576
     -Wall -Wextra -Werror)
"${CXX[@]}" -c "$HERE/host.cpp" -o "$OUT/host.obj"
"${CXX[@]}" -c "$HERE/host_rt.cpp" -o "$OUT/host_rt.obj"

llvm-dlltool -m i386:x86-64 -d "$ROOT/src/zebsdk.def" -D zebsdk.dll -l "$OUT/zebsdk.lib"
llvm-dlltool -m i386:x86-64 -d "$HERE/kernel32.def" -l "$OUT/kernel32.lib"
llvm-dlltool -m i386:x86-64 -d "$HERE/ucrtbase.def" -l "$OUT/ucrtbase.lib"

lld-link /nologo /machine:x64 /subsystem:console /entry:zebHostMain /nodefaultlib \
  /out:"$OUT/zebmsvc_host.exe" "$OUT/host.obj" "$OUT/host_rt.obj" \
  "$OUT/zebsdk.lib" "$OUT/kernel32.lib" "$OUT/ucrtbase.lib"

llvm-dlltool -m i386:x86-64 -d "$ROOT/src/zebsdk.def" -D zebsdk.dll -l "$OUT/libzebsdk_host.a"
x86_64-w64-mingw32-g++-posix -std=c++17 -O1 -Wall -Wextra -Werror -I "$ROOT/include" \
  "$HERE/host.cpp" "$HERE/host_rt.cpp" "$OUT/libzebsdk_host.a" \
  -static-libgcc -static-libstdc++ -static -o "$OUT/zebmingw_host.exe"

# The header declares the process-heap calls itself; those declarations
# must agree with <windows.h>, whichever comes first.
for order in "zebsdk/zebsdk.h windows.h" "windows.h zebsdk/zebsdk.h"; do
  set -- $order
  printf '#include <%s>\n#include <%s>\nint probe() { zebsdk::sharedHeapFree(zebsdk::sharedHeapAlloc(1)); return 0; }\n' "$1" "$2" |
    x86_64-w64-mingw32-g++-posix -std=c++17 -Wall -Wextra -Werror -I "$ROOT/include" -x c++ -fsyntax-only -
done
