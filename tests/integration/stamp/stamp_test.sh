#!/usr/bin/env bash
# The generic program stamped by `vorlek-home client` and the program built
# with the same family's settings compiled in, run one after the other
# against the family's server in three states, print the same lines:
#   - as served: "welcome" (hello reached the address, the pin matched), and
#     the published build verified with the update key and taken to be installed;
#   - the published file altered after signing: "welcome", the build refused;
#   - the server with another certificate: "ended: cert".
# The generic program unstamped dials nowhere; the stamped file differs from
# it only inside the settings block.
#
#   stamp_test.sh VORLEK_HOME GENERIC_PROBE BUILT_PROBE FAMILY_DIR LAN DOWNLOAD
set -euo pipefail
HOME_BIN=$1 GENERIC=$2 BUILT=$3 FAMILY=$4 LAN=$5 DOWNLOAD=$6
work=$(mktemp -d)
server=
cleanup() {
  [[ -z $server ]] || kill "$server" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  [[ ! -f $work/server.log ]] || tail -n 20 "$work/server.log" >&2
  exit 1
}

cp -a "$FAMILY" "$work/home"
"$HOME_BIN" client "$work/home" --lan "$LAN" --download "$DOWNLOAD" --from "$GENERIC" \
  >"$work/stamped" 2>"$work/client.err" || fail "client: $(cat "$work/client.err")"
chmod +x "$work/stamped"
[[ $(stat -c %s "$work/stamped") == $(stat -c %s "$GENERIC") ]] || fail "the stamped program is not the generic one's size"
# Offsets (from 1) of the bytes that differ: all inside one 4096-byte block.
read -r first last < <(cmp -l "$GENERIC" "$work/stamped" | awk 'NR == 1 {f = $1} {l = $1} END {print f, l}')
[[ -n $first ]] && ((last - first < 4096)) || fail "bytes outside the settings block changed ($first..$last)"

server_start() {
  "$HOME_BIN" serve "$work/home" --listen "$LAN" 2>>"$work/server.log" &
  server=$!
  for _ in $(seq 1 100); do
    grep -q "listening on" "$work/server.log" 2>/dev/null && return 0
    kill -0 "$server" 2>/dev/null || fail "the server did not start"
    sleep 0.1
  done
  fail "the server does not listen on $LAN"
}
server_stop() {
  kill "$server"
  wait "$server" || true
  server=
  : >"$work/server.log"
}

# probe NAME PROGRAM: a new PC with a new invitation code; its lines in $work/NAME.out.
probe() {
  local code
  code=$("$HOME_BIN" invite "$work/home" 2>/dev/null) || fail "invite"
  "$2" "$work/pc-$1" "$code" >"$work/$1.out" 2>"$work/$1.err" || fail "$1: no outcome: $(cat "$work/$1.out" "$work/$1.err")"
}
# both CASE EXPECTED...: the two programs print the same lines, which hold EXPECTED.
both() {
  local case=$1 line
  shift
  mkdir -p "$work/pc-$case-built" "$work/pc-$case-stamped"
  probe "$case-built" "$BUILT"
  probe "$case-stamped" "$work/stamped"
  diff "$work/$case-built.out" "$work/$case-stamped.out" >&2 || fail "$case: the two programs differ"
  for line in "lan $LAN" "download $DOWNLOAD" "$@"; do
    grep -qxF "$line" "$work/$case-built.out" || fail "$case: no line \"$line\": $(cat "$work/$case-built.out")"
  done
  echo "$case: both programs: $(tail -n +6 "$work/$case-built.out" | paste -sd ' ')"
}

# A build that reports version 99 (its version marker), signed with the family's key.
{
  head -c 100000 /dev/urandom
  printf 'VORLEK-VERSION-MARK:99'
  head -c 18 /dev/zero
} >"$work/build99"
"$HOME_BIN" publish "$work/home" "$work/build99" 99 --key "$work/home/update.key" >/dev/null 2>"$work/publish.err" ||
  fail "publish: $(cat "$work/publish.err")"
server_start
both served "welcome" "update: accepted"
grep -qxF "pin $(sed -n 's/^  pin: *//p' "$work/client.err")" "$work/served-built.out" || fail "pin"

printf 'X' | dd of="$work/home/builds/99.bin" bs=1 seek=500 conv=notrunc status=none
both altered "welcome" "update: refused"

server_stop
"$HOME_BIN" init "$work/other" >/dev/null
cp "$work/other/tls.key" "$work/other/tls.crt" "$work/home/"
server_start
both other-certificate "ended: cert"

# Unstamped, the generic program has nowhere to go.
mkdir -p "$work/pc-generic"
"$GENERIC" "$work/pc-generic" >"$work/generic.out" 2>&1 || true
grep -qxF "lan " "$work/generic.out" && grep -q "^ended: " "$work/generic.out" ||
  fail "the generic program: $(cat "$work/generic.out")"
echo "generic, unstamped: $(grep '^ended' "$work/generic.out")"
