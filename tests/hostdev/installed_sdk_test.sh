#!/usr/bin/env bash
# The installed SDK as host developers meet it. Run by CTest (see
# CMakeLists.txt for the ZEBTEST_* variables) with one mode:
#   install          cmake --install into a staging prefix; check what is there;
#                    run its zebcfg, and the zebcfg of a copy of the prefix
#   cmake-host       build examples/minimal-host with find_package against it; run it
#   pkgconfig-host   build a one-file host with pkg-config against it; run it
#   deb              cpack -G DEB: the three packages (library, development
#                    files, zebcfg), their fields, file lists and lintian;
#                    build and run hosts and zebcfg from the unpacked packages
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

# hardened FILE: Debian's hardening in a shipped binary: bound at load
# (BIND_NOW, from -z now), the stack protector's failure call, and at least
# one of glibc's checked functions (__*_chk, from _FORTIFY_SOURCE).
hardened() {
  local file="$1" symbols checked
  symbols="$(readelf --dyn-syms -W "$file" | awk '{print $8}')"
  checked="$(grep -E '^__[a-z0-9_]+_chk(@|$)' <<<"$symbols" | grep -vE '^__stack_chk_fail(@|$)' || true)"
  has "$(readelf -d "$file")" BIND_NOW || fail "$file: no BIND_NOW (linked without -z now)"
  [[ $'\n'"$symbols" == *$'\n'__stack_chk_fail* ]] || fail "$file: no __stack_chk_fail (no stack protector)"
  [[ -n "$checked" ]] || fail "$file: no __*_chk call (built without _FORTIFY_SOURCE)"
}

# not_forced PREFIX: the hardening is ours alone; what a host builds with
# (the exported CMake targets, the pkg-config file) carries none of it.
not_forced() {
  local f
  for f in "$1/$libdir"/cmake/zebsdk/*.cmake "$1/$libdir/pkgconfig/zebsdk.pc"; do
    ! grep -qE 'FORTIFY_SOURCE|stack-protector|-z,(relro|now)' "$f" || fail "$f passes our hardening on to hosts"
  done
}

rm -rf "$work"
mkdir -p "$work/profile/home/.config" "$work/profile/tmp" "$work/profile/run"
chmod 700 "$work/profile/home" "$work/profile/run"
export HOME="$work/profile/home" XDG_CONFIG_HOME="$work/profile/home/.config"
export TMPDIR="$work/profile/tmp" XDG_RUNTIME_DIR="$work/profile/run"
# The hosts built here are instrumented like the build; the engine's own ASan
# defaults would turn on decorate_proc_maps, which aborts at thread start.
export ASAN_OPTIONS="${ASAN_OPTIONS:-decorate_proc_maps=0:detect_leaks=1:abort_on_error=0:halt_on_error=1:allow_user_poisoning=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
unset PKG_CONFIG_PATH PKG_CONFIG_LIBDIR CMAKE_PREFIX_PATH LD_LIBRARY_PATH || true

so="libzebsdk.so.$ZEBTEST_VERSION"
# The files of each Debian package (and so of a prefix), relative to the
# prefix; a prefix also holds share/doc/zebsdk/, a package its own
# share/doc/<package>/.
runtime_files() {
  printf '%s\n' "$libdir/$so" "$libdir/libzebsdk.so.$ZEBTEST_SOVERSION" "$libdir/zebsdk/zebsdk-check"
}
dev_files() {
  printf '%s\n' \
    include/zebsdk/zebsdk.h include/zebsdk/config_handler.h include/zebsdk/config_value.h \
    include/zebsdk/export.h include/zebsdk/exports.h include/zebsdk/host_callbacks.h \
    include/zebsdk/host_types.h include/zebsdk/client.h include/zebsdk/loader.h \
    include/zebsdk/client/store.h include/zebsdk/client/host_services.h include/zebsdk/client/batch.h \
    include/zebsdk/client/write_txn.h include/zebsdk/client/handler_ref.h \
    include/zebsdk/client/exports_table.h include/zebsdk/client/watcher.h \
    include/zebsdk/client/error.h include/zebsdk/client/typed_value.h include/zebsdk/client/settings_file.h \
    include/zebsdk/client/change_wait.h include/zebsdk/client/own_writes.h include/zebsdk/client/log_markers.h \
    include/zebsdk/client/stored_defaults.h include/zebsdk/client/change_wait_win.h \
    "$libdir/libzebsdk.so" \
    "$libdir/cmake/zebsdk/zebsdkConfig.cmake" "$libdir/cmake/zebsdk/zebsdkConfigVersion.cmake" \
    "$libdir/cmake/zebsdk/zebsdkTargets.cmake" "$libdir/cmake/zebsdk/zebsdkTargets-$ZEBTEST_CONFIG.cmake" \
    "$libdir/pkgconfig/zebsdk.pc"
}
tool_files() {
  if [[ "${ZEBTEST_HAVE_ZEBCFG:-0}" == 1 ]]; then
    printf '%s
' bin/zebcfg share/bash-completion/completions/zebcfg
    # Packages carry manual pages compressed, as Debian ships them.
    if command -v help2man >/dev/null; then echo "share/man/man1/zebcfg.1${ZEBTEST_MAN_SUFFIX:-}"; fi
  fi
}
expected_files() {
  runtime_files
  dev_files
  tool_files
}

# Checks a prefix on disk: expected files, nothing internal, a CMake package
# that names no path of this build, a .pc file that names the prefix given.
check_prefix() {
  local prefix="$1" pc_prefix="$2" f
  while read -r f; do
    [[ -e "$prefix/$f" || -L "$prefix/$f" ]] || fail "missing $f in $prefix"
  done < <(expected_files)
  [[ -L "$prefix/$libdir/libzebsdk.so" ]] || fail "libzebsdk.so is not the development link"
  has "$(readelf -d "$prefix/$libdir/$so")" "Library soname: [libzebsdk.so.$ZEBTEST_SOVERSION]" ||
    fail "wrong SONAME"
  # Only the public headers: no internal header, no engine header.
  local extra
  extra=$(cd "$prefix/include" && find . -type f ! -path './zebsdk/*' -o -type f -name 'mdbx*')
  [[ -z "$extra" ]] || fail "unexpected headers: $extra"
  [[ -z "$(find "$prefix" -name '*.a')" ]] || fail "a static library was installed"
  if grep -rqF -e "$ZEBTEST_SOURCE_DIR" -e "$ZEBTEST_BUILD_DIR" "$prefix/$libdir/cmake"; then
    fail "the CMake package names paths of the build tree"
  fi
  # The .pc file: the prefix it was installed to, canonical paths.
  local pc="$prefix/$libdir/pkgconfig/zebsdk.pc"
  [[ "$(sed -n 's/^prefix=//p' "$pc")" == "$pc_prefix" ]] || fail "zebsdk.pc: $(grep '^prefix=' "$pc"), expected $pc_prefix"
  if grep -q -e '\.\./' -e '//' -e pcfiledir "$pc"; then fail "zebsdk.pc has no canonical paths: $(cat "$pc")"; fi
  [[ "$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --variable=cxxstd zebsdk)" == "-std=c++17" ]] ||
    fail "zebsdk.pc does not state the C++17 requirement"
  # zebcfg finds the library of its own prefix.
  if [[ "${ZEBTEST_HAVE_ZEBCFG:-0}" == 1 ]]; then
    has "$(readelf -d "$prefix/bin/zebcfg")" "Library runpath: [\$ORIGIN/../$libdir]" ||
      fail "zebcfg has no RUNPATH of \$ORIGIN/../$libdir: $(readelf -d "$prefix/bin/zebcfg" | grep -i path)"
  fi
}

# Runs a prefix's zebcfg with no library path set: it must load that prefix's
# library, write and read back.
run_zebcfg() {
  local prefix="$1" value="$2"
  [[ "${ZEBTEST_HAVE_ZEBCFG:-0}" == 1 ]] || return 0
  local loaded
  loaded=$(env -u LD_LIBRARY_PATH ldd "$prefix/bin/zebcfg" | awk '$1 == "libzebsdk.so.'"$ZEBTEST_SOVERSION"'" {print $3}')
  [[ -n "$loaded" && "$(realpath "$loaded")" == "$(realpath "$prefix/$libdir/$so")" ]] ||
    fail "$prefix/bin/zebcfg does not load its prefix's library: $(ldd "$prefix/bin/zebcfg")"
  env -u LD_LIBRARY_PATH "$prefix/bin/zebcfg" set hostdev_install where "$value" || fail "$prefix/bin/zebcfg set"
  [[ "$(env -u LD_LIBRARY_PATH "$prefix/bin/zebcfg" get hostdev_install where)" == "$value" ]] ||
    fail "$prefix/bin/zebcfg get"
}

# Builds and runs the one-file host with pkg-config against a prefix.
# PKG_ARGS (optional) go to every pkg-config call: a moved prefix is given
# with --define-variable=prefix=...
pkgconfig_host() {
  local prefix="$1" out="$2"
  shift 2
  export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
  [[ "$(pkg-config "$@" --modversion zebsdk)" == "$ZEBTEST_VERSION" ]] || fail "pkg-config version"
  local flags std
  flags=$(pkg-config "$@" --cflags --libs zebsdk)
  std=$(pkg-config "$@" --variable=cxxstd zebsdk)
  [[ "$flags" == *"-lzebsdk"* ]] || fail "pkg-config flags: $flags"
  # The client layer starts threads: a host linked with these flags alone
  # must get the thread library.
  [[ " $flags " == *" -pthread "* ]] || fail "pkg-config Libs lack -pthread: $flags"
  [[ "$flags" == *"-L$prefix/$libdir"* ]] || fail "pkg-config flags name another prefix: $flags"
  # shellcheck disable=SC2086 # flags are words
  "$ZEBTEST_CXX" $std -Wall -Wextra -Werror $ZEBTEST_CXX_FLAGS \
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

# Builds and runs examples/minimal-host with find_package against a prefix.
cmake_host() {
  local prefix="$1" build="$2"
  local gen=()
  [[ -n "${ZEBTEST_GENERATOR:-}" ]] && gen=(-G "$ZEBTEST_GENERATOR")
  "$ZEBTEST_CMAKE" -S "$ZEBTEST_SOURCE_DIR/examples/minimal-host" -B "$build" "${gen[@]}" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DCMAKE_CXX_COMPILER="$ZEBTEST_CXX" -DCMAKE_CXX_FLAGS="$ZEBTEST_CXX_FLAGS -Wall -Wextra -Werror" \
    -DCMAKE_EXE_LINKER_FLAGS="$ZEBTEST_LINKER_FLAGS" >"$build.configure.log" ||
    { cat "$build.configure.log"; fail "example configure"; }
  grep -q "^zebsdk_DIR:PATH=$prefix/$libdir/cmake/zebsdk\$" "$build/CMakeCache.txt" ||
    fail "find_package did not use $prefix"
  "$ZEBTEST_CMAKE" --build "$build" >"$build.build.log" || { cat "$build.build.log"; fail "example build"; }
  has "$(LD_LIBRARY_PATH="$prefix/$libdir" ldd "$build/minimal-host")" "$prefix/$libdir/libzebsdk.so.$ZEBTEST_SOVERSION" ||
    fail "example does not load the installed library"
  [[ "$(LD_LIBRARY_PATH="$prefix/$libdir" "$build/minimal-host")" == "greeting=hello" ]] || fail "example output"
  [[ "$(LD_LIBRARY_PATH="$prefix/$libdir" "$build/minimal-host" again)" == "greeting=again" ]] ||
    fail "example output (second run)"
}

case "$mode" in
  install)
    rm -rf "$stage"
    "$ZEBTEST_CMAKE" --install "$ZEBTEST_BUILD_DIR" --prefix "$stage" >"$work/install.log"
    check_prefix "$stage" "$stage"
    # The licences: ours and the engine's; the packages' own copyright files
    # stay out of a prefix.
    [[ -f "$stage/share/doc/zebsdk/LICENSE" ]] || fail "no share/doc/zebsdk/LICENSE"
    grep -q "OpenLDAP Public License" "$stage/share/doc/zebsdk/LICENSE.libmdbx" ||
      fail "no engine licence in share/doc/zebsdk/LICENSE.libmdbx"
    grep -q "Copyright" "$stage/share/doc/zebsdk/LICENSE.libmdbx" || fail "no engine copyright statements"
    [[ -z "$(find "$stage/share/doc" -mindepth 1 -maxdepth 1 ! -name zebsdk)" ]] ||
      fail "unexpected folders in share/doc: $(ls "$stage/share/doc")"
    # The installed zebcfg runs from the prefix, and from a copy of it.
    run_zebcfg "$stage" installed
    rm -rf "$work/copied"
    cp -a "$stage" "$work/copied"
    run_zebcfg "$work/copied" copied
    ;;

  cmake-host)
    [[ -d "$stage" ]] || fail "no staging prefix (hostdev_install runs first)"
    cmake_host "$stage" "$work/build"

    # The version file: this major version is found, another is not.
    mkdir -p "$work/probe"
    # A C++ project: CMake searches the multiarch library folder once it
    # knows the architecture.
    cat >"$work/probe/CMakeLists.txt" <<'PROBE'
cmake_minimum_required(VERSION 3.16)
project(probe CXX)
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
    lib_pkg="libzebsdk$ZEBTEST_SOVERSION"
    packages=("$lib_pkg" libzebsdk-dev)
    [[ "${ZEBTEST_HAVE_ZEBCFG:-0}" == 1 ]] && packages+=(zebcfg)
    debs=("$work"/out/*.deb)
    [[ ${#debs[@]} == "${#packages[@]}" ]] || fail "expected ${#packages[@]} packages, got ${debs[*]}"
    exact="$lib_pkg (= $ZEBTEST_VERSION)"
    for pkg in "${packages[@]}"; do
      deb=$(ls "$work"/out/"${pkg}"_*.deb 2>/dev/null) || fail "no package $pkg among ${debs[*]}"
      [[ "$(dpkg-deb -f "$deb" Package)" == "$pkg" ]] || fail "package name of $deb"
      [[ "$(dpkg-deb -f "$deb" Version)" == "$ZEBTEST_VERSION" ]] || fail "$pkg: version"
      depends="$(dpkg-deb -f "$deb" Depends)"
      case "$pkg" in
        "$lib_pkg")
          has "$depends" libc6 || fail "$pkg: no libc6 dependency: $depends"
          has "$depends" libstdc++6 || fail "$pkg: no libstdc++6 dependency: $depends"
          has "$(dpkg-deb -I "$deb" shlibs)" "libzebsdk $ZEBTEST_SOVERSION $lib_pkg (>= $ZEBTEST_VERSION)" ||
            fail "$pkg: shlibs file"
          [[ "$(dpkg-deb -f "$deb" Section)" == libs ]] || fail "$pkg: section"
          files() { runtime_files; }
          ;;
        libzebsdk-dev)
          has "$depends" "$exact" || fail "$pkg: does not depend on $exact: $depends"
          files() { dev_files; }
          ;;
        zebcfg)
          has "$depends" "$exact" || fail "$pkg: does not depend on $exact: $depends"
          has "$depends" libc6 || fail "$pkg: no libc6 dependency: $depends"
          # The program only: its manual page and completion are checked below.
          files() { echo bin/zebcfg; }
          ;;
      esac
      # The file list: the package's files under usr/ and its copyright and
      # changelog, nothing else but folders.
      dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||; /\/$/d' | sort >"$work/$pkg.list"
      { files | sed 's|^|usr/|'; printf '%s\n' "usr/share/doc/$pkg/copyright" "usr/share/doc/$pkg/changelog.gz"; } |
        sort >"$work/$pkg.expected"
      if [[ "$pkg" == zebcfg ]]; then
        # zebcfg's manual page (compressed, as Debian ships them) and bash
        # completion, where the build makes them.
        for extra in usr/share/man/man1/zebcfg.1.gz usr/share/bash-completion/completions/zebcfg; do
          if grep -qx "$extra" "$work/$pkg.list"; then echo "$extra" >>"$work/$pkg.expected"; fi
        done
        sort -o "$work/$pkg.expected" "$work/$pkg.expected"
        if [[ -f "$ZEBTEST_BUILD_DIR/tools/zebcfg/zebcfg.1" ]] && ! grep -qx usr/share/man/man1/zebcfg.1.gz "$work/$pkg.list"; then
          fail "zebcfg: the manual page is not packaged (compressed)"
        fi
      fi
      if ! diff -u "$work/$pkg.expected" "$work/$pkg.list"; then fail "$pkg: file list differs (- expected, + packaged)"; fi
      # The copyright file: both licences, in the machine-readable format.
      dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$pkg/copyright" >"$work/$pkg.copyright"
      grep -q '^License: Expat' "$work/$pkg.copyright" || fail "$pkg: no licence of ours in its copyright file"
      grep -q '^License: OLDAP-2.8' "$work/$pkg.copyright" || fail "$pkg: no engine licence in its copyright file"
      # lintian, where installed (scripts/setup installs it): no error.
      if command -v lintian >/dev/null; then
        lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/$pkg.lintian" 2>&1 ||
          { cat "$work/$pkg.lintian"; fail "$pkg: lintian reports errors"; }
        grep -v 'running with root privileges' "$work/$pkg.lintian" | sed "s|^|lintian $pkg: |" || true
      fi
    done

    # The unpacked packages serve hosts (CMake package, pkg-config with the
    # moved prefix), and their zebcfg runs.
    for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/root"; done
    if [[ "${ZEBTEST_HARDENED:-0}" == 1 ]]; then
      hardened "$(readlink -f "$work/root/usr/$libdir/libzebsdk.so.$ZEBTEST_SOVERSION")"
      if [[ "${ZEBTEST_HAVE_ZEBCFG:-0}" == 1 ]]; then hardened "$work/root/usr/bin/zebcfg"; fi
    else
      echo "note: built with ZEBSDK_HARDENING=OFF: hardening not checked"
    fi
    not_forced "$work/root/usr"
    ZEBTEST_MAN_SUFFIX=.gz check_prefix "$work/root/usr" /usr
    run_zebcfg "$work/root/usr" unpacked
    pkgconfig_host "$work/root/usr" "$work/pkgconfig_host" --define-variable=prefix="$work/root/usr"
    cmake_host "$work/root/usr" "$work/cmake_host"
    ;;

  *)
    fail "unknown mode $mode"
    ;;
esac
echo "ok: $mode"
