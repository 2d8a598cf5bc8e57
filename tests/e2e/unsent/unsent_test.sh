#!/usr/bin/env bash
# A text typed in Vorlek.exe and sent while vorlek-home is frozen (SIGSTOP:
# the frame is written but never answered), then the server killed and
# started again: once the PC is back, the text is in the composer again and
# the status strip says so; pressing Enter sends it, once.
#
# Screenshots and logs: build/e2e/unsent/ (or $E2E_OUT_DIR).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../harness.sh"

e2e_windows_build
e2e_begin "${E2E_OUT_DIR:-$E2E_ROOT/build/e2e/unsent}"
e2e_home_init
e2e_home_start
# A headless administrator makes Mamie's code.
lost_text="Je passe vers midi"
e2e_peer papi "$E2E_INVITE" Papi 1
e2e_until 60 grep -q '^invite: ' "$E2E_OUT/papi.out" || e2e_fail "no invitation code: $(cat "$E2E_OUT/papi.out")"
code=$(sed -n 's/^invite: //p' "$E2E_OUT/papi.out" | head -n1)

e2e_pc mamie
e2e_start mamie "$EXE" --no-install
win=$(e2e_window mamie '^Vorlek' 120) || e2e_fail "the main window did not appear"
e2e_window mamie "^Code d'invitation$" 120 >/dev/null || e2e_fail "the invitation dialog did not open"
e2e_type mamie "$code"
e2e_key mamie Return
e2e_window mamie "^Ton surnom$" 60 >/dev/null || e2e_fail "the nickname dialog did not open"
e2e_type mamie Mamie
e2e_key mamie Return
e2e_window mamie "^Vorlek — Salon commun$" 60 >/dev/null || e2e_fail "not in the family room"
read -r W H < <(e2e_size mamie "$win")
shot() { e2e_shot mamie "$win" "$E2E_OUT/$1.png"; }
fail() {
  shot failed || true
  e2e_fail "$@"
}
# Dark (text) pixels in the composer, an edit control right of the sidebar
# above the buttons.
composer_ink() {
  convert "$E2E_OUT/$1.png" -crop "$((W - 206 - 40))x28+226+$((H - 83))" +repage -colorspace Gray \
    -threshold 50% -negate -format '%[fx:int(mean*w*h+0.5)]' info:
}
# stored TEXT: how many times the server's history holds TEXT.
stored() {
  python3 - "$E2E_OUT/home/vorlek.db" "$1" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
print(db.execute("SELECT count(*) FROM chats WHERE text = ?", (sys.argv[2],)).fetchone()[0])
PY
}
stored_is() { [[ $(stored "$1") == "$2" ]]; }
# The status strip: the accent colour across the top of the transcript.
strip_shown() {
  shot "$1"
  [[ $(e2e_pixel "$E2E_OUT/$1.png" $((W - 20)) 4) == "#C95A34" ]]
}

# The nickname is confirmed by the server ("nick_ok") a moment after the room
# shows; a send before it would ask for the nickname again.
e2e_gone mamie "^Ton surnom$" || fail "the nickname dialog stayed"
sleep 3

# Sent normally first: the echo comes, the composer is emptied.
e2e_click mamie "$win" 400 $((H - 70))
e2e_type mamie "Bonjour"
e2e_key mamie Return
e2e_until 30 stored_is Bonjour 1 || fail "the first text did not arrive"
sleep 8  # the join's notices are gone

kill -STOP "$e2e_home_pid"
e2e_type mamie "$lost_text"
shot typed
e2e_key mamie Return
sleep 2
shot sent
typed=$(composer_ink typed) sent=$(composer_ink sent)
((typed > 40 && sent * 4 < typed)) || fail "the composer was not emptied by the send ($typed -> $sent dark pixels)"
e2e_say "sent while the server is frozen; the composer is empty"

kill -KILL "$e2e_home_pid"
wait "$e2e_home_pid" 2>/dev/null || true
e2e_home_pid=
welcomes=$(grep -c 'welcome device' "$E2E_OUT/server.log" || true)
e2e_home_start
back() { (($(grep -c 'welcome device' "$E2E_OUT/server.log") >= welcomes + 1)); }
e2e_until 60 back || fail "the PCs did not come back: $(tail -n 20 "$E2E_OUT/server.log")"
e2e_until 5 strip_shown returned || fail "no notice after reconnection"
returned=$(composer_ink returned)
((returned * 2 > typed)) || fail "the text is not back in the composer ($returned dark pixels, typed $typed)"
e2e_say "the text is back in the composer with a notice; screenshot $E2E_OUT/returned.png"
[[ -n ${E2E_DOCS:-} ]] && cp "$E2E_OUT/returned.png" "$E2E_ROOT/docs/unsent.png"

# Nothing went out meanwhile: Enter sends it, and it arrives once.
sleep 2
[[ $(stored "$lost_text") == 0 ]] || fail "the text reached the server before it was sent again"
e2e_click mamie "$win" 400 $((H - 70))
e2e_key mamie ctrl+End Return
e2e_until 30 stored_is "$lost_text" 1 || fail "the returned text was not sent by Enter"
sleep 2
[[ $(stored "$lost_text") == 1 ]] || fail "the text is stored more than once"
e2e_say "sent again by Enter, once"
