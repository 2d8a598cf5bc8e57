#!/usr/bin/env bash
# Soak test: two headless members (soak_member: the client's own session
# code) talk through vorlek-home, one of them through the relay, while this
# script kills vorlek-home and the relay with SIGKILL at random moments and
# starts them again. At the end soak_check compares what each member sent,
# saw confirmed and got back with the server's history: nothing lost, nothing
# twice.
#
#   soak.sh            short form (run by ctest)
#   soak.sh --long     2000 texts, at least 20 kills
#
# Needs SOAK_HOME_BIN, SOAK_MEMBER_BIN and SOAK_CHECK_BIN (ctest sets them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
home_bin=${SOAK_HOME_BIN:?}
member_bin=${SOAK_MEMBER_BIN:?}
check_bin=${SOAK_CHECK_BIN:?}

if [[ ${1:-} == --long ]]; then
  texts=1000 gap_ms=60 min_kills=20 pause_min=1500 pause_max=4500
else
  texts=120 gap_ms=30 min_kills=4 pause_min=800 pause_max=2000
fi
seed=${SOAK_SEED:-$RANDOM}
RANDOM=$seed

if ! NODE_PATH="$src/relay/node_modules" node -e "require('ws')" >/dev/null 2>&1; then
  echo "soak: node or relay/node_modules missing (npm ci in relay/)" >&2
  exit 77
fi

t=$(mktemp -d /tmp/vorlek-soak-XXXXXX)
home_pid= relay_pid= pids=()
cleanup() {
  for p in "${pids[@]}" $home_pid $relay_pid; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [[ ${SOAK_KEEP:-0} == 0 ]]; then rm -rf "$t"; else echo "soak: files kept in $t" >&2; fi
}
trap cleanup EXIT

now_ms() { date +%s%3N; }

# wait_line FILE SED: the first text SED (a sed -n script) prints from FILE.
wait_line() {
  local i l
  for ((i = 0; i < 600; i++)); do
    l=$(sed -n "$2" "$1" 2>/dev/null | head -n1)
    if [[ -n $l ]]; then echo "$l"; return 0; fi
    sleep 0.05
  done
  echo "soak: nothing like '$2' in $1" >&2
  return 1
}

"$home_bin" init "$t/data" >"$t/init.out"
pin=$(sed -n 's/^pin: //p' "$t/init.out")
admin_code=$(sed -n 's/^invite: //p' "$t/init.out")
"$member_bin" make_cert="$t"

runs=0
start_home() {  # $1: listen address
  runs=$((runs + 1))
  "$home_bin" serve "$t/data" --listen "$1" 2>"$t/home$runs.log" &
  home_pid=$!
  home_addr=$(wait_line "$t/home$runs.log" 's/.*listening on \([^,]*\),.*/\1/p') || return 1
  echo "up $(now_ms)" >>"$t/restarts"
}
start_relay() {  # $1: listen address
  runs=$((runs + 1))
  NODE_PATH="$src/relay/node_modules" node "$src/relay/relay.js" --cert "$t/cert.pem" --key "$t/key.pem" \
    --listen "$1" --home "$home_addr" >"$t/relay$runs.out" 2>"$t/relay$runs.log" &
  relay_pid=$!
  relay_addr=$(wait_line "$t/relay$runs.out" 's/^listening on //p') || return 1
  echo "up $(now_ms)" >>"$t/restarts"
}

start_home 127.0.0.1:0
start_relay 127.0.0.1:0
code_b=$("$home_bin" invite "$t/data" 2>/dev/null)

common=(pin="$pin" texts=$texts gap_ms=$gap_ms hold_file="$t/hold" settle_s=120)
"$member_bin" "${common[@]}" dir="$t/a" server="$home_addr" invite="$admin_code" nick=Mamie tag=a \
  seed=$((seed + 1)) out="$t/a.log" 2>"$t/a.err" &
pids+=($!)
"$member_bin" "${common[@]}" dir="$t/b" relay="wss://$relay_addr" ca="$t/cert.pem" invite="$code_b" \
  nick=Tonton tag=b seed=$((seed + 2)) out="$t/b.log" 2>"$t/b.err" &
pids+=($!)

all_sent() {
  local f
  for f in a b; do
    [[ $(grep -c '^sent ' "$t/$f.log" 2>/dev/null || true) -ge $texts ]] || return 1
  done
}
alive() { kill -0 "${pids[0]}" 2>/dev/null || kill -0 "${pids[1]}" 2>/dev/null; }

kills=0
while alive && ! { all_sent && ((kills >= min_kills)); }; do
  sleep "$(awk -v ms=$((pause_min + RANDOM % (pause_max - pause_min))) 'BEGIN { print ms / 1000 }')"
  if ((RANDOM % 3 == 0)); then
    kill -9 "$relay_pid" || true; wait "$relay_pid" 2>/dev/null || true
    sleep "0.$((RANDOM % 10))"
    start_relay "$relay_addr"
  else
    kill -9 "$home_pid" || true; wait "$home_pid" 2>/dev/null || true
    sleep "0.$((RANDOM % 10))"
    start_home "$home_addr"
  fi
  kills=$((kills + 1))
done
touch "$t/hold"

status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
pids=()
kill -TERM "$home_pid"; wait "$home_pid" 2>/dev/null || true
home_pid=
((status == 0)) || echo "soak: a member failed (see $t/a.err, $t/b.err)" >&2

echo "soak (seed $seed):"
if ! "$check_bin" "$t/data/vorlek.db" "$t/restarts" "$kills" "$t/a.log" "$t/b.log" || ((status != 0)); then
  SOAK_KEEP=1
  exit 1
fi
if ((kills < min_kills)); then
  echo "soak: only $kills kills (want $min_kills)" >&2
  SOAK_KEEP=1
  exit 1
fi
