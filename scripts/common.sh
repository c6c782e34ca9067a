# Shared by the scripts: configure and build one build tree.
# usage: zeb_build DIR [cmake options...]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${ZEBSDK_JOBS:-$(nproc)}"
MDBX_DIR="$("$ROOT/scripts/setup" --print-mdbx-dir)"

zeb_build() {
  local dir="$1"; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja -DZEBSDK_MDBX_SOURCE_DIR="$MDBX_DIR" "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}
