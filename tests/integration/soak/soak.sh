#!/usr/bin/env bash
# Soak test: three headless members (soak_member: the client's own session
# and outbox) type texts and paste pictures in three rooms through
# vorlek-home while this script
#   - kills vorlek-home right after one of its commits (commit_kill.so: the
#     entry is on the disk, its echo never leaves) and starts it again,
#   - freezes it (SIGSTOP, as a sleeping PC: the kernel still takes the
#     bytes) and, meanwhile, kills a member with items waiting and starts it
#     again on the same folder,
#   - kills the relay, and cuts the home network of the member that has both
#     paths so that it moves to the relay and back.
# Member a goes over the home network, b over the relay only, c over both.
# Pictures beyond a small quota are refused. At the end soak_check counts
# every copy by its key: nothing lost, nothing twice, nothing handed back
# that is stored, nothing waiting, nothing out of sight.
#
#   soak.sh            short form (run by ctest)
#   soak.sh --long     at least 2100 items (1 in 15 a picture), 20 kills
#                      after a commit, 10 freezes of 30-90 s with a member
#                      killed in each (about 20 minutes)
#
# Needs SOAK_HOME_BIN, SOAK_MEMBER_BIN, SOAK_CHECK_BIN and SOAK_SHIM (ctest
# sets them).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../../.." && pwd)
home_bin=${SOAK_HOME_BIN:?}
member_bin=${SOAK_MEMBER_BIN:?}
check_bin=${SOAK_CHECK_BIN:?}
shim=${SOAK_SHIM:?}

# Members type at least `items` each, and on until the chaos is over.
if [[ ${1:-} == --long ]]; then
  items=700 gap_ms=500 picture_every=15 same_every=9 quota=200000
  cycles=10 freeze_min=30 freeze_max=90 settle_s=240
else
  items=30 gap_ms=300 picture_every=8 same_every=5 quota=20000
  cycles=1 freeze_min=6 freeze_max=8 settle_s=120
fi
seed=${SOAK_SEED:-$RANDOM}
RANDOM=$seed

if ! NODE_PATH="$src/relay/node_modules" node -e "require('ws')" >/dev/null 2>&1; then
  echo "soak: node or relay/node_modules missing (npm ci in relay/)" >&2
  exit 77
fi

t=$(mktemp -d /tmp/vorlek-soak-XXXXXX)
home_pid= relay_pid= switch_pid=
declare -A member_pid=()
cleanup() {
  for p in "${member_pid[@]}" $home_pid $relay_pid $switch_pid; do
    kill -CONT "$p" 2>/dev/null || true
    kill -9 "$p" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  if [[ ${SOAK_KEEP:-0} == 0 ]]; then rm -rf "$t"; else echo "soak: files kept in $t" >&2; fi
}
trap cleanup EXIT

now_ms() { date +%s%3N; }
pause() { sleep "$(awk -v a="$1" -v b="$2" -v r=$RANDOM 'BEGIN { print a + (b - a) * r / 32767 }')"; }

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
  rm -f "$t/kill_now"
  # An instrumented vorlek-home checks that its sanitizer comes first; the
  # shim only wraps fsync and fdatasync.
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
    LD_PRELOAD="$shim" SOAK_KILL_AFTER_COMMIT="$t/kill_now" VORLEK_HOME_IMAGE_QUOTA=$quota \
    "$home_bin" serve "$t/data" --listen "$1" 2>"$t/home$runs.log" &
  home_pid=$!
  home_addr=$(wait_line "$t/home$runs.log" 's/.*listening on \([^,]*\),.*/\1/p') || return 1
}
start_relay() {  # $1: listen address
  runs=$((runs + 1))
  NODE_PATH="$src/relay/node_modules" node "$src/relay/relay.js" --cert "$t/cert.pem" --key "$t/key.pem" \
    --listen "$1" --home "$home_addr" >"$t/relay$runs.out" 2>"$t/relay$runs.log" &
  relay_pid=$!
  relay_addr=$(wait_line "$t/relay$runs.out" 's/^listening on //p') || return 1
}

start_home 127.0.0.1:0
start_relay 127.0.0.1:0
node "$here/lan_switch.js" --home "$home_addr" --off "$t/lan_off" >"$t/switch.out" 2>"$t/switch.log" &
switch_pid=$!
switch_addr=$(wait_line "$t/switch.out" 's/^listening on //p')
code_b=$("$home_bin" invite "$t/data" 2>/dev/null)
code_c=$("$home_bin" invite "$t/data" 2>/dev/null)

common=(pin="$pin" items=$items gap_ms=$gap_ms picture_every=$picture_every same_every=$same_every
  hold_file="$t/hold" settle_s=$settle_s members=3 groups=2)
start_member() {  # $1: tag
  local args
  case $1 in
    a) args=(server="$home_addr" invite="$admin_code" nick=Mamie rooms=Cuisine,Jardin) ;;
    b) args=(relay="wss://$relay_addr" ca="$t/cert.pem" invite="$code_b" nick=Tonton) ;;
    c) args=(server="$switch_addr" relay="wss://$relay_addr" ca="$t/cert.pem" invite="$code_c" nick=Cousine
      time_scale=0.25) ;;
  esac
  "$member_bin" "${common[@]}" "${args[@]}" dir="$t/$1" tag="$1" seed=$((seed + ${#1} + RANDOM)) \
    out="$t/$1.log" 2>>"$t/$1.err" &
  member_pid[$1]=$!
}
for m in a b c; do start_member "$m"; done

typed_all() {
  local f
  for f in a b c; do
    [[ $(grep -c '^typed ' "$t/$f.log" 2>/dev/null || true) -ge $items ]] || return 1
  done
}
alive() {
  local p
  for p in "${member_pid[@]}"; do kill -0 "$p" 2>/dev/null && return 0; done
  return 1
}

# Until every member typed a little, the rooms are being made.
for ((i = 0; i < 1200; i++)); do
  [[ $(cat "$t"/[abc].log 2>/dev/null | grep -c '^typed ' || true) -ge 9 ]] && break
  sleep 0.1
done

commit_kill() {
  local from=$(now_ms) how=plain i
  touch "$t/kill_now"
  for ((i = 0; i < 100; i++)); do
    kill -0 "$home_pid" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$home_pid" 2>/dev/null; then kill -9 "$home_pid" 2>/dev/null || true; fi
  wait "$home_pid" 2>/dev/null || true
  [[ -e $t/kill_now ]] || how=commit
  rm -f "$t/kill_now"
  pause 0.2 1
  start_home "$home_addr"
  echo "kill $from $(now_ms) $how" >>"$t/outages"
}
freeze() {
  local from=$(now_ms) length=$((freeze_min + RANDOM % (freeze_max - freeze_min + 1))) victim
  victim=$(printf 'a\nb\nc\n' | sed -n "$((RANDOM % 3 + 1))p")
  kill -STOP "$home_pid"
  sleep $((length / 3))
  # Whatever it typed meanwhile waits: it goes down with it.
  local killed=$(now_ms)
  kill -9 "${member_pid[$victim]}" 2>/dev/null || true
  wait "${member_pid[$victim]}" 2>/dev/null || true
  pause 0.5 2
  start_member "$victim"
  echo "member $victim $killed $(now_ms)" >>"$t/outages"
  sleep $((length - length / 3))
  kill -CONT "$home_pid"
  echo "freeze $from $(now_ms)" >>"$t/outages"
}
relay_kill() {
  local from=$(now_ms)
  kill -9 "$relay_pid" || true
  wait "$relay_pid" 2>/dev/null || true
  pause 0.2 1
  start_relay "$relay_addr"
  echo "relay $from $(now_ms)" >>"$t/outages"
}
lan_cut() {  # the both-ways member goes over the relay for a while
  touch "$t/lan_off"
  pause 3 6
  rm -f "$t/lan_off"
}

commits=0
for ((cycle = 0; cycle < cycles || commits < 2 * cycles; cycle++)); do
  alive || break
  pause 1 3
  freeze
  pause 1 3
  commit_kill
  pause 1 3
  commit_kill
  pause 1 3
  if ((cycle % 2 == 0)); then lan_cut; else relay_kill; fi
  commits=$(grep -c 'commit$' "$t/outages" || true)
  ((cycle < 4 * cycles)) || break
done
while alive && ! typed_all; do sleep 0.5; done
touch "$t/hold"

status=0
for m in a b c; do wait "${member_pid[$m]}" || status=1; done
member_pid=()
kill -TERM "$home_pid"; wait "$home_pid" 2>/dev/null || true
home_pid=
((status == 0)) || echo "soak: a member failed (see $t/[abc].err)" >&2

echo "soak (seed $seed):"
if ! "$check_bin" "$t/data/vorlek.db" "$t/outages" "$t/a.log" "$t/b.log" "$t/c.log" || ((status != 0)); then
  SOAK_KEEP=1
  exit 1
fi
if ((commits < 2 * cycles)); then
  echo "soak: only $commits kills right after a commit (want $((2 * cycles)))" >&2
  SOAK_KEEP=1
  exit 1
fi
