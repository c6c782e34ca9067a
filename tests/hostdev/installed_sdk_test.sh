#!/usr/bin/env bash
# The installed SDK as host developers meet it. Run by CTest (see
# CMakeLists.txt for the ZEBTEST_* variables) with one mode:
#   install          cmake --install into a staging prefix; check what is there
#   cmake-host       build examples/minimal-host with find_package against it; run it
#   pkgconfig-host   build a one-file host with pkg-config against it; run it
#   deb              cpack -G DEB; check the file list; build and run a host
#                    against the unpacked package
# Every command runs in a private profile (HOME, XDG_*, TMPDIR) under the
# work folder, never the real home.
set -euo pipefail

mode="$1"
: "${ZEBTEST_BUILD_DIR:?}" "${ZEBTEST_SOURCE_DIR:?}" "${ZEBTEST_WORK_DIR:?}"
stage="$ZEBTEST_WORK_DIR/stage"
libdir="${ZEBTEST_LIBDIR:-lib}"
# The exported targets' per-configuration file is named after the build type.
ZEBTEST_CONFIG="$(tr '[:upper:]' '[:lower:]' <<<"${ZEBTEST_BUILD_TYPE:-noconfig}")"
work="$ZEBTEST_WORK_DIR/$mode"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# has TEXT NEEDLE: whether TEXT contains NEEDLE (no pipe into grep -q, whose
# early exit would fail the writer under pipefail).
has() {
  [[ "$1" == *"$2"* ]]
}

rm -rf "$work"
mkdir -p "$work/profile/home/.config" "$work/profile/tmp" "$work/profile/run"
chmod 700 "$work/profile/home" "$work/profile/run"
export HOME="$work/profile/home" XDG_CONFIG_HOME="$work/profile/home/.config"
export TMPDIR="$work/profile/tmp" XDG_RUNTIME_DIR="$work/profile/run"
# The hosts built here are instrumented like the build; the engine's own ASan
# defaults would turn on decorate_proc_maps, which aborts at thread start.
export ASAN_OPTIONS="${ASAN_OPTIONS:-decorate_proc_maps=0:detect_leaks=1:abort_on_error=0:halt_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
unset PKG_CONFIG_PATH PKG_CONFIG_LIBDIR CMAKE_PREFIX_PATH LD_LIBRARY_PATH || true

# Files a prefix (or the package, under usr/) must hold, relative to it.
expected_files() {
  local so="libzebsdk.so.$ZEBTEST_VERSION"
  printf '%s\n' \
    include/zebsdk/zebsdk.h include/zebsdk/config_handler.h include/zebsdk/config_value.h \
    include/zebsdk/export.h include/zebsdk/exports.h include/zebsdk/host_callbacks.h \
    include/zebsdk/host_types.h include/zebsdk/client.h include/zebsdk/loader.h \
    include/zebsdk/client/store.h include/zebsdk/client/host_services.h include/zebsdk/client/batch.h \
    include/zebsdk/client/write_txn.h include/zebsdk/client/handler_ref.h \
    include/zebsdk/client/exports_table.h include/zebsdk/client/watcher.h \
    include/zebsdk/client/error.h include/zebsdk/client/typed_value.h \
    "$libdir/$so" "$libdir/libzebsdk.so.$ZEBTEST_SOVERSION" "$libdir/libzebsdk.so" \
    "$libdir/cmake/zebsdk/zebsdkConfig.cmake" "$libdir/cmake/zebsdk/zebsdkConfigVersion.cmake" \
    "$libdir/cmake/zebsdk/zebsdkTargets.cmake" "$libdir/cmake/zebsdk/zebsdkTargets-$ZEBTEST_CONFIG.cmake" \
    "$libdir/pkgconfig/zebsdk.pc"
  if [[ "${ZEBTEST_HAVE_ZEBCFG:-0}" == 1 ]]; then echo bin/zebcfg; fi
}

# Checks a prefix on disk: expected files, nothing internal, a relocatable
# package that names no path of this build.
check_prefix() {
  local prefix="$1" f
  while read -r f; do
    [[ -e "$prefix/$f" || -L "$prefix/$f" ]] || fail "missing $f in $prefix"
  done < <(expected_files)
  [[ -L "$prefix/$libdir/libzebsdk.so" ]] || fail "libzebsdk.so is not the development link"
  has "$(readelf -d "$prefix/$libdir/libzebsdk.so.$ZEBTEST_VERSION")" "Library soname: [libzebsdk.so.$ZEBTEST_SOVERSION]" ||
    fail "wrong SONAME"
  # Only the public headers: no internal header, no engine header.
  local extra
  extra=$(cd "$prefix/include" && find . -type f ! -path './zebsdk/*' -o -type f -name 'mdbx*')
  [[ -z "$extra" ]] || fail "unexpected headers: $extra"
  [[ -z "$(find "$prefix" -name '*.a')" ]] || fail "a static library was installed"
  if grep -rqF -e "$ZEBTEST_SOURCE_DIR" -e "$ZEBTEST_BUILD_DIR" "$prefix/$libdir/cmake" "$prefix/$libdir/pkgconfig"; then
    fail "the packages name paths of the build tree"
  fi
}

# Builds and runs the one-file host with pkg-config against a prefix.
pkgconfig_host() {
  local prefix="$1" out="$2"
  export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
  [[ "$(pkg-config --modversion zebsdk)" == "$ZEBTEST_VERSION" ]] || fail "pkg-config version"
  local flags
  flags=$(pkg-config --cflags --libs zebsdk)
  [[ "$flags" == *"-lzebsdk"* ]] || fail "pkg-config flags: $flags"
  # shellcheck disable=SC2086 # flags are words
  "$ZEBTEST_CXX" -std=c++17 -Wall -Wextra -Werror $ZEBTEST_CXX_FLAGS \
    "$ZEBTEST_SOURCE_DIR/tests/hostdev/pkgconfig_host.cpp" $flags $ZEBTEST_LINKER_FLAGS -o "$out"
  export LD_LIBRARY_PATH="$prefix/$libdir"
  has "$(ldd "$out")" "$prefix/$libdir/libzebsdk.so.$ZEBTEST_SOVERSION" || fail "host does not load the installed library"
  "$out" write color blue || fail "host write"
  # Another process reads it back from the store.
  [[ "$("$out" read color)" == blue ]] || fail "host read"
  local rc=0
  "$out" read absent >/dev/null || rc=$?
  [[ $rc == 3 ]] || fail "absent key gave rc=$rc"
}

case "$mode" in
  install)
    rm -rf "$stage"
    "$ZEBTEST_CMAKE" --install "$ZEBTEST_BUILD_DIR" --prefix "$stage" >"$work/install.log"
    check_prefix "$stage"
    ;;

  cmake-host)
    [[ -d "$stage" ]] || fail "no staging prefix (hostdev_install runs first)"
    gen=()
    [[ -n "${ZEBTEST_GENERATOR:-}" ]] && gen=(-G "$ZEBTEST_GENERATOR")
    "$ZEBTEST_CMAKE" -S "$ZEBTEST_SOURCE_DIR/examples/minimal-host" -B "$work/build" "${gen[@]}" \
      -DCMAKE_PREFIX_PATH="$stage" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
      -DCMAKE_CXX_COMPILER="$ZEBTEST_CXX" -DCMAKE_CXX_FLAGS="$ZEBTEST_CXX_FLAGS -Wall -Wextra -Werror" \
      -DCMAKE_EXE_LINKER_FLAGS="$ZEBTEST_LINKER_FLAGS" >"$work/configure.log"
    grep -q "^zebsdk_DIR:PATH=$stage/$libdir/cmake/zebsdk\$" "$work/build/CMakeCache.txt" ||
      fail "find_package did not use the staging prefix"
    "$ZEBTEST_CMAKE" --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; fail "example build"; }
    has "$(ldd "$work/build/minimal-host")" "$stage/$libdir/libzebsdk.so.$ZEBTEST_SOVERSION" ||
      fail "example does not load the installed library"
    [[ "$("$work/build/minimal-host")" == "greeting=hello" ]] || fail "example output"
    [[ "$("$work/build/minimal-host" again)" == "greeting=again" ]] || fail "example output (second run)"

    # The version file: this major version is found, another is not.
    mkdir -p "$work/probe"
    cat >"$work/probe/CMakeLists.txt" <<'PROBE'
cmake_minimum_required(VERSION 3.16)
project(probe NONE)
find_package(zebsdk ${WANT} CONFIG QUIET)
message(STATUS "zebsdk_FOUND=${zebsdk_FOUND}")
PROBE
    for want in "$ZEBTEST_SOVERSION" "$((ZEBTEST_SOVERSION + 1))"; do
      rm -rf "$work/probe/build"
      found=$("$ZEBTEST_CMAKE" -S "$work/probe" -B "$work/probe/build" -DWANT="$want" -DCMAKE_PREFIX_PATH="$stage" |
        sed -n 's/^-- zebsdk_FOUND=//p')
      expect=1
      [[ "$want" == "$ZEBTEST_SOVERSION" ]] || expect=0
      [[ "$found" == "$expect" ]] || fail "find_package(zebsdk $want) gave '$found'"
    done
    ;;

  pkgconfig-host)
    [[ -d "$stage" ]] || fail "no staging prefix (hostdev_install runs first)"
    pkgconfig_host "$stage" "$work/pkgconfig_host"
    ;;

  deb)
    mkdir -p "$work/out"
    (cd "$work" && "$ZEBTEST_CPACK" -G DEB --config "$ZEBTEST_BUILD_DIR/CPackConfig.cmake" -B "$work/out") \
      >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
    debs=("$work"/out/*.deb)
    [[ ${#debs[@]} == 1 && -f "${debs[0]}" ]] || fail "expected one .deb, got ${debs[*]}"
    deb="${debs[0]}"
    [[ "$(dpkg-deb -f "$deb" Package)" == zebsdk ]] || fail "package name"
    [[ "$(dpkg-deb -f "$deb" Version)" == "$ZEBTEST_VERSION" ]] || fail "package version"
    depends="$(dpkg-deb -f "$deb" Depends)"
    has "$depends" libc6 || fail "no libc6 dependency: $depends"

    # The file list: everything expected under usr/, nothing else but folders.
    dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||; /\/$/d' | sort >"$work/list"
    expected_files | sed 's|^|usr/|' | sort >"$work/expected"
    if ! diff -u "$work/expected" "$work/list"; then fail "package file list differs (- expected, + packaged)"; fi

    # The unpacked package serves a host (its .pc finds its own prefix).
    dpkg-deb -x "$deb" "$work/root"
    check_prefix "$work/root/usr"
    pkgconfig_host "$work/root/usr" "$work/pkgconfig_host"
    ;;

  *)
    fail "unknown mode $mode"
    ;;
esac
echo "ok: $mode"
