#!/bin/sh
# Runs one test command inside a private D-Bus session with an unlocked Secret Service keyring
# (or the stand-in that ZV_SECRET_SERVICE_STANDIN names), in a temporary HOME, so credential-store
# tests never touch the user's own keyring and also work on a headless CI machine as root.
set -u
if [ "$#" -lt 1 ]; then
    echo "usage: $0 command [args...]" >&2
    exit 2
fi
for tool in dbus-daemon dbus-send gnome-keyring-daemon setpriv; do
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
# The bus and the keyring are children of this shell, ended by their pids whatever ends it: a
# trapped signal or the command's end here, and, should this shell be killed outright, the
# signal each asked for at its parent's death. A bus daemon takes SIGHUP as a reload, so a lost
# terminal must not be left to end it.
bus=""
keyring=""
cleanup() {
    for pid in $keyring $bus; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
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

# Waits up to ten seconds for the test $2 to hold while the daemon $1 lives.
await() {
    tries=0
    until eval "$2"; do
        if ! kill -0 "$1" 2>/dev/null || [ "$tries" -ge 200 ]; then
            return 1
        fi
        tries=$((tries + 1))
        sleep 0.05
    done
}

setpriv --pdeathsig TERM dbus-daemon --session --nofork --nopidfile --print-address=3 \
    3>"$tmp/bus.address" >"$tmp/bus.log" 2>&1 </dev/null &
bus=$!
if ! await "$bus" '[ -s "$tmp/bus.address" ]'; then
    echo "run-with-keyring.sh: the session bus did not start" >&2
    cat "$tmp/bus.log" >&2
    exit 1
fi
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$tmp/bus.address")
export DBUS_SESSION_BUS_ADDRESS

# A named stand-in takes the keyring's place, e.g. a Secret Service that never answers.
if [ -n "${ZV_SECRET_SERVICE_STANDIN:-}" ]; then
    "$ZV_SECRET_SERVICE_STANDIN" "$@"
    exit $?
fi

# A throw-away password: an empty one would make the daemon ask a (missing) prompter.
printf "%s" "zv-test-keyring" >"$tmp/keyring.password"
chmod 600 "$tmp/keyring.password"

# The command runs once the keyring holds the Secret Service name.
setpriv --pdeathsig TERM gnome-keyring-daemon --foreground --unlock --components=secrets \
    <"$tmp/keyring.password" >"$tmp/keyring.log" 2>&1 &
keyring=$!
if ! await "$keyring" 'dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true'; then
    echo "run-with-keyring.sh: the keyring did not start" >&2
    cat "$tmp/keyring.log" >&2
    exit 1
fi

"$@"
exit $?
