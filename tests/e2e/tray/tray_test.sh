#!/usr/bin/env bash
# The notification-area icon, as a person meets it. Mamie, the family's
# administrator, joins; her icon sits in Wine's notification area; a right
# click on it opens the menu with the administrator's items, and "Quitter"
# ends the program. Started again in the tray, a message from Papi's PC
# changes the icon to the unread one and shows a balloon; a click on the icon
# brings the main window back.
#
# Screenshots and logs: build/e2e/tray/ (or $E2E_OUT_DIR); with
# E2E_DOCS=1 the menu and the balloon are copied into docs/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../harness.sh"

e2e_windows_build

e2e_begin "${E2E_OUT_DIR:-$E2E_ROOT/build/e2e/tray}"
e2e_home_init
e2e_home_start

e2e_pc mamie
VORLEK_TEST_INVITE=$E2E_INVITE e2e_start mamie "$EXE" --no-install
mamie_pid=${e2e_pids[-1]}
e2e_window mamie "^Ton surnom$" 120 >/dev/null || e2e_fail "the nickname dialog did not open: $(e2e_home_log | tail -n 5)"
e2e_type mamie "Mamie"
e2e_key mamie Return
e2e_gone mamie "^Ton surnom$" || e2e_fail "the nickname dialog stayed"
main=$(e2e_window mamie "^Vorlek — Salon commun$" 30) || e2e_fail "Mamie did not join"
e2e_say "Mamie joined"

# The icon is the first one in Wine's notification area.
tray=$(e2e_window mamie '^Wine System Tray$' 30) || e2e_fail "no notification area"
icon_x=10 icon_y=10
e2e_shot mamie "$tray" "$E2E_OUT/tray-online.png"

# Right click: the menu, with the administrator's items since she is online.
before=$(e2e_shown mamie)
e2e_right_click mamie "$tray" $icon_x $icon_y
menu=$(e2e_new_window mamie "$before" 20 40) || e2e_fail "no menu after a right click on the icon"
read -r MW MH < <(e2e_size mamie "$menu")
sleep 0.5
e2e_shot mamie "$menu" "$E2E_OUT/tray-menu.png"
e2e_say "menu open (${MW}x${MH})"
# Six items and two separators (128 px under Wine); a member's menu has four
# items and one separator (83 px).
((MH >= 120)) || e2e_fail "the menu is ${MH} px tall: the administrator's items are missing"

# "Quitter" is the last item.
e2e_click mamie "$menu" $((MW / 2)) $((MH - 12))
e2e_until 20 bash -c "! kill -0 $mamie_pid 2>/dev/null" || e2e_fail "\"Quitter\" did not end the program"
wait "$mamie_pid" || e2e_fail "the program ended with code $?"
e2e_gone mamie '^Vorlek' 10 || e2e_fail "a Vorlek window stayed after \"Quitter\""
e2e_say "\"Quitter\" ended the program"

# Back in the tray only: she has a nickname now.
e2e_start mamie "$EXE" --no-install --tray
tray=$(e2e_window mamie '^Wine System Tray$' 30) || e2e_fail "no notification area"
# The icon (16 px at 2,2): its bubble's body is orange (#C95A34) when
# connected and grey when offline; the unread icon adds a green disc
# (#1F7A4D) at the top right.
bubble_orange() {
  local r g b
  e2e_shot mamie "$tray" "$E2E_OUT/tray-now.png"
  read -r r g b < <(e2e_rgb "$E2E_OUT/tray-now.png" 5 6 3 3)
  ((r > g + 50 && r > b + 60))
}
disc_green() {
  local r g b
  e2e_shot mamie "$tray" "$E2E_OUT/tray-now.png"
  read -r r g b < <(e2e_rgb "$E2E_OUT/tray-now.png" 13 4 3 3)
  ((g > r + 20 && g > b + 10))
}
e2e_until 60 bubble_orange || e2e_fail "the icon never showed the connected state"
disc_green && e2e_fail "the unread disc shows before any message"
e2e_lacks mamie "^Vorlek — " || e2e_fail "--tray with a nickname showed the main window"

# Papi's PC (headless) joins now, so that it outlives the test.
papi_code=$("$E2E_HOME_BIN" invite "$E2E_OUT/home" 2>/dev/null) || e2e_fail "vorlek-home invite"
E2E_PEER_SAY=$E2E_OUT/papi.say e2e_peer papi "$papi_code" Papi 0 "jamais"
e2e_peer_line papi '^welcome$' 60 >/dev/null || e2e_fail "Papi's PC did not join: $(cat "$E2E_OUT/papi.out")"
sleep 2
before=$(e2e_shown mamie)
printf 'Coucou Mamie' >"$E2E_OUT/papi.say.tmp"
mv "$E2E_OUT/papi.say.tmp" "$E2E_OUT/papi.say"
bal=$(e2e_new_window mamie "$before" 30 30) || e2e_fail "no balloon for Papi's message"
sleep 1
e2e_shot mamie "$bal" "$E2E_OUT/tray-balloon.png"
e2e_until 10 disc_green || e2e_fail "the icon did not turn to unread messages"
cp "$E2E_OUT/tray-now.png" "$E2E_OUT/tray-unread.png"
e2e_say "balloon shown: $(e2e_size mamie "$bal")"

# A click on the icon brings the main window back.
e2e_click mamie "$tray" $icon_x $icon_y
e2e_window mamie "^Vorlek — Salon commun$" 20 >/dev/null || e2e_fail "a click on the icon did not show the window"
e2e_say "the icon's click shows the window"

if [[ ${E2E_DOCS:-} == 1 ]]; then
  cp "$E2E_OUT/tray-menu.png" "$E2E_ROOT/docs/tray-menu.png"
  cp "$E2E_OUT/tray-balloon.png" "$E2E_ROOT/docs/tray-balloon.png"
fi
e2e_say "screenshots in $E2E_OUT"
