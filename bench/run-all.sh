#!/usr/bin/env bash
# Runs every benchmark executable of a build folder, then the end-to-end MQTT receive run.
set -euo pipefail
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
for b in "$build"/bench/bench_*; do
  if [ -x "$b" ] && [ -f "$b" ]; then
    echo "== $(basename "$b")"
    # The pages log a line for nearly everything they do; that work is measured, the terminal
    # that would show it is not.
    "$b" 2>/dev/null
    echo
  fi
done
echo "== mqtt-receive.sh"
bash "$here/mqtt-receive.sh" "$build"
