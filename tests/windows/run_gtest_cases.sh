#!/usr/bin/env bash
# Runs every case of the GoogleTest programs zebwin_gt_*.exe in DIR under
# Wine, each in a process of its own, JOBS at a time, skipping the cases a
# program's .skip file names (first word of a line; '#' starts a comment).
# One line per case ("[ OK ]", "[FAIL]" with the case's output, "[SKIP]"
# with the reason), then RESULTS gets one "NAME STATUS" line per case: the
# exit code of a case that ran, "skip" for one the .skip file names.
#
#   run_gtest_cases.sh DIR WINE JOBS GUARD RESULTS
set -uo pipefail
DIR="$1"
WINE="$2"
JOBS="$3"
GUARD="$4"
RESULTS="$5"
: >"$RESULTS"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

run_one() {  # run_one EXE CASE WORK
  set -o pipefail
  local exe="$1" name="$2" out rc
  out="$(cd "$(dirname "$exe")" && timeout "$GUARD" "$WINE" "$exe" --gtest_filter="$name" 2>&1 | tr -d '\r')"
  rc=$?
  if [[ $rc -ne 0 && -z "$out" ]]; then
    # Not a word, not even GoogleTest's banner: Wine did not start the
    # program (seen now and then on a loaded machine). Once more.
    out="$(cd "$(dirname "$exe")" && timeout "$GUARD" "$WINE" "$exe" --gtest_filter="$name" 2>&1 | tr -d '\r')"
    rc=$?
  fi
  # A filter that matched nothing passes in GoogleTest: a case must run.
  if [[ $rc -eq 0 ]] && ! grep -q "^\[       OK \] $name" <<<"$out"; then rc=97; fi
  local program file
  program="$(basename "$exe" .exe)"
  # Parameterised cases carry slashes in their names.
  file="$3/$program.${name//\//_}"
  if [[ $rc -eq 0 ]]; then
    printf '[ OK ] %s.%s\n' "$program" "$name" >"$file.log"
  else
    { printf '[FAIL] %s.%s (exit %d)\n' "$program" "$name" "$rc"; sed 's/^/    /' <<<"$out"; } >"$file.log"
  fi
  echo "$program.$name $rc" >"$file.rc"
}
export -f run_one
export WINE GUARD

for exe in "$DIR"/zebwin_gt_*.exe; do
  program="$(basename "$exe" .exe)"
  skip="$DIR/$program.skip"
  list="$(cd "$DIR" && "$WINE" "$exe" --gtest_list_tests 2>/dev/null | tr -d '\r')"
  cases="$(awk '/^[^ ]/ { suite = $1; next } /^  / { print suite $1 }' <<<"$list")"
  if [[ -z "$cases" ]]; then
    echo "[FAIL] $program: lists no case"
    echo "$program 1" >>"$RESULTS"
    continue
  fi
  while read -r name; do
    reason=""
    if [[ -f "$skip" ]]; then
      reason="$(awk -v n="$name" '$1 == n { $1 = ""; sub(/^ +/, ""); print; exit }' "$skip")"
    fi
    if [[ -n "$reason" ]]; then
      echo "[SKIP] $program.$name: $reason"
      echo "$program.$name skip" >>"$RESULTS"
    else
      printf '%s\0%s\0' "$exe" "$name" >>"$work/queue"
    fi
  done <<<"$cases"
done

[[ -f "$work/queue" ]] && xargs -0 -n 2 -P "$JOBS" bash -c 'run_one "$1" "$2" "'"$work"'"' _ <"$work/queue"
cat "$work"/*.log 2>/dev/null
cat "$work"/*.rc 2>/dev/null >>"$RESULTS"
exit 0
