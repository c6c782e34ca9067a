#!/usr/bin/env bash
# Checks an unpacked Windows SDK kit: its files, both import libraries (each
# names zebsdk.dll and every export), the DLL's version resource and the
# licence notices of what the DLL carries.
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

for f in include/zebsdk/zebsdk.h include/zebsdk/client.h bin/zebsdk.dll lib/zebsdk.lib lib/libzebsdk.dll.a \
  lib/cmake/zebsdk/zebsdkConfig.cmake lib/cmake/zebsdk/zebsdkConfigVersion.cmake README.md \
  licenses/LICENSE licenses/LICENSE.libmdbx licenses/LICENSE.gcc-runtime licenses/LICENSE.mingw-w64-runtime; do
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

# The version resource: strings of the StringFileInfo block (UTF-16).
value_of() {
  strings -el "$KIT/bin/zebsdk.dll" | grep -A1 -x "$1" | sed -n 2p
}
[[ "$(value_of ProductName)" == zebsdk ]] || bad "version resource: ProductName '$(value_of ProductName)'"
[[ "$(value_of ProductVersion)" == "$VERSION" ]] || bad "version resource: ProductVersion '$(value_of ProductVersion)'"
[[ "$(value_of FileVersion)" == "$VERSION" ]] || bad "version resource: FileVersion '$(value_of FileVersion)'"
[[ "$(value_of OriginalFilename)" == zebsdk.dll ]] || bad "version resource: OriginalFilename"
grep -q "MIT License" <<<"$(value_of LegalCopyright)" || bad "version resource: LegalCopyright '$(value_of LegalCopyright)'"
# The fixed part too: the binary version Explorer shows beside the strings.
IFS=. read -r major minor patch <<<"$VERSION"
fixed="$(llvm-readobj --coff-resources "$KIT/bin/zebsdk.dll" 2>/dev/null | grep -c "Type: VERSION")"
[[ "$fixed" -ge 1 ]] || bad "no VERSION resource in the DLL"
python3 - "$KIT/bin/zebsdk.dll" "$major" "$minor" "$patch" <<'PY' || bad "VS_FIXEDFILEINFO does not carry $VERSION"
import struct, sys
data = open(sys.argv[1], "rb").read()
i = data.find(struct.pack("<I", 0xFEEF04BD))
if i < 0: sys.exit(1)
ms, ls = struct.unpack_from("<II", data, i + 8)
want = (int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), 0)
sys.exit(0 if (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF) == want else 1)
PY

grep -q "Copyright" "$KIT/licenses/LICENSE" || bad "LICENSE: no copyright line"
grep -q "copyright statements and notices" "$KIT/licenses/LICENSE.libmdbx" || bad "LICENSE.libmdbx: no notices"
grep -q "Runtime Library Exception" "$KIT/licenses/LICENSE.gcc-runtime" || bad "LICENSE.gcc-runtime: no exception text"
grep -q "winpthreads" "$KIT/licenses/LICENSE.mingw-w64-runtime" || bad "LICENSE.mingw-w64-runtime: no winpthreads"

if ((fail == 0)); then echo "[ OK ] kit.contents"; fi
exit $fail
