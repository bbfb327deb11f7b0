#!/bin/sh
# Runs one test command inside a private D-Bus session with an unlocked Secret Service keyring
# (or the stand-in that ZV_SECRET_SERVICE_STANDIN names), in a temporary HOME, so credential-store
# tests never touch the user's own keyring and also work on a headless CI machine as root.
set -u
if [ "$#" -lt 1 ]; then
    echo "usage: $0 command [args...]" >&2
    exit 2
fi
for tool in dbus-run-session dbus-send gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$0: $tool is missing (scripts/install-deps installs it)" >&2
        exit 1
    fi
done

# The caller's own home, for a program run here that keeps the user's files there (make run);
# an outer run of this script has already named it.
ZV_USER_HOME="${ZV_USER_HOME:-${HOME:-}}"
export ZV_USER_HOME

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zv-keyring.XXXXXX") || exit 1
# The keyring daemon outlives its private bus: whatever ends this script ends the daemon it
# started too, by the pid the inner shell noted (and dropped once it has ended it itself).
cleanup() {
    if [ -s "$tmp/keyring.pid" ]; then
        kill "$(cat "$tmp/keyring.pid")" 2>/dev/null
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

HOME="$tmp/home"
XDG_RUNTIME_DIR="$tmp/run"
XDG_DATA_HOME="$tmp/home/.local/share"
XDG_CONFIG_HOME="$tmp/home/.config"
XDG_CACHE_HOME="$tmp/home/.cache"
export HOME XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL

# A named stand-in takes the keyring's place, e.g. a Secret Service that never answers.
if [ -n "${ZV_SECRET_SERVICE_STANDIN:-}" ]; then
    dbus-run-session -- "$ZV_SECRET_SERVICE_STANDIN" "$@"
    exit $?
fi

# A throw-away password: an empty one would make the daemon ask a (missing) prompter.
printf "%s" "zv-test-keyring" >"$tmp/keyring.password"
chmod 600 "$tmp/keyring.password"

# The daemon runs in the foreground as a child of the inner shell, so its pid is known and a
# killer of the whole process tree reaches it; the command runs once it holds the Secret Service
# name, and the daemon is ended after the command, however the command ended.
dbus-run-session -- sh -c '
    tmp=$1
    shift
    daemon=""
    stop() {
        if [ -n "$daemon" ]; then
            kill "$daemon" 2>/dev/null
            wait "$daemon" 2>/dev/null
            daemon=""
        fi
        rm -f "$tmp/keyring.pid"
    }
    trap stop EXIT
    trap "exit 129" HUP
    trap "exit 130" INT
    trap "exit 143" TERM
    gnome-keyring-daemon --foreground --unlock --components=secrets \
        <"$tmp/keyring.password" >"$tmp/keyring.log" 2>&1 &
    daemon=$!
    echo "$daemon" >"$tmp/keyring.pid"
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
            org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
        if ! kill -0 "$daemon" 2>/dev/null || [ "$tries" -ge 200 ]; then
            echo "run-with-keyring.sh: the keyring did not start" >&2
            cat "$tmp/keyring.log" >&2
            exit 1
        fi
        tries=$((tries + 1))
        sleep 0.05
    done
    "$@"
' sh "$tmp" "$@"
