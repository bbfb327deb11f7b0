#!/usr/bin/env bash
# Runs every benchmark executable of a build folder, then the end-to-end MQTT receive run. One
# that fails does not stop the others; the run then ends naming each that failed.
set -uo pipefail
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
failed=()
for b in "$build"/bench/bench_*; do
  if [ -x "$b" ] && [ -f "$b" ]; then
    echo "== $(basename "$b")"
    # The pages log a line for nearly everything they do; that work is measured, the terminal
    # that would show it is not.
    "$b" 2>/dev/null
    rc=$?
    [ "$rc" -eq 0 ] || { echo "== $(basename "$b") failed (exit status $rc)"; failed+=("$(basename "$b")"); }
    echo
  fi
done
echo "== mqtt-receive.sh"
bash "$here/mqtt-receive.sh" "$build" || failed+=(mqtt-receive.sh)
if [ "${#failed[@]}" -gt 0 ]; then
  echo
  echo "failed: ${failed[*]}"
  exit 1
fi
