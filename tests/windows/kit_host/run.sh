#!/usr/bin/env bash
# Makes the Windows SDK kit from the MinGW build and uses it as a Windows
# host developer would:
#   1. installs build/mingw into a kit folder (stripped: the debug
#      information stays in the build tree) and zips it
#      (zebsdk-<version>-win64.zip), then checks the kit (check_kit.sh);
#   2. unzips it elsewhere and configures this folder's host project against
#      it twice, with MinGW g++ (the client layer) and with clang in MSVC mode
#      (the raw interface through zebsdk.lib);
#   3. runs both hosts under Wine, each in a fresh profile folder.
# Prints "[ OK ] name" / "[FAIL] name" lines; exits non-zero on any failure.
#
#   tests/windows/kit_host/run.sh MINGW_BUILD OUT_DIR WINE
# WINEPREFIX and the shell-folder record must be set up as scripts/windows
# does (the roaming folder follows %ZEBTEST_PROFILE%).
set -uo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../../.." && pwd)"
BUILD="$1"
OUT="$2"
WINE="$3"
fail=0

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")"
name="zebsdk-$version-win64"
rm -rf "$OUT"
mkdir -p "$OUT/stage" "$OUT/unzipped"
cmake --install "$BUILD" --prefix "$OUT/stage/$name" --strip >/dev/null || exit 1
(cd "$OUT/stage" && cmake -E tar cf "$OUT/$name.zip" --format=zip "$name") || exit 1
echo "kit: $OUT/$name.zip"
(cd "$OUT/unzipped" && cmake -E tar xf "$OUT/$name.zip") || exit 1
KIT="$OUT/unzipped/$name"
bash "$ROOT/tests/windows/check_kit.sh" "$KIT" "$version" || fail=1
# Stripping keeps the export table and the imports as they were.
if bash "$ROOT/tests/windows/check_exports.sh" "$KIT/bin/zebsdk.dll" x86_64-w64-mingw32-objdump >/dev/null; then
  echo "[ OK ] kit.exports"
else
  echo "[FAIL] kit.exports"
  fail=1
fi

run_host() {  # run_host FLAVOUR TOOLCHAIN EXE
  local flavour="$1" toolchain="$2" exe="$3" dir="$OUT/host-$1"
  if ! cmake -S "$HERE" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -Dzebsdk_DIR="$KIT/lib/cmake/zebsdk" >"$dir.configure.log" 2>&1 ||
    ! cmake --build "$dir" >"$dir.build.log" 2>&1; then
    echo "[FAIL] kit.$flavour.build"
    tail -n 20 "$dir.configure.log" "$dir.build.log" 2>/dev/null | sed 's/^/    /'
    fail=1
    return
  fi
  echo "[ OK ] kit.$flavour.build"
  # A fresh profile: the store and the settings file start empty.
  local profile="$WINEPREFIX/drive_c/zebkit-$flavour"
  rm -rf "$profile"
  mkdir -p "$profile/AppData/Roaming"
  local out rc
  out="$(cd "$dir" && ZEBTEST_PROFILE='C:\zebkit-'"$flavour" timeout 120 "$WINE" "$exe" 2>&1 | tr -d '\r')"
  rc=$?
  echo "$out" | sed -n -E "s/^(\[ OK \]|\[FAIL\]) /\1 kit.$flavour./p"
  if [[ $rc -ne 0 ]] || ! grep -q '^host: [0-9]* passed, 0 failed$' <<<"$out"; then
    echo "[FAIL] kit.$flavour.run (exit $rc)"
    echo "$out" | tail -n 20 | sed 's/^/    /'
    fail=1
  elif ! compgen -G "$profile/AppData/Roaming/*" >/dev/null; then
    # The store must be in the profile the host was given.
    echo "[FAIL] kit.$flavour.store_in_the_profile"
    fail=1
  else
    echo "[ OK ] kit.$flavour.run"
  fi
}
# The kit's own zebcfg.exe, run from the unpacked kit as a person would: a
# value written, read back, and the store checked by the kit's helper.
profile="$WINEPREFIX/drive_c/zebkit-zebcfg"
rm -rf "$profile"
mkdir -p "$profile/AppData/Roaming" "$profile/tmp"
zebcfg_run() {
  (cd "$KIT/bin" && ZEBTEST_PROFILE='C:\zebkit-zebcfg' TMP='C:\zebkit-zebcfg\tmp' TEMP='C:\zebkit-zebcfg\tmp' \
    timeout 120 "$WINE" zebcfg.exe "$@" 2>&1 | tr -d '\r')
}
if zebcfg_run set editor theme "тёмная" >/dev/null && [[ "$(zebcfg_run get editor theme)" == "тёмная" ]] &&
  zebcfg_run check | grep -q "^whole: "; then
  echo "[ OK ] kit.zebcfg.run"
else
  echo "[FAIL] kit.zebcfg.run"
  zebcfg_run check | tail -n 5 | sed 's/^/    /'
  fail=1
fi
run_host mingw "$ROOT/cmake/toolchain-mingw64.cmake" zebkit_client_host.exe
run_host msvc "$HERE/toolchain-clang-msvc.cmake" zebkit_raw_host.exe
exit $fail
