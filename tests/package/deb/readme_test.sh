#!/usr/bin/env bash
# The administrator's guide, server/README.md, run: every line of its `sh`
# blocks, in order, each through the mirror below that stands for it on a
# machine the test may not change. A scratch root stands for "/": /etc, /var
# and /usr/bin of the commands are its own; "sudo" is dropped; the packages
# are unpacked instead of installed (with what their postinst does), and a
# systemd unit is started by running its ExecStart with its settings file. A
# README line without a mirror fails the test, so no command of the guide
# goes unrun. Along the way the results are checked: the family's server
# serves (a member joins with the code init printed), the family's program
# holds its pin, the backup restores and serves, status names the member,
# the relay listens with Debian's node-ws.
#
#   readme_test.sh SOURCE_DIR VORLEK_HOME E2E_PEER
set -euo pipefail
ROOT=$1 HOME_BIN=$2 PEER_BIN=$3
WIN=${E2E_WIN_BUILD:-$ROOT/build/windows}
GENERIC=$WIN/client/win32/generic/Vorlek.exe
if [[ ! -f $GENERIC ]]; then
  echo "SKIP: no $GENERIC; build the Windows tree"
  exit 77
fi
T=$(mktemp -d)
NEXT=$T/Vorlek5.exe # the next package's generic program: version 5
perl "$ROOT/tests/support/stamp_version.pl" "$GENERIC" "$NEXT" 5
home_pid= relay_pid=
cleanup() {
  for p in $home_pid $relay_pid; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  [[ ! -f $T/home.log ]] || tail -n 20 "$T/home.log" >&2
  exit 1
}

VORLEK_HOME_BIN=$HOME_BIN VORLEK_GENERIC_EXE=$GENERIC "$ROOT/scripts/package" "$T/debs" >/dev/null
VORLEK_HOME_BIN=$HOME_BIN VORLEK_GENERIC_EXE=$NEXT "$ROOT/scripts/package" "$T/debs5" >/dev/null
mkdir -p "$T/cwd" "$T/admin-pc"
export PATH=$T/usr/bin:$PATH
export USER=${USER:-$(id -un)} # the guide's chown names the administrator by it
port=$((20000 + RANDOM % 20000))

# ------------------------------------------------------------ mirrors
# A line as run here: no sudo, paths under the scratch root, no owner
# (the test's user owns everything).
localize() {
  local l=${1#sudo }
  l=${l//\/etc\//$T/etc/}
  l=${l//\/var\//$T/var/}
  l=${l//\/usr\/bin\//$T/usr/bin/}
  l=${l// -o vorlek-home -g vorlek-home/}
  echo "$l"
}
unit_exec() { sed -n 's/^ExecStart=//p' "$T/lib/systemd/system/$1.service"; }
install_home() {
  dpkg-deb -x "$1" "$T"
  # What postinst does besides the user: the folders, readable by it only.
  for d in "$T/var/lib/vorlek-home" "$T/var/backups/vorlek-home"; do [[ -d $d ]] || install -d -m 0700 "$d"; done
  # The administrator's one edit: this machine's port 8094 may be taken.
  echo "VORLEK_HOME_OPTIONS=\"--listen 127.0.0.1:$port\"" >>"$T/etc/default/vorlek-home"
  if [[ -n $home_pid ]]; then service_stop && service_start; fi  # postinst restarts a running service
}
service_start() {
  grep -q "^ConditionPathExists=/var/lib/vorlek-home/vorlek.db$" "$T/lib/systemd/system/vorlek-home.service" ||
    fail "the unit's condition changed"
  [[ -f $T/var/lib/vorlek-home/vorlek.db ]] || fail "the service would be skipped: no vorlek.db"
  : >"$T/home.log"
  (
    set -a
    source "$T/etc/default/vorlek-home"
    set +a +u # systemd expands an unset variable to nothing
    eval "exec $(localize "$(unit_exec vorlek-home)")"
  ) 2>"$T/home.log" &
  home_pid=$!
  for _ in $(seq 1 200); do
    grep -q "listening on" "$T/home.log" && return 0
    kill -0 "$home_pid" 2>/dev/null || fail "the service ended"
    sleep 0.05
  done
  fail "the service does not listen"
}
service_stop() {
  kill "$home_pid"
  wait "$home_pid" || true
  home_pid=
}
install_relay() {
  dpkg-deb -x "$1" "$T"
  [[ -d $T/etc/vorlek-relay ]] || fail "the relay package makes no /etc/vorlek-relay"
  # The relay machine's certificate, as Let's Encrypt would have put it.
  local le=$T/etc/letsencrypt/live/relais.example.org
  mkdir -p "$le"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=relais.example.org \
    -keyout "$le/privkey.pem" -out "$le/fullchain.pem" >/dev/null 2>&1
}
relay_start() {
  local creds=$T/run/credentials/vorlek-relay.service
  mkdir -p "$creds"
  cp "$T/etc/vorlek-relay/cert.pem" "$creds/cert" # LoadCredential= follows the links
  cp "$T/etc/vorlek-relay/key.pem" "$creds/key"
  local cmd
  cmd=$(unit_exec vorlek-relay)
  cmd=${cmd//%d/$creds}
  cmd=${cmd//\/usr\/share\//$T/usr/share/}
  (
    set -a
    source "$T/etc/default/vorlek-relay"
    VORLEK_RELAY_LISTEN=127.0.0.1:0 # port 443 is not ours to take here
    NODE_PATH=$(sed -n 's/^Environment=NODE_PATH=//p' "$T/lib/systemd/system/vorlek-relay.service")
    set +a +u # systemd expands an unset variable to nothing
    eval "exec $cmd"
  ) >"$T/relay.out" 2>"$T/relay.log" &
  relay_pid=$!
  for _ in $(seq 1 200); do
    grep -q "listening on" "$T/relay.out" && break
    kill -0 "$relay_pid" 2>/dev/null || fail "the relay ended: $(cat "$T/relay.log")"
    sleep 0.05
  done
  grep -q "home maison.example.org:8094" "$T/relay.log" || fail "the relay's settings: $(cat "$T/relay.log")"
  local at
  at=$(sed -n 's/^listening on //p' "$T/relay.out")
  [[ $(curl -sk -o /dev/null -w '%{http_code}' --max-time 10 -H 'Connection: Upgrade' -H 'Upgrade: websocket' \
    -H 'Sec-WebSocket-Version: 13' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' "https://$at/c") == 503 ]] ||
    fail "the relay does not answer 503 with the home server out of reach"
}

# run LINE: one command of the guide.
run() {
  local line=$1 l
  l=$(localize "$line")
  case $line in
    "sudo apt install ./vorlek-home_4_amd64.deb") install_home "$T/debs/vorlek-home_4_amd64.deb" ;;
    "sudo apt install ./vorlek-home_5_amd64.deb") install_home "$T/debs5/vorlek-home_4_amd64.deb" ;;
    "sudo apt install ./vorlek-relay_4_all.deb") install_relay "$T/debs/vorlek-relay_4_all.deb" ;;
    "sudo systemctl start vorlek-home") service_start ;;
    "sudo systemctl stop vorlek-home") service_stop ;;
    "sudo systemctl start vorlek-relay") relay_start ;;
    "sudo vorlek-home init "*) (cd "$T/cwd" && eval "$l") >"$T/init.txt" ;;
    "vorlek-home sign "*)
      # On the administrator's own machine: the key and the program carried there, the signature back.
      cp "$T/cwd/update.key" "$T/cwd/Vorlek-5.exe" "$T/admin-pc/" || fail "nothing to carry for: $line"
      (cd "$T/admin-pc" && eval "$l" && cp ./*.sig "$T/cwd/") >"$T/out.txt" 2>"$T/err.txt" ||
        fail "$line: $(cat "$T/err.txt")"
      ;;
    "sudo vorlek-home "* | "sudo ln -s "* | "sudo sed -i "* | "sudo mv "* | "sudo chown "* | "sudo install -d "*)
      (cd "$T/cwd" && eval "$l") >"$T/out.txt" 2>"$T/err.txt" || fail "$line: $(cat "$T/err.txt")"
      ;;
    *) fail "no mirror for this line of the README: $line" ;;
  esac
}

# check LINE: what that step must have done.
check() {
  case $1 in
    "sudo vorlek-home init "*)
      pin=$(sed -n 's/^pin: //p' "$T/init.txt")
      invite=$(sed -n 's/^invite: //p' "$T/init.txt")
      [[ ${#pin} == 64 && -n $invite ]] || fail "init printed: $(cat "$T/init.txt")"
      ;;
    "sudo systemctl start vorlek-home")
      if [[ -n ${invite:-} ]]; then
        "$PEER_BIN" "127.0.0.1:$port" "$pin" "$invite" Mamie 0 >"$T/peer.out" 2>&1 || fail "Mamie could not join: $(cat "$T/peer.out")"
        grep -qx welcome "$T/peer.out" || fail "no welcome: $(cat "$T/peer.out")"
        invite=
      fi
      ;;
    *"client /var/lib/vorlek-home --lan "*)
      grep -qaF "$pin" "$T/cwd/Vorlek.exe" || fail "the family's Vorlek.exe does not hold the pin"
      [[ $(stat -c %s "$T/cwd/Vorlek.exe") == $(stat -c %s "$GENERIC") ]] || fail "Vorlek.exe is not the generic one's size"
      ;;
    *"client /var/lib/vorlek-home --relay "*)
      grep -qaF "wss://relais.example.org" "$T/cwd/Vorlek.exe" || fail "no relay in the family's Vorlek.exe"
      grep -qaF "192.168.1.10:8094" "$T/cwd/Vorlek.exe" || fail "the home address was not remembered"
      ;;
    *"client /var/lib/vorlek-home > Vorlek-5.exe")
      [[ $(stat -c %s "$T/cwd/Vorlek-5.exe") == $(stat -c %s "$NEXT") ]] || fail "Vorlek-5.exe is not the new generic program"
      grep -qaF "wss://relais.example.org" "$T/cwd/Vorlek-5.exe" || fail "Vorlek-5.exe lost the family's relay"
      ;;
    *"invite /var/lib/vorlek-home")
      grep -qE '^[A-Z2-9]{8}$' "$T/out.txt" || fail "invite printed: $(cat "$T/out.txt")"
      ;;
    *"backup /var/lib/vorlek-home "*)
      tar tf "$T/var/backups/vorlek-home/family.tar" | grep -x vorlek.db >/dev/null || fail "no database in the backup"
      ;;
    *"status /var/lib/vorlek-home")
      grep -q "Mamie" "$T/out.txt" || fail "status does not name Mamie: $(cat "$T/out.txt")"
      ;;
    "sudo chown "*)
      [[ ! -e $T/var/lib/vorlek-home/update.key && -f $T/var/lib/vorlek-home/update.pub && -f $T/cwd/update.key ]] ||
        fail "update.key was not moved out of the folder"
      ;;
    *"publish /var/lib/vorlek-home "*)
      # Published without --force: the stamped file still reports version 5.
      cmp -s "$T/var/lib/vorlek-home/builds/5.bin" "$T/cwd/Vorlek-5.exe" || fail "version 5 was not published"
      ;;
  esac
}

mapfile -t lines < <(awk '/^```sh$/ {on = 1; next} /^```/ {on = 0} on && NF' "$ROOT/server/README.md")
((${#lines[@]} >= 15)) || fail "only ${#lines[@]} commands found in server/README.md"
for line in "${lines[@]}"; do
  echo "README: $line"
  run "$line"
  check "$line"
done
# The restored folder served: Mamie is in its status.
grep -q "Mamie" <(vorlek-home status "$T/var/lib/vorlek-home") || fail "the restored folder lost Mamie"
echo "all ${#lines[@]} commands of server/README.md ran"
