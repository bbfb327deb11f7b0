#!/usr/bin/env bash
# End-to-end receive rate: our MQTT client and mosquitto_sub subscribed to the same topic of
# one local broker, while mosquitto_pub sends COUNT QoS 0 messages of 200 bytes. Both
# subscribers take the same stream in the same run, so the machine's speed cancels out.
# Usage: bench/mqtt-receive.sh [BUILD_DIR] [COUNT]
set -euo pipefail

build=${1:-build-bench}
count=${2:-100000}
receiver="$build/bench/mqtt_receiver"
broker_bin=${MOSQUITTO:-/usr/sbin/mosquitto}
timeout_s=120
topic="zv/bench/receive"

for tool in "$receiver" "$broker_bin"; do
  [ -x "$tool" ] || { echo "mqtt-receive: $tool not found, skipped"; exit 0; }
done
for tool in mosquitto_pub mosquitto_sub; do
  command -v "$tool" >/dev/null || { echo "mqtt-receive: $tool not found, skipped"; exit 0; }
done

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

now_ns() { date +%s%N; }

# Waits until FILE has a line matching PATTERN, at most SECONDS.
wait_for_line() {
  local file=$1 pattern=$2 seconds=$3
  local deadline=$(( $(date +%s) + seconds ))
  until grep -q -- "$pattern" "$file" 2>/dev/null; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# Returns once something accepts TCP connections on 127.0.0.1:PORT, at most SECONDS.
wait_for_port() {
  local port=$1 seconds=$2
  local deadline=$(( $(date +%s) + seconds ))
  until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# A random port nobody listens on; the broker's own bind is the final check, so retry a few.
port=""
for attempt in 1 2 3 4 5; do
  candidate=$(( 20000 + RANDOM % 40000 ))
  (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null && continue
  cat >"$tmp/mosquitto.conf" <<CONF
listener $candidate 127.0.0.1
allow_anonymous true
persistence false
# QoS 0 messages to a slow subscriber are dropped once this many wait; both must get all.
max_queued_messages 0
# Run as whoever runs this, so the broker can write its log into our temp folder.
user $(id -un)
log_dest file $tmp/broker.log
log_type error
log_type warning
log_type subscribe
log_timestamp false
CONF
  "$broker_bin" -c "$tmp/mosquitto.conf" >"$tmp/broker.out" 2>&1 &
  broker_pid=$!
  if wait_for_port "$candidate" 5 && kill -0 "$broker_pid" 2>/dev/null; then
    pids+=("$broker_pid")
    port=$candidate
    break
  fi
  kill "$broker_pid" 2>/dev/null || true
  wait "$broker_pid" 2>/dev/null || true
done
[ -n "$port" ] || { echo "mqtt-receive: broker did not start"; cat "$tmp/broker.out"; exit 1; }

# 200-byte lines: mosquitto_pub -l sends each line, without its newline, as one message.
line=$(printf 'm%.0s' $(seq 200))
yes "$line" | head -n "$count" >"$tmp/payloads.txt" || true

# Runs a subscriber in the background; when it exits, writes its end time, then its exit code.
run_subscriber() {
  local name=$1
  shift
  ( "$@" &
    child=$!
    trap 'kill "$child" 2>/dev/null' TERM
    wait "$child" && rc=0 || rc=$?
    now_ns >"$tmp/$name.end"
    echo "$rc" >"$tmp/$name.rc" ) &
  pids+=($!)
}

run_subscriber ours "$receiver" "$port" "$topic" "$count" "$timeout_s" >"$tmp/ours.out" 2>/dev/null
run_subscriber sub mosquitto_sub -h 127.0.0.1 -p "$port" -i zv-bench-mosquitto-sub -t "$topic" -q 0 \
  -C "$count" -W "$timeout_s" >/dev/null 2>"$tmp/sub.err"

wait_for_line "$tmp/broker.log" "zv-bench-receiver 0 $topic" 10 ||
  { echo "mqtt-receive: our client did not subscribe"; cat "$tmp/ours.out"; exit 1; }
wait_for_line "$tmp/broker.log" "zv-bench-mosquitto-sub 0 $topic" 10 ||
  { echo "mqtt-receive: mosquitto_sub did not subscribe"; cat "$tmp/sub.err"; exit 1; }

start=$(now_ns)
mosquitto_pub -h 127.0.0.1 -p "$port" -i zv-bench-pub -t "$topic" -q 0 -l <"$tmp/payloads.txt"
published=$(now_ns)

wait_for_line "$tmp/ours.rc" "" $((timeout_s + 10)) || true
wait_for_line "$tmp/sub.rc" "" $((timeout_s + 10)) || true
ours_rc=$(cat "$tmp/ours.rc" 2>/dev/null || echo 1)
sub_rc=$(cat "$tmp/sub.rc" 2>/dev/null || echo 1)
if [ "$ours_rc" != 0 ] || [ "$sub_rc" != 0 ]; then
  echo "mqtt-receive: a subscriber did not get all $count messages (ours: $ours_rc, mosquitto_sub: $sub_rc)"
  cat "$tmp/ours.out" "$tmp/sub.err"
  exit 1
fi

awk -v count="$count" -v start="$start" -v published="$published" -v ours_end="$(cat "$tmp/ours.end")" \
    -v sub_end="$(cat "$tmp/sub.end")" -v detail="$(tail -n 1 "$tmp/ours.out")" 'BEGIN {
  ours = count / ((ours_end - start) / 1e9)
  sub_rate = count / ((sub_end - start) / 1e9)
  printf "\nMQTT receive, %d QoS 0 messages of 200 bytes through one local broker\n", count
  printf "  mosquitto_pub sent all in          %8.3f s\n", (published - start) / 1e9
  printf "  Zorvanta::MqttClient received all  %8.3f s  %10.0f msg/s  (%s)\n", (ours_end - start) / 1e9, ours, detail
  printf "  mosquitto_sub received all         %8.3f s  %10.0f msg/s\n", (sub_end - start) / 1e9, sub_rate
  printf "  ratio (our rate / mosquitto_sub rate): %.2f\n", ours / sub_rate
}'
