#!/usr/bin/env bash
# A new person's first start, as that person would live it: the program
# starts while the home server is down (the offline strip shows), the server
# comes up and refuses the unknown PC, the invitation dialog opens by itself
# and the code is typed in, then the nickname dialog; the title reads
# "Vorlek — Salon commun" and the strip is gone; a message typed in the
# composer and sent with Enter reaches another member of the family.
#
# Screenshots and logs: build/e2e/join/ (or $E2E_OUT_DIR).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../harness.sh"

e2e_windows_build

e2e_begin "${E2E_OUT_DIR:-$E2E_ROOT/build/e2e/join}"
e2e_home_init
e2e_pc mamie
e2e_start mamie "$EXE" --no-install

main=$(e2e_window mamie '^Vorlek' 120) || e2e_fail "the main window did not appear"
read -r W H < <(e2e_size mamie "$main")
sleep 2
e2e_shot mamie "$main" "$E2E_OUT/offline.png"
strip=$(e2e_pixel "$E2E_OUT/offline.png" $((W - 5)) 3)
[[ $strip == "#C95A34" ]] || e2e_fail "no status strip while the server is down (top right is $strip)"
e2e_say "offline strip shown"

e2e_home_start
# Another member (the administrator) joins and makes a code for the newcomer.
e2e_peer papi "$E2E_INVITE" Papi 1 "Bonjour la famille"
code=$(e2e_peer_line papi '^invite: ' 60) || e2e_fail "no invitation code: $(cat "$E2E_OUT/papi.out")"
code=${code#invite: }

e2e_window mamie "^Code d'invitation$" 120 >/dev/null || e2e_fail "the invitation dialog did not open"
e2e_type mamie "$code"
e2e_key mamie Return
e2e_window mamie "^Ton surnom$" 60 >/dev/null || e2e_fail "the nickname dialog did not open: $(e2e_home_log | tail -n 5)"
e2e_type mamie "Mamie"
e2e_key mamie Return
e2e_gone mamie "^Ton surnom$" || e2e_fail "the nickname dialog stayed"
e2e_window mamie "^Vorlek — Salon commun$" 30 >/dev/null ||
  e2e_fail "the title reads '$(e2e_title mamie "$main")'"
e2e_say "joined; title $(e2e_title mamie "$main")"

# The notice "Connexion avec le code d'invitation…" holds the strip for its
# 7 s; then the header starts at the top.
top_is_paper() {
  e2e_shot mamie "$main" "$E2E_OUT/online.png"
  [[ $(e2e_pixel "$E2E_OUT/online.png" $((W - 5)) 3) == "#F7F2E8" ]]
}
e2e_until 15 top_is_paper || e2e_fail "the strip is still there once connected"

# The composer sits 92 above the bottom, right of the 206-wide sidebar.
e2e_click mamie "$main" 300 $((H - 70))
e2e_type mamie "Bonjour la famille"
e2e_key mamie Return
e2e_peer_line papi '^chat: Mamie: Bonjour la famille$' 30 >/dev/null ||
  e2e_fail "the other member did not receive the message: $(cat "$E2E_OUT/papi.out")"
sleep 1
e2e_shot mamie "$main" "$E2E_OUT/sent.png"
e2e_home_log | grep -q "welcome" || e2e_fail "the server did not log the welcome"
e2e_say "message delivered; screenshots in $E2E_OUT"
