#!/usr/bin/env bash
# Checks zebsdk.dll's export table and imports:
#   - exactly the three handler functions and the engine's two records, by
#     name (undecorated), nothing else;
#   - no MinGW runtime DLL among the imports (the runtime is linked in).
# usage: check_exports.sh DLL [OBJDUMP]
set -euo pipefail
dll="$1"
objdump="${2:-x86_64-w64-mingw32-objdump}"

dump="$("$objdump" -p "$dll")"

# The name table: lines "[   N] name" after "[Ordinal/Name Pointer] Table".
exports="$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
                on && /^[[:space:]]*\[/ {print $NF; next}
                on {exit}' <<<"$dump" | LC_ALL=C sort)"
expected="$(printf '%s\n' createZEBHandlerCallback deleteZEBHandlerCallback mdbx_build mdbx_version regPerfFunc |
  LC_ALL=C sort)"

status=0
if [[ "$exports" != "$expected" ]]; then
  echo "check_exports: $dll exports differ from the expected five:" >&2
  diff <(echo "$expected") <(echo "$exports") >&2 || true
  status=1
fi

imports="$(awk '/DLL Name:/ {print $3}' <<<"$dump")"
if grep -qiE '^(libwinpthread|libstdc\+\+|libgcc_s|libgomp)' <<<"$imports"; then
  echo "check_exports: $dll imports MinGW runtime DLLs:" >&2
  grep -iE '^(libwinpthread|libstdc\+\+|libgcc_s|libgomp)' <<<"$imports" >&2
  status=1
fi

if ((status == 0)); then
  echo "check_exports: $dll exports exactly: $(echo $exports); imports: $(echo $imports)"
fi
exit $status
