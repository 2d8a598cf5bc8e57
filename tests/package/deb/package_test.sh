#!/usr/bin/env bash
# The Debian packages as Debian's tools and a new administrator see them:
#  - scripts/package makes vorlek-home and vorlek-relay from this build;
#  - lintian finds no error, and no warning that server/README.md does not
#    list (with its reason) under "Lintian";
#  - systemd-analyze verify passes both units, their programs and man page
#    looked up in the unpacked packages, and rates their exposure "OK"
#    (below 2.0); the maintainer scripts parse;
#  - unpacked, vorlek-home makes a family and its Vorlek.exe from the
#    packaged generic program; the relay, with Debian's node-ws, answers 503
#    while the home server cannot be reached.
#
#   package_test.sh SOURCE_DIR VORLEK_HOME
set -euo pipefail
ROOT=$1 HOME_BIN=$2
GENERIC=${VORLEK_GENERIC_EXE:-$ROOT/build/windows/client/win32/generic/Vorlek.exe}
if [[ ! -f $GENERIC ]]; then
  echo "SKIP: no generic Vorlek.exe at $GENERIC; build the Windows tree"
  exit 77
fi
work=$(mktemp -d)
relay=
cleanup() {
  [[ -z $relay ]] || kill "$relay" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

VORLEK_HOME_BIN=$HOME_BIN VORLEK_GENERIC_EXE=$GENERIC "$ROOT/scripts/package" "$work/debs" >"$work/debs.txt"
mapfile -t debs <"$work/debs.txt"
((${#debs[@]} == 2)) || fail "expected two packages: ${debs[*]}"

# ------------------------------------------------------------ lintian
lintian --fail-on none "${debs[@]}" >"$work/lintian.txt" 2>"$work/lintian.err" || fail "lintian: $(cat "$work/lintian.err")"
cat "$work/lintian.txt"
! grep -q '^E: ' "$work/lintian.txt" || fail "lintian errors"
while read -r tag; do
  grep -qF "\`$tag\`" "$ROOT/server/README.md" || fail "lintian warning $tag is not listed in server/README.md"
done < <(sed -n 's/^W: [^ ]*: \([^ ]*\).*/\1/p' "$work/lintian.txt" | sort -u)
echo "lintian: no error, every warning listed"

# ------------------------------------------------------------ systemd
root=$work/root
for d in "${debs[@]}"; do dpkg-deb -x "$d" "$root"; done
for d in "${debs[@]}"; do
  p=$(basename "$d" | cut -d_ -f1)
  dpkg-deb -e "$d" "$work/control-$p"
  for s in postinst prerm postrm; do sh -n "$work/control-$p/$s" || fail "$p $s does not parse"; done
done
# The system's own units (targets the units name), and node as a stand-in:
# systemd-analyze checks that ExecStart names an executable.
mkdir -p "$root/usr/lib/systemd/system"
cp -a /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
printf '#!/bin/sh\n' >"$root/usr/bin/node"
chmod +x "$root/usr/bin/node"
for unit in vorlek-home vorlek-relay; do
  out=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" "/lib/systemd/system/$unit.service" 2>&1) ||
    fail "systemd-analyze verify $unit: $out"
  [[ -z $out ]] || fail "systemd-analyze verify $unit warns: $out"
  systemd-analyze security --offline=yes --root="$root" --threshold=20 "$unit.service" >"$work/$unit.security" 2>&1 ||
    fail "$unit is exposed: $(tail -n 3 "$work/$unit.security")"
  echo "$unit: $(grep 'Overall exposure' "$work/$unit.security")"
done

# ------------------------------------------------------------ at work
# The binary finds the generic program beside it (../share/vorlek-home).
"$root/usr/bin/vorlek-home" init "$work/family" >"$work/init.txt"
pin=$(sed -n 's/^pin: //p' "$work/init.txt")
"$root/usr/bin/vorlek-home" client "$work/family" --lan 192.168.1.10 >"$work/Vorlek.exe" 2>"$work/client.txt" ||
  fail "client: $(cat "$work/client.txt")"
[[ $(stat -c %s "$work/Vorlek.exe") == $(stat -c %s "$root/usr/share/vorlek-home/Vorlek.exe") ]] ||
  fail "the family's Vorlek.exe is not the generic one's size"
grep -qaF "$pin" "$work/Vorlek.exe" || fail "the family's Vorlek.exe does not hold the pin"
cmp -s "$GENERIC" "$root/usr/share/vorlek-home/Vorlek.exe" || fail "the packaged Vorlek.exe is not the generic build"
echo "vorlek-home: a family and its Vorlek.exe from the packaged program"

# The relay from its package, its WebSocket library from Debian.
[[ $(cd "$root/usr/share/vorlek-relay" && NODE_PATH=/usr/share/nodejs node -p "require.resolve('ws')") == /usr/share/nodejs/* ]] ||
  fail "the relay would not use Debian's node-ws"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost \
  -keyout "$work/relay.key" -out "$work/relay.pem" >/dev/null 2>&1
port=$((20000 + RANDOM % 20000))
NODE_PATH=/usr/share/nodejs node "$root/usr/share/vorlek-relay/relay.js" --cert "$work/relay.pem" --key "$work/relay.key" \
  --listen "127.0.0.1:$port" --home 127.0.0.1:1 >"$work/relay.log" 2>&1 &
relay=$!
status=
for _ in $(seq 1 100); do
  status=$(curl -sk -o /dev/null -w '%{http_code}' --max-time 5 -H 'Connection: Upgrade' -H 'Upgrade: websocket' \
    -H 'Sec-WebSocket-Version: 13' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' "https://127.0.0.1:$port/c" || true)
  [[ $status == 000 ]] || break
  kill -0 "$relay" 2>/dev/null || fail "the relay ended: $(cat "$work/relay.log")"
  sleep 0.1
done
[[ $status == 503 ]] || fail "the relay answered $status, not 503: $(cat "$work/relay.log")"
echo "vorlek-relay: 503 while the home server is unreachable, with Debian's node-ws"
