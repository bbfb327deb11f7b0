#!/bin/sh
# Runs one test command inside a private D-Bus session with an unlocked Secret Service keyring
# (or the stand-in that ZV_SECRET_SERVICE_STANDIN names), in a temporary HOME, so credential-store
# tests never touch the user's own keyring and also work on a headless CI machine as root.
set -u
if [ "$#" -lt 1 ]; then
    echo "usage: $0 command [args...]" >&2
    exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon; do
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
trap 'rm -rf "$tmp"' EXIT INT TERM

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
dbus-run-session -- sh -c '
    printf "%s" "zv-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
    exec "$@"
' sh "$@"
