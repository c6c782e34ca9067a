#!/usr/bin/env bash
# Checks an unpacked Windows SDK kit: its files, both import libraries (each
# names zebsdk.dll and every export), the version resources of the DLL and
# of the programs, and the licence notices of what the binaries carry.
#
#   tests/windows/check_kit.sh KIT_DIR VERSION
set -uo pipefail
KIT="$1"
VERSION="$2"
fail=0
bad() {
  echo "[FAIL] kit: $*"
  fail=1
}

for f in include/zebsdk/zebsdk.h include/zebsdk/client.h bin/zebsdk.dll bin/zebcfg.exe bin/zebsdk/zebsdk-check.exe \
  lib/zebsdk.lib \
  lib/libzebsdk.dll.a lib/cmake/zebsdk/zebsdkConfig.cmake lib/cmake/zebsdk/zebsdkConfigVersion.cmake README.md \
  licenses/LICENSE licenses/LICENSE.libmdbx licenses/LICENSE.gcc-runtime licenses/LICENSE.mingw-w64-runtime \
  licenses/LICENSE.nlohmann-json licenses/LICENSE.CLI11; do
  [[ -s "$KIT/$f" ]] || bad "missing or empty: $f"
done

# A .pc file would name the build machine's folder.
if [[ -e "$KIT/lib/pkgconfig" ]]; then bad "lib/pkgconfig: the kit has no fixed prefix"; fi

exports=(createZEBHandlerCallback deleteZEBHandlerCallback regPerfFunc mdbx_version mdbx_build)
for lib in zebsdk.lib libzebsdk.dll.a; do
  [[ -f "$KIT/lib/$lib" ]] || continue
  symbols="$(llvm-nm "$KIT/lib/$lib" 2>/dev/null)"
  for e in "${exports[@]}"; do
    grep -q "__imp_$e\$" <<<"$symbols" || bad "$lib: no import of $e"
  done
  # Code exports have a thunk too; the engine's version data must not.
  grep -q " T createZEBHandlerCallback\$" <<<"$symbols" || bad "$lib: no thunk for createZEBHandlerCallback"
  if grep -q " T mdbx_version\$" <<<"$symbols"; then bad "$lib: mdbx_version imported as code"; fi
  grep -aq "zebsdk.dll" "$KIT/lib/$lib" || bad "$lib: does not name zebsdk.dll"
done
# The MSVC one is in the short import format MSVC's linker makes.
if [[ -f "$KIT/lib/zebsdk.lib" ]] && ! llvm-readobj --coff-imports "$KIT/lib/zebsdk.lib" >/dev/null 2>&1; then
  bad "zebsdk.lib: not a COFF import library"
fi

# The version resources: strings of the StringFileInfo block (UTF-16), and
# the fixed part, the binary version Explorer shows beside the strings.
IFS=. read -r major minor patch <<<"$VERSION"
check_version() {  # check_version FILE ORIGINAL_NAME
  local file="$KIT/bin/$1" name="$1"
  [[ -f "$file" ]] || return
  value_of() {
    strings -el "$file" | grep -A1 -x "$1" | sed -n 2p
  }
  [[ "$(value_of ProductName)" == zebsdk ]] || bad "$name version resource: ProductName '$(value_of ProductName)'"
  [[ "$(value_of ProductVersion)" == "$VERSION" ]] ||
    bad "$name version resource: ProductVersion '$(value_of ProductVersion)'"
  [[ "$(value_of FileVersion)" == "$VERSION" ]] || bad "$name version resource: FileVersion '$(value_of FileVersion)'"
  [[ "$(value_of OriginalFilename)" == "$2" ]] || bad "$name version resource: OriginalFilename"
  grep -q "MIT License" <<<"$(value_of LegalCopyright)" ||
    bad "$name version resource: LegalCopyright '$(value_of LegalCopyright)'"
  local fixed
  fixed="$(llvm-readobj --coff-resources "$file" 2>/dev/null | grep -c "Type: VERSION")"
  [[ "$fixed" -ge 1 ]] || bad "no VERSION resource in $name"
  python3 - "$file" "$major" "$minor" "$patch" <<'PY' || bad "$name: VS_FIXEDFILEINFO does not carry $VERSION"
import struct, sys
data = open(sys.argv[1], "rb").read()
i = data.find(struct.pack("<I", 0xFEEF04BD))
if i < 0: sys.exit(1)
ms, ls = struct.unpack_from("<II", data, i + 8)
want = (int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), 0)
sys.exit(0 if (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF) == want else 1)
PY
}
check_version zebsdk.dll zebsdk.dll
check_version zebcfg.exe zebcfg.exe
# zebcfg.exe is the kit's program, not a stray build product: it names its
# licences and imports no MinGW runtime DLL (like the DLL).
if [[ -f "$KIT/bin/zebcfg.exe" ]]; then
  strings -el "$KIT/bin/zebcfg.exe" | grep -q "nlohmann-json and CLI11" || bad "zebcfg.exe: Comments name no licences"
  imports="$(x86_64-w64-mingw32-objdump -p "$KIT/bin/zebcfg.exe" | grep -i "DLL Name")"
  if grep -q -i -E "libgcc|libstdc|libwinpthread" <<<"$imports"; then bad "zebcfg.exe imports a MinGW runtime DLL"; fi
  grep -q -i "DLL Name: zebsdk.dll" <<<"$imports" || bad "zebcfg.exe does not load zebsdk.dll"
fi
# The checking helper holds the engine itself: no SDK, no MinGW runtime DLL.
if [[ -f "$KIT/bin/zebsdk/zebsdk-check.exe" ]]; then
  imports="$(x86_64-w64-mingw32-objdump -p "$KIT/bin/zebsdk/zebsdk-check.exe" | grep -i "DLL Name")"
  if grep -q -i -E "libgcc|libstdc|libwinpthread|zebsdk" <<<"$imports"; then
    bad "zebsdk-check.exe imports a MinGW runtime DLL or the SDK"
  fi
fi

grep -q "Copyright" "$KIT/licenses/LICENSE" || bad "LICENSE: no copyright line"
grep -q "copyright statements and notices" "$KIT/licenses/LICENSE.libmdbx" || bad "LICENSE.libmdbx: no notices"
grep -q "Runtime Library Exception" "$KIT/licenses/LICENSE.gcc-runtime" || bad "LICENSE.gcc-runtime: no exception text"
grep -q "winpthreads" "$KIT/licenses/LICENSE.mingw-w64-runtime" || bad "LICENSE.mingw-w64-runtime: no winpthreads"
grep -q "Niels Lohmann" "$KIT/licenses/LICENSE.nlohmann-json" || bad "LICENSE.nlohmann-json: no copyright line"
grep -q "Redistribution and use" "$KIT/licenses/LICENSE.CLI11" || bad "LICENSE.CLI11: no licence text"

if ((fail == 0)); then echo "[ OK ] kit.contents"; fi
exit $fail
