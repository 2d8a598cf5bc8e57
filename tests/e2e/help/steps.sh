# shellcheck shell=bash
# The steps of remote help shared by the end-to-end test (help_test.sh) and
# the benchmark (bench/e2e/help_bench.sh). Source after harness.sh, once
# e2e_windows_build has set EXE.
#
# With HELP_TRACE_DIR set, each PC's program writes its frame timing to
# HELP_TRACE_DIR/<pc>.trace.

# join PC CODE NICK: a new device joins with its code and takes a nickname.
join() {
  e2e_pc "$1"
  # A caller's settings for the PC, made before the program starts.
  if declare -F help_prepare_pc >/dev/null; then help_prepare_pc "$1"; fi
  local trace=
  # Frame timing of the test build, for the benchmark (a Windows path on Z:).
  [[ -n ${HELP_TRACE_DIR:-} ]] && trace="Z:${HELP_TRACE_DIR//\//\\}\\$1.trace"
  VORLEK_TEST_INVITE=$2 VORLEK_RC_TRACE=$trace e2e_start "$1" "$EXE" --no-install
  e2e_window "$1" "^Ton surnom$" 180 >/dev/null || e2e_fail "$1: the nickname dialog did not open"
  e2e_type "$1" "$3"
  e2e_key "$1" Return
  e2e_window "$1" "^Vorlek — Salon commun$" 60 >/dev/null || e2e_fail "$1: not joined"
}

# help_family: the family's server, and two PCs joined with the
# administrator's codes: "mamie" (Mamie, to be helped) and "leo" (Leo).
# Sets mainA, Mamie's main window.
help_family() {
  e2e_home_init
  e2e_home_start
  # The administrator makes one invitation code for each PC.
  e2e_invitations 2
  join mamie "${E2E_CODES[0]}" Mamie
  join leo "${E2E_CODES[1]}" Leo
  mainA=$(e2e_find mamie "^Vorlek — Salon commun$")
  e2e_say "both PCs joined"
}

# X position of a window (no window manager: the X window is the client area).
origin() { e2e_geometry "$1" "$2" | cut -d' ' -f1,2; }

# session N [watch]: Mamie asks, Léo offers, Mamie accepts ("Accepter", or
# "Regarder seulement" with watch); sets $viewer.
session() {
  local n=$1 W H card consent
  read -r W H < <(e2e_size mamie "$mainA")
  # "Besoin d'aide": second from the right in the composer's button row.
  e2e_click mamie "$mainA" $((W - 12 - 88 - 8 - 65)) $((H - 12 - 17))
  e2e_window mamie "^Demander de l'aide$" 30 >/dev/null || {
    e2e_shot mamie "$mainA" "$E2E_OUT/no-request-$n.png"
    e2e_fail "the request dialog did not open"
  }
  e2e_type mamie "Mon ecran $n"
  e2e_key mamie Return
  card=$(e2e_window leo "^Demande d'aide$" 30) || e2e_fail "no alert card on Léo's PC"
  read -r W H < <(e2e_size leo "$card")
  e2e_click leo "$card" $((W - 18 - 60)) $((H - 18 - 16))  # "Je l'aide"
  consent=$(e2e_window mamie "^Autoriser Leo .$" 30) || e2e_fail "no consent card on Mamie's PC"
  [[ -n ${E2E_DOCS:-} && $n == 1 ]] && e2e_shot mamie "$consent" "$E2E_DOCS/help-consent.png"
  read -r W H < <(e2e_size mamie "$consent")
  if [[ ${2:-} == watch ]]; then
    e2e_click mamie "$consent" $((W - 18 - 120 - 8 - 75)) $((H - 18 - 16))  # "Regarder seulement"
  else
    e2e_click mamie "$consent" $((W - 18 - 60)) $((H - 18 - 16))  # "Accepter"
  fi
  viewer=$(e2e_window leo "^Vorlek — écran de Mamie$" 30) || e2e_fail "the viewer did not open"
  sleep 1  # mapped and shown before it is clicked
  e2e_window mamie "^Vorlek$" 30 >/dev/null || e2e_fail "no banner on Mamie's screen"
  e2e_say "session $n started"
}

# wine_pid PC PATTERN: the process of that PC (its prefix) whose command line matches.
wine_pid() {
  local p
  for p in $(pgrep -f "$2"); do
    if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=${e2e_prefix[$1]}"; then
      echo "$p"
      return 0
    fi
  done
  return 1
}
