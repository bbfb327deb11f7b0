#!/usr/bin/env bash
# Runs every benchmark executable of a build folder, then the end-to-end MQTT receive run.
set -euo pipefail
build=${1:-build-bench}
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
for b in "$build"/bench/bench_*; do
  if [ -x "$b" ] && [ -f "$b" ]; then
    echo "== $(basename "$b")"
    "$b"
    echo
  fi
done
echo "== mqtt-receive.sh"
bash "$here/mqtt-receive.sh" "$build"
