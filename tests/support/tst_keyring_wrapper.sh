#!/bin/sh
# run-with-keyring.sh leaves no keyring or session bus daemon behind, however it or its command
# ends: each run here counts the daemons whose HOME lies in a folder of this test's own (the
# wrapper's folders are made below the TMPDIR it is given), so other runs on the machine do not
# count.
set -u
wrapper=${1:?usage: $0 path/to/run-with-keyring.sh}
root=$(mktemp -d "${TMPDIR:-/tmp}/zv-keyring-test.XXXXXX") || exit 1
passed=0
failed=0

# Pids of the live keyring and bus daemons started below the folder $1.
daemons() {
    for comm in $(grep -lxE 'gnome-keyring-d|dbus-daemon' /proc/[0-9]*/comm 2>/dev/null); do
        proc=${comm%/comm}
        state=$( { sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "$proc/status"; } 2>/dev/null)
        [ -n "$state" ] && [ "$state" != Z ] || continue
        home=$( { tr '\0' '\n' <"$proc/environ"; } 2>/dev/null | sed -n 's/^HOME=//p')
        case "$home" in
        "$1"/*) echo "${proc#/proc/}" ;;
        esac
    done
}

# Waits up to five seconds for the daemons below the folder $1 to be gone; prints those left.
# Timed by the clock: on a busy machine one look through /proc takes most of a second.
leftovers() {
    end=$(($(date +%s) + 5))
    while [ -n "$(daemons "$1")" ] && [ "$(date +%s)" -lt "$end" ]; do
        sleep 0.05
    done
    daemons "$1"
}

# A folder of its own for each case, so that one case's leftovers do not count in the next.
cases=0
newCase() {
    cases=$((cases + 1))
    dir="$root/$cases"
    mkdir -p "$dir"
}

finish() {
    # Whatever a failing wrapper left is this test's own: ended by its pid.
    for pid in $(daemons "$root"); do
        kill "$pid" 2>/dev/null
    done
    rm -rf "$root"
}
trap finish EXIT

check() {
    name=$1
    ok=$2
    detail=$3
    if [ "$ok" = yes ]; then
        passed=$((passed + 1))
        echo "PASS: $name"
    else
        failed=$((failed + 1))
        echo "FAIL: $name: $detail"
    fi
}

# Runs the wrapper on a command $2 times; the wrapper's status must be $3 each time.
runs() {
    name=$1
    times=$2
    want=$3
    shift 3
    newCase
    statuses=""
    i=0
    while [ "$i" -lt "$times" ]; do
        TMPDIR="$dir" sh "$wrapper" "$@" >/dev/null 2>&1
        statuses="$statuses $?"
        i=$((i + 1))
    done
    left=$(leftovers "$dir")
    bad=""
    for s in $statuses; do
        [ "$s" = "$want" ] || bad="statuses$statuses, expected $want"
    done
    [ -z "$left" ] || bad="$bad daemons left: $(echo $left)"
    check "$name" "$([ -z "$bad" ] && echo yes || echo no)" "$bad"
}

# A command that really used the keyring, then ended in each way.
store='printf pw | secret-tool store --label=zv-probe zv probe && [ "$(secret-tool lookup zv probe)" = pw ]'
runs "a short command" 5 0 true
runs "a command that used the keyring" 3 0 sh -c "$store"
runs "a failing command" 3 3 sh -c "$store; exit 3"
runs "a command ended by SIGTERM" 3 143 sh -c "$store; kill -TERM \$\$"
runs "a command ended by SIGKILL" 3 137 sh -c "$store; kill -KILL \$\$"

# The wrapper's whole process group signalled while the command runs (its terminal gone, a
# test runner's time-out), or the wrapper alone killed outright, which no trap of its own sees
# (its command, which notes its pid, is ended here afterwards).
for how in "group HUP" "group TERM" "group KILL" "wrapper KILL"; do
    whom=${how% *}
    signal=${how#* }
    newCase
    setsid sh -c 'TMPDIR="$1" exec sh "$2" sh -c "echo \$\$ >\"\$0/command.pid\"; exec sleep 120" "$1"' \
        sh "$dir" "$wrapper" >/dev/null 2>&1 &
    wrapperPid=$!
    tries=0
    while { [ -z "$(daemons "$dir")" ] || [ ! -s "$dir/command.pid" ]; } && [ "$tries" -lt 200 ]; do
        tries=$((tries + 1))
        sleep 0.05
    done
    started=$(daemons "$dir")
    if [ "$whom" = group ]; then
        kill "-$signal" "-$wrapperPid" 2>/dev/null
    else
        kill "-$signal" "$wrapperPid" 2>/dev/null
    fi
    wait "$wrapperPid" 2>/dev/null
    left=$(leftovers "$dir")
    [ -s "$dir/command.pid" ] && kill "$(cat "$dir/command.pid")" 2>/dev/null
    name="the wrapper's $whom ended by SIG$signal"
    [ "$whom" = group ] || name="the wrapper alone ended by SIG$signal"
    if [ -z "$started" ]; then
        check "$name" no "no keyring daemon started"
    else
        check "$name" "$([ -z "$left" ] && echo yes || echo no)" "daemons left: $(echo $left)"
    fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
