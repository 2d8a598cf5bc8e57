#!/usr/bin/env bash
# Remote help as two people would live it. Mamie (PC "mamie") asks for help
# from the main window; Léo's PC ("leo") shows the alert card and he offers;
# Mamie accepts the consent card with a click. Léo's viewer shows Mamie's
# screen (checked against her display at probe points, within JPEG
# tolerance), the red banner is on her screen, and a click and typed keys in
# the viewer reach an edit field on her PC (her X pointer moves there).
# "Arrêter" on the banner ends a first session on both sides, "Terminer" in
# the viewer a second one; in a third, Léo holds Shift and the left button
# and his program freezes: the silence releases both on Mamie's PC while the
# session goes on; in a fourth he holds them again and his program is
# killed: everything held is released on Mamie's PC.
#
# What Mamie keeps for herself, in the first session: Léo's clicks where her
# banner's "Reprendre la main" and her message box are, and his keys while
# her Vorlek has the focus, do nothing (the banner still offers "Reprendre la
# main", the message box stays empty, nothing is stored) and his viewer says
# why; once she takes control back, his clicks and keys no longer reach her
# edit field, his pointer shows on her screen as a marker (a ring for a
# click) that goes 3 s after he stops; the session's end leaves a receipt in
# the room on both PCs. The second session starts with "Regarder seulement".
#
# Screenshots and logs: build/e2e/help/ (or $E2E_OUT_DIR); with
# E2E_DOCS=DIR the consent card, the banner and the viewer are also saved
# there for the README.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../harness.sh"
source "$(dirname "${BASH_SOURCE[0]}")/steps.sh"

e2e_windows_build
PROBE=$WIN/tests/win32/remote/e2e_probe.exe
[[ -f $PROBE ]] || e2e_fail "$PROBE is missing although Vorlek.exe was built"

e2e_begin "${E2E_OUT_DIR:-$E2E_ROOT/build/e2e/help}"
trap 'e2e_say "failed at line $LINENO: $BASH_COMMAND"' ERR
help_family

# An edit field on Mamie's PC, to receive what Léo types.
e2e_wine mamie "$PROBE" edit >"$E2E_OUT/probe.out" 2>&1 &
e2e_pids+=($!)
e2e_until 60 grep -q '^ready' "$E2E_OUT/probe.out" || e2e_fail "the probe did not start"
probe_text() { grep '^text: ' "$E2E_OUT/probe.out" | tail -n1 | tr -d '\r' | sed 's/^text: //'; }
# The virtual-key codes held on Mamie's PC, e.g. " 01 10 a0" (left button, Shift, left Shift).
held_on_mamie() { e2e_wine mamie "$PROBE" keys 2>/dev/null | tr -d '\r' | sed -n 's/^held://p'; }

# ---------------------------------------------------------------- session 1
session 1
banner=$(e2e_find mamie "^Vorlek$")
read -r bx by < <(origin mamie "$banner")
read -r bw bh < <(e2e_size mamie "$banner")
[[ "$bx $by $bw $bh" == "380 0 520 40" ]] || e2e_fail "banner at $bx,$by size ${bw}x$bh"
e2e_shot mamie "$banner" "$E2E_OUT/banner.png"
[[ $(e2e_pixel "$E2E_OUT/banner.png" 5 5) == "#C62828" ]] || e2e_fail "the banner is not red"
[[ $(e2e_pixel "$E2E_OUT/banner.png" $((bw - 92)) 9) == "#FFFFFF" ]] || e2e_fail "no white stop button"

# The viewer's picture: the remote 1280 × 1024 screen fitted under the 40-pixel bar.
read -r VW VH < <(e2e_size leo "$viewer")
area=$((VH - 40)) iw=$VW ih=$((VW * 1024 / 1280))
if ((ih > area)); then ih=$area iw=$((1280 * area / 1024)); fi
ix=$(((VW - iw) / 2)) iy=$((40 + (area - ih) / 2))
to_viewer() { echo $((ix + $1 * iw / 1280)) $((iy + $2 * ih / 1024)); }

# Mamie's screen as she sees it, window by window.
read -r mx my < <(origin mamie "$mainA")
e2e_shot mamie "$mainA" "$E2E_OUT/mamie-main.png"
probe_win=$(e2e_find mamie "^Sonde$")
e2e_shot mamie "$probe_win" "$E2E_OUT/mamie-probe.png"
near() {  # near #RRGGBB #RRGGBB TOL
  local a=$1 b=$2 i
  for i in 1 3 5; do
    local d=$((16#${a:i:2} - 16#${b:i:2}))
    ((d < 0)) && d=$((-d))
    ((d <= $3)) || return 1
  done
}
viewer_matches() {
  e2e_shot leo "$viewer" "$E2E_OUT/viewer.png"
  local px py want got vx vy
  # sidebar, transcript paper, composer box, the banner's red, the probe's edit field
  for p in "$((mx + 100)) $((my + 200)) main" "$((mx + 500)) $((my + 250)) main" \
    "$((mx + 400)) $((my + 560)) main" "$((bx + 100)) 35 banner" "240 700 probe"; do
    read -r px py src <<<"$p"
    case $src in
    main) want=$(e2e_pixel "$E2E_OUT/mamie-main.png" $((px - mx)) $((py - my))) ;;
    banner) want=$(e2e_pixel "$E2E_OUT/banner.png" $((px - bx)) $((py - by))) ;;
    probe) want=$(e2e_pixel "$E2E_OUT/mamie-probe.png" $((px - 40)) $((py - 640))) ;;
    esac
    read -r vx vy < <(to_viewer "$px" "$py")
    got=$(e2e_pixel "$E2E_OUT/viewer.png" "$vx" "$vy")
    near "$want" "$got" 24 || { e2e_say "at $px,$py Mamie has $want, the viewer $got"; return 1; }
  done
}
e2e_until 30 viewer_matches || e2e_fail "the viewer does not show Mamie's screen"
e2e_say "the viewer shows Mamie's screen"
if [[ -n ${E2E_DOCS:-} ]]; then
  cp "$E2E_OUT/viewer.png" "$E2E_DOCS/help-viewer.png"
  cp "$E2E_OUT/banner.png" "$E2E_DOCS/help-banner.png"
fi

# A click in the viewer on Mamie's edit field, then typed keys.
read -r vx vy < <(to_viewer 240 690)
e2e_click leo "$viewer" "$vx" "$vy"
pointer_at_probe() {
  local x y
  eval "$(e2e_x mamie xdotool getmouselocation --shell | grep -E '^[XY]=')"
  x=$X y=$Y
  ((x >= 236 && x <= 244 && y >= 686 && y <= 694))
}
e2e_until 10 pointer_at_probe || e2e_fail "Mamie's pointer is at $(e2e_x mamie xdotool getmouselocation)"
e2e_type leo "bonjour"
typed() { [[ $(probe_text) == "bonjour" ]]; }
e2e_until 15 typed || e2e_fail "Mamie's edit field holds '$(probe_text)'"
e2e_say "a click and typed keys reached Mamie's PC"

# Léo aims at Mamie's banner button and at her message box; then Mamie
# clicks into her message box herself and Léo types.
pause_x=$((bw - 260))  # the pause button: 150 wide, left of "Arrêter"
# Inside the pause button, left of its label: red while it offers
# "Reprendre la main", white once it offers "Rendre la main".
banner_button() {
  e2e_shot mamie "$banner" "$E2E_OUT/banner-now.png"
  e2e_pixel "$E2E_OUT/banner-now.png" $((pause_x + 4)) 20
}
offers_take_back() { [[ $(banner_button) == "#C62828" ]]; }
offers_give_back() { [[ $(banner_button) == "#FFFFFF" ]]; }
composer_text() { e2e_wine mamie "$PROBE" composer 2>/dev/null | tr -d '\r' | sed -n 's/^composer://p'; }
stored() { # stored KIND: how many entries of that kind the server holds
  python3 - "$E2E_OUT/home/vorlek.db" "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
print(db.execute("SELECT COUNT(*) FROM chats WHERE kind = ?", (sys.argv[2],)).fetchone()[0])
PY
}
# The viewer's note strip, under its bar.
note_shown() {
  e2e_shot leo "$viewer" "$E2E_OUT/viewer-note.png"
  [[ $(e2e_pixel "$E2E_OUT/viewer-note.png" 3 45) == "#C95A34" ]]
}
read -r W H < <(e2e_size mamie "$mainA")
read -r vx vy < <(to_viewer $((bx + pause_x + 75)) 20)
e2e_click leo "$viewer" "$vx" "$vy"
read -r vx vy < <(to_viewer $((mx + 400)) $((my + H - 70)))
e2e_click leo "$viewer" "$vx" "$vy"
e2e_until 10 note_shown || e2e_fail "Léo's viewer does not say why his clicks did nothing"
e2e_click mamie "$mainA" 400 $((H - 70))
e2e_type leo "pirate"
e2e_key leo Return
sleep 2
offers_take_back || e2e_fail "Léo's click reached Mamie's banner"
[[ -z $(composer_text) ]] || e2e_fail "Mamie's message box holds '$(composer_text)'"
[[ $(probe_text) == "bonjour" ]] || e2e_fail "Mamie's edit field holds '$(probe_text)'"
[[ $(stored text) == 0 ]] || e2e_fail "a text was stored in Mamie's name"
e2e_say "Léo's clicks and keys aimed at Mamie's Vorlek did nothing"

# "Reprendre la main": Léo's clicks and keys stop reaching Mamie's edit
# field; his pointer shows as a marker there, a click as a ring.
e2e_click mamie "$banner" $((pause_x + 75)) 20
e2e_until 10 offers_give_back || e2e_fail "the banner does not offer Rendre la main"
if [[ -n ${E2E_DOCS:-} ]]; then cp "$E2E_OUT/banner-now.png" "$E2E_DOCS/help-banner-paused.png"; fi
read -r vx vy < <(to_viewer 240 690)
e2e_x leo xdotool mousemove --window "$viewer" "$vx" "$vy"
marker=$(e2e_window mamie "^Vorlek — pointeur$" 10) || e2e_fail "no marker on Mamie's screen"
read -r kx ky < <(origin mamie "$marker")
((kx >= 240 - 22 - 4 && kx <= 240 - 22 + 4 && ky >= 690 - 22 - 4 && ky <= 690 - 22 + 4)) ||
  e2e_fail "the marker is at $kx,$ky"
e2e_click leo "$viewer" "$vx" "$vy"
if [[ -n ${E2E_DOCS:-} ]]; then e2e_x mamie import -window root -crop 260x160+140+600 +repage "$E2E_DOCS/help-marker.png"; fi
e2e_type leo "x"
sleep 1
[[ $(probe_text) == "bonjour" ]] || e2e_fail "Mamie's edit field holds '$(probe_text)' while she has control"
if pointer_at_probe; then e2e_fail "Léo's click moved Mamie's pointer while she has control"; fi
e2e_gone mamie "^Vorlek — pointeur$" 8 || e2e_fail "the marker stayed after Léo stopped moving"
e2e_click mamie "$banner" $((pause_x + 75)) 20 # "Rendre la main"
e2e_until 10 offers_take_back || e2e_fail "the banner does not offer Reprendre la main again"
e2e_say "while Mamie had control, Léo only pointed"

# "Arrêter" on the banner ends the session on both sides; the room keeps a
# receipt, seen on both PCs: grey text on the paper below the closed help card.
e2e_click mamie "$banner" $((bw - 50)) 20
e2e_gone mamie "^Vorlek$" 15 || e2e_fail "the banner stayed after Arrêter"
e2e_gone leo "^Vorlek — écran de Mamie$" 15 || e2e_fail "the viewer stayed after Arrêter"
e2e_say "Arrêter ended the session"
mainB=$(e2e_find leo "^Vorlek — Salon commun$")
receipt_shown() { # PC WINDOW
  local f=$E2E_OUT/receipt-$1.png W H x=$((206 + 40)) w card ch cy
  e2e_shot "$1" "$2" "$f" || return 1
  read -r W H < <(e2e_size "$1" "$2")
  w=$((W - 206 - 80))
  # The last row of the help card's fill, in the transcript (under the 46-high
  # header): the bounding box of that colour, "WxH+X+Y".
  card=$(convert "$f" -crop "${w}x$((H - 92 - 46))+$x+46" +repage -fill black +opaque '#FBE7CF' \
    -format '%@' info: 2>/dev/null | sed -n 's/^\([1-9][0-9]*\)x\([0-9]*\)+[0-9]*+\([0-9]*\)$/\2 \3/p')
  [[ -n $card ]] || return 1
  read -r ch cy <<<"$card"
  card=$((cy + ch - 1))
  [[ $(convert "$f" -crop "${w}x40+$x+$((46 + card + 8))" +repage -colorspace gray -threshold 70% \
    -format '%[fx:mean<1]' info:) == 1 ]]
}
e2e_until 10 receipt_shown mamie "$mainA" || e2e_fail "no receipt in Mamie's transcript"
e2e_until 10 receipt_shown leo "$mainB" || e2e_fail "no receipt in Léo's transcript"
[[ $(stored system) == 1 ]] || e2e_fail "the server holds $(stored system) receipts"
if [[ -n ${E2E_DOCS:-} ]]; then cp "$E2E_OUT/receipt-leo.png" "$E2E_DOCS/help-receipt.png"; fi
e2e_say "the receipt shows on both PCs"

# ---------------------------------------------------------------- session 2
session 2 watch
banner=$(e2e_find mamie "^Vorlek$")
e2e_until 10 offers_give_back || e2e_fail "Regarder seulement did not start with Mamie in control"
read -r VW VH < <(e2e_size leo "$viewer")
e2e_click leo "$viewer" $((VW - 60)) 20  # "Terminer"
e2e_gone leo "^Vorlek — écran de Mamie$" 15 || e2e_fail "the viewer stayed after Terminer"
e2e_gone mamie "^Vorlek$" 15 || e2e_fail "the banner stayed after Terminer"
e2e_say "Terminer ended the session"

# ---------------------------------------------------------------- session 3
session 3
# A first click puts the keyboard in the viewer, then Shift and the button
# are pressed and kept down.
hold_shift_and_button() {
  read -r vx vy < <(to_viewer 240 690)
  e2e_click leo "$viewer" "$vx" "$vy"
  e2e_x leo xdotool mousedown 1 keydown shift
  e2e_until 20 shift_and_button || e2e_fail "Shift and the button are not held on Mamie's PC:$(held_on_mamie)"
}
shift_and_button() { [[ $(held_on_mamie) == *" 01"*" 10"* ]]; }
held_none() { [[ -z $(held_on_mamie) ]]; }
hold_shift_and_button
# Léo's program freezes with its connection open: it stops acknowledging
# frames. The silence alone releases what it held; the session goes on.
leo_pid=$(wine_pid leo "$(basename "$EXE")") || e2e_fail "Léo's program is not found"
kill -STOP "$leo_pid"
e2e_until 20 held_none || { kill -CONT "$leo_pid"; e2e_fail "still held on Mamie's PC while Léo is silent:$(held_on_mamie)"; }
e2e_has mamie "^Vorlek$" || { kill -CONT "$leo_pid"; e2e_fail "the banner went while Léo was only silent"; }
e2e_x leo xdotool keyup shift mouseup 1
kill -CONT "$leo_pid"
e2e_say "a silent helper left nothing held on Mamie's PC"
banner=$(e2e_find mamie "^Vorlek$")
e2e_click mamie "$banner" $((bw - 50)) 20
e2e_gone mamie "^Vorlek$" 15 || e2e_fail "the banner stayed after Arrêter"
e2e_gone leo "^Vorlek — écran de Mamie$" 15 || e2e_fail "the viewer stayed after Arrêter"

# ---------------------------------------------------------------- session 4
session 4
hold_shift_and_button
WINEPREFIX=${e2e_prefix[leo]} wineserver -k >/dev/null 2>&1 || true
e2e_x leo xdotool keyup shift mouseup 1 || true
e2e_gone mamie "^Vorlek$" 30 || e2e_fail "the banner stayed after Léo's program was killed"
e2e_until 20 held_none || e2e_fail "still held on Mamie's PC:$(held_on_mamie)"
e2e_say "killing Léo's program released everything held on Mamie's PC"
