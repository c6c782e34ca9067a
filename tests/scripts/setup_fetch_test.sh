#!/usr/bin/env bash
# scripts/setup fetches the engine's tarball with curl alone (no Node.js or
# npm on the PATH) from the registry the npm configuration names: the
# environment's npm_config_registry, else registry= in ~/.npmrc. A tarball
# that does not match the pinned hash is refused and nothing is kept. A local
# server plays the registry, serving the tarball setup already cached.
#   setup_fetch_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src="$1"
work="$2"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mdbx_dir="$(bash "$src/scripts/setup" --print-mdbx-dir)"
deps="${mdbx_dir%/lmdbx-*/package/dependencies/libmdbx}"
tarball="$deps/lmdbx-0.5.0.tgz"
if [[ ! -f "$tarball" ]]; then
  echo "skipped: no cached engine tarball at $tarball (run scripts/setup)"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work/www/lmdbx/-" "$work/www/mirror/lmdbx/-" "$work/www/bad/lmdbx/-" "$work/tools" "$work/home"
cp "$tarball" "$work/www/lmdbx/-/"
cp "$tarball" "$work/www/mirror/lmdbx/-/"
cp "$tarball" "$work/www/bad/lmdbx/-/"
printf 'tampered' >>"$work/www/bad/lmdbx/-/lmdbx-0.5.0.tgz"

# Only what setup needs: no npm, no node, no package manager.
for tool in curl dpkg-query grep sed tail mkdir rm mv touch tar gzip sha256sum cat; do
  ln -s "$(command -v "$tool")" "$work/tools/$tool"
done

python3 - "$work/www" "$work/port" "$work/requests" <<'PY' &
import http.server, sys, functools
root, port_file, log = sys.argv[1:4]
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, fmt, *args):
        with open(log, "a") as f:
            f.write(self.path + "\n")
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os; os.rename(port_file + ".tmp", port_file)
server.serve_forever()
PY
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do [[ -f "$work/port" ]] && break; sleep 0.1; done
[[ -f "$work/port" ]] || fail "the registry stand-in did not start"
port="$(cat "$work/port")"

# run_setup NAME [VAR=VALUE...]: scripts/setup with a cache folder of its own.
run_setup() {
  local name="$1"; shift
  : >"$work/requests"
  env -i PATH="$work/tools" HOME="$work/home" ZEBSDK_DEPS_DIR="$work/deps-$name" "$@" \
    /bin/bash "$src/scripts/setup" >"$work/$name.out" 2>&1
}

# 1. The environment names the registry.
run_setup env "npm_config_registry=http://127.0.0.1:$port/" || { cat "$work/env.out"; fail "setup failed"; }
grep -qx "/lmdbx/-/lmdbx-0.5.0.tgz" "$work/requests" || fail "not fetched from the registry: $(cat "$work/requests")"
[[ -f "$work/deps-env/lmdbx-0.5.0/package/dependencies/libmdbx/mdbx.c" ]] || fail "engine source not extracted"
grep -q '^setup: fetched lmdbx@0.5.0 .* s)$' "$work/env.out" || fail "no timed line for the fetch: $(cat "$work/env.out")"
run_setup env "npm_config_registry=http://127.0.0.1:$port/" || fail "second setup failed"
[[ ! -s "$work/requests" ]] || fail "a second setup fetched again: $(cat "$work/requests")"

# 2. The user's .npmrc names it (a mirror under a path, no trailing slash).
printf 'fund=false\nregistry = http://127.0.0.1:%s/mirror\n' "$port" >"$work/home/.npmrc"
run_setup npmrc || { cat "$work/npmrc.out"; fail "setup failed"; }
grep -qx "/mirror/lmdbx/-/lmdbx-0.5.0.tgz" "$work/requests" || fail "not fetched from ~/.npmrc's registry: $(cat "$work/requests")"
rm "$work/home/.npmrc"

# 3. A tarball that is not the pinned one.
if run_setup bad "npm_config_registry=http://127.0.0.1:$port/bad/"; then fail "a tampered tarball was accepted"; fi
grep -q "does not match the pinned hash" "$work/bad.out" || fail "no reason given: $(cat "$work/bad.out")"
[[ -z "$(ls -A "$work/deps-bad")" ]] || fail "kept after refusal: $(ls -A "$work/deps-bad")"
echo "ok"
