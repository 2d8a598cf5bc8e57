#!/usr/bin/env bash
# A new administrator's path, timed: from the package to the family's own
# Vorlek.exe with the commands of server/README.md, sections 1 to 3:
#   sudo apt install ./vorlek-home_4_amd64.deb
#   sudo vorlek-home init /var/lib/vorlek-home
#   sudo vorlek-home client /var/lib/vorlek-home --lan 192.168.1.10 > Vorlek.exe
# Goal: at most 3 commands and 10 s (making the package excluded).
#
#   bench/e2e/admin_path.sh --install [DEB]
#       really installs the package on this machine (as root, on a fresh or
#       throwaway machine: it refuses when vorlek-home is installed or
#       /var/lib/vorlek-home exists), times the three commands, then purges
#       the package and removes its user and folders again;
#   bench/e2e/admin_path.sh [DEB]
#       changes nothing on the machine: the package unpacked into a scratch
#       root (dpkg-deb -x and what its postinst does) stands for apt install.
# DEB defaults to build/packages/vorlek-home_*_amd64.deb (scripts/package).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
install=
if [[ ${1:-} == --install ]]; then
  install=1
  shift
fi
DEB=${1:-$(ls "$ROOT"/build/packages/vorlek-home_*_amd64.deb 2>/dev/null | head -n1)}
[[ -f ${DEB:-} ]] || { echo "no package: run scripts/package first" >&2; exit 2; }
DEB=$(cd "$(dirname "$DEB")" && pwd)/$(basename "$DEB")
work=$(mktemp -d)
cd "$work"

declare -a names times
step() {
  local name=$1 t0
  shift
  t0=$EPOCHREALTIME
  "$@"
  names+=("$name")
  times+=("$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN {print b - a}')")
}

if [[ -n $install ]]; then
  [[ $(id -u) == 0 ]] || { echo "--install needs root" >&2; exit 2; }
  if dpkg -s vorlek-home >/dev/null 2>&1 || [[ -e /var/lib/vorlek-home ]]; then
    echo "vorlek-home is installed or /var/lib/vorlek-home exists here: not touching a family's server" >&2
    exit 2
  fi
  cleanup() {
    apt-get purge -y -q vorlek-home >/dev/null 2>&1 || true
    deluser --system --quiet vorlek-home >/dev/null 2>&1 || true
    delgroup --system --quiet vorlek-home >/dev/null 2>&1 || true
    rm -rf /var/lib/vorlek-home /var/backups/vorlek-home "$work"
  }
  trap cleanup EXIT
  cp "$DEB" "$work/"
  step "apt install ./$(basename "$DEB")" apt-get install -y -q "./$(basename "$DEB")" >"$work/apt.log" 2>&1
  step "vorlek-home init /var/lib/vorlek-home" vorlek-home init /var/lib/vorlek-home >"$work/init.txt"
  step "vorlek-home client ... > Vorlek.exe" \
    sh -c 'vorlek-home client /var/lib/vorlek-home --lan 192.168.1.10 >Vorlek.exe 2>client.txt'
  owner=$(stat -c %U /var/lib/vorlek-home/vorlek.db)
  echo "installed: $(dpkg -s vorlek-home | grep ^Version), data folder owned by $owner"
else
  trap 'rm -rf "$work"' EXIT
  root=$work/root
  unpack() {
    dpkg-deb -x "$DEB" "$root"
    install -d -m 0700 "$root/var/lib/vorlek-home" "$root/var/backups/vorlek-home"
  }
  step "apt install (unpacked: dpkg-deb -x and the folders)" unpack
  step "vorlek-home init" "$root/usr/bin/vorlek-home" init "$root/var/lib/vorlek-home" >"$work/init.txt"
  step "vorlek-home client ... > Vorlek.exe" \
    sh -c "'$root/usr/bin/vorlek-home' client '$root/var/lib/vorlek-home' --lan 192.168.1.10 >Vorlek.exe 2>client.txt"
fi

pin=$(sed -n 's/^pin: //p' "$work/init.txt")
grep -qaF "$pin" Vorlek.exe || { echo "the family's Vorlek.exe does not hold the pin" >&2; exit 1; }
total=0
for i in "${!names[@]}"; do
  printf '  %-55s %6.2f s\n' "${names[i]}" "${times[i]}"
  total=$(awk -v a="$total" -v b="${times[i]}" 'BEGIN {print a + b}')
done
n=${#names[@]}
printf 'admin path: %d commands (goal <= 3): %s; %.2f s (goal <= 10 s): %s; Vorlek.exe of %s bytes holds the pin\n' \
  "$n" "$( ((n <= 3)) && echo met || echo 'NOT met')" "$total" \
  "$(awk -v t="$total" 'BEGIN {print (t <= 10) ? "met" : "NOT met"}')" "$(stat -c %s Vorlek.exe)"
