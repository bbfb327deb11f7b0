#!/bin/sh
# Runs one test command on a private Xvfb server: the server picks a free display itself
# (-displayfd), only clients holding its cookie may connect, and it is stopped by its own pid.
set -u
if [ "$#" -lt 1 ]; then
    echo "usage: $0 command [args...]" >&2
    exit 2
fi
for tool in Xvfb xauth; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$0: $tool is missing (scripts/install-deps installs it)" >&2
        exit 1
    fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zv-xvfb.XXXXXX") || exit 1
server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null
        wait "$server_pid" 2>/dev/null
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server reads every cookie of its file whatever display it is listed under.
xauth -q -f "$tmp/server-auth" add :0 MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null || exit 1

Xvfb -displayfd 3 -auth "$tmp/server-auth" -nolisten tcp -screen 0 1280x800x24 \
    3>"$tmp/display" >"$tmp/xvfb.log" 2>&1 &
server_pid=$!

# The display number is written once the server accepts connections.
tries=0
while ! grep -q '[0-9]' "$tmp/display" 2>/dev/null; do
    if ! kill -0 "$server_pid" 2>/dev/null || [ "$tries" -ge 200 ]; then
        echo "$0: Xvfb did not start" >&2
        cat "$tmp/xvfb.log" >&2
        exit 1
    fi
    tries=$((tries + 1))
    sleep 0.05
done
display=":$(tr -d '\n' <"$tmp/display")"

XAUTHORITY="$tmp/client-auth"
DISPLAY="$display"
export XAUTHORITY DISPLAY
xauth -q add "$display" MIT-MAGIC-COOKIE-1 "$cookie" 2>/dev/null || exit 1
# Our xcb tests must not be talked out of X11 by the caller's session.
unset WAYLAND_DISPLAY

"$@"
status=$?
exit "$status"
