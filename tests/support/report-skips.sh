#!/bin/sh
# Runs one test command and passes its output through; a run that passed but skipped something
# (QtTest's "SKIP   :" lines) exits 77, which CTest is told to list as skipped. A failed run keeps
# its failure: a skip must never hide one.
set -u
if [ "$#" -lt 1 ]; then
    echo "usage: $0 command [args...]" >&2
    exit 2
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zv-skips.XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT INT TERM

# Streamed, not buffered, so a run that times out still shows how far it got.
{ "$@" 2>&1; echo $? >"$tmp/rc"; } | tee "$tmp/out"
rc=$(cat "$tmp/rc" 2>/dev/null || echo 1)
if [ "$rc" -eq 0 ]; then
    grep -q '^SKIP   : ' "$tmp/out" && exit 77
    exit 0
fi
# 77 failures would read as a skip.
[ "$rc" -eq 77 ] && exit 1
exit "$rc"
