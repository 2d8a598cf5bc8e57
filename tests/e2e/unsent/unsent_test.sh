#!/usr/bin/env bash
# Nothing typed is lost: a text typed in Vorlek.exe while vorlek-home is
# frozen (SIGSTOP, as a home server PC that sleeps: the kernel still takes
# the bytes) leaves the composer for the transcript as Mamie's own bubble
# drawn as waiting, dimmed with a small clock, saying "pas encore arrivé"
# after 10 s. Vorlek.exe is then killed and started again: the bubble is
# there again, waiting. Once the server resumes, the text is stored exactly
# once (the server answers a post sent again with the entry it made) and
# the bubble turns into the ordinary one.
#
# Screenshots and logs: build/e2e/unsent/ (or $E2E_OUT_DIR); with E2E_DOCS=1
# the waiting bubble goes to docs/waiting.png.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../harness.sh"

e2e_windows_build
e2e_begin "${E2E_OUT_DIR:-$E2E_ROOT/build/e2e/unsent}"
# A frozen server would not end on the harness's SIGTERM.
trap 'kill -CONT "$e2e_home_pid" 2>/dev/null || true; e2e_end' EXIT
e2e_home_init
e2e_home_start
# A headless administrator makes Mamie's code.
lost_text="Je passe vers midi"
e2e_peer papi "$E2E_INVITE" Papi 1
e2e_until 60 grep -q '^invite: ' "$E2E_OUT/papi.out" || e2e_fail "no invitation code: $(cat "$E2E_OUT/papi.out")"
code=$(sed -n 's/^invite: //p' "$E2E_OUT/papi.out" | head -n1)

e2e_start_and_join mamie "$EXE" "$code" Mamie
win=$E2E_WIN
read -r W H < <(e2e_size mamie "$win")
shot() { e2e_shot mamie "$win" "$E2E_OUT/$1.png"; }
fail() {
  [[ -z $win ]] || shot failed || true  # import without a window would wait for a click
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
# count_colour FILE #RRGGBB: pixels of that colour in the transcript, right
# of the sidebar, under the header (under the status strip too with
# top=80), above the composer.
count_colour() {
  local y=${top:-46} x=206
  local w=$((W - 206)) h=$((H - y - 92))
  convert "$1" -crop "${w}x${h}+${x}+${y}" +repage -fill black +opaque "$2" -fill white -opaque "$2" \
    -colorspace Gray -format '%[fx:int(mean*w*h+0.5)]' info:
}
# Mamie's green (#D8E9D3), the dimmed colour (#858076: a waiting text, its
# clock, times) and ink (#262624: an ordinary text) in a screenshot.
green() { count_colour "$E2E_OUT/$1.png" "#D8E9D3"; }
dim() { count_colour "$E2E_OUT/$1.png" "#858076"; }
ink() { count_colour "$E2E_OUT/$1.png" "#262624"; }
# A new waiting bubble since screenshot $2: more green, and more dimmed
# pixels (its text and clock) but no more ink.
waiting_since() {
  shot "$1"
  (($(green "$1") > $(green "$2") + 300 && $(dim "$1") > $(dim "$2") + 20 && $(ink "$1") <= $(ink "$2") + 5))
}
waiting_dir() { echo "$(e2e_user_home mamie)/AppData/Local/Vorlek/waiting"; }
kept_items() { find "$(waiting_dir)" -name '*.json' 2>/dev/null | wc -l; }

# The nickname is confirmed by the server ("nick_ok") a moment after the room
# shows; a send before it would ask for the nickname again.
sleep 3
e2e_send mamie "$win" "Bonjour"
e2e_until 30 stored_is Bonjour 1 || fail "the first text did not arrive"
sleep 8  # the join's notices are gone

kill -STOP "$e2e_home_pid"
e2e_click mamie "$win" 400 $((H - 70))
e2e_type mamie "$lost_text"
shot typed
e2e_key mamie Return
e2e_until 10 waiting_since sent typed || fail "no waiting bubble after Enter"
typed=$(composer_ink typed) sent=$(composer_ink sent)
((typed > 40 && sent * 4 < typed)) || fail "the composer was not emptied by the send ($typed -> $sent dark pixels)"
(($(kept_items) == 1)) || fail "the waiting text is not kept on the disk ($(ls "$(waiting_dir)" 2>&1))"
grep -q "$lost_text" "$(waiting_dir)"/*.json || fail "the kept item lacks the text"
e2e_say "sent while the server is frozen: the bubble waits, the text is on the disk"
# After 10 s the bubble says so.
sleep 11
shot late
[[ -n ${E2E_DOCS:-} ]] && cp "$E2E_OUT/late.png" "$E2E_ROOT/docs/waiting.png"

# The PC is switched off (every process of the prefix ends at once).
WINEPREFIX=${e2e_prefix[mamie]} wineserver -k >/dev/null 2>&1 || true
e2e_gone mamie '^Vorlek' 30 || fail "Vorlek.exe did not end"
(($(kept_items) == 1)) || fail "the waiting text did not outlive the program"
e2e_start mamie "$EXE" --no-install
# Before a welcome the title is the program's name alone.
win=$(e2e_window mamie '^Vorlek' 120) || fail "Vorlek.exe did not start again"
# Before any welcome the transcript holds nothing else.
convert -size "${W}x${H}" xc:'#F7F2E8' "$E2E_OUT/empty.png"
# Offline until the first welcome: the status strip pushes the header down.
top=80 e2e_until 20 waiting_since restarted empty || fail "the waiting bubble is not shown after the restart"
[[ $(stored "$lost_text") == 0 ]] || fail "stored while the server was frozen"
e2e_say "started again while the server is frozen: the text waits, shown; screenshot $E2E_OUT/restarted.png"

welcomes=$(grep -c 'welcome device' "$E2E_OUT/server.log" || true)
kill -CONT "$e2e_home_pid"
back() { (($(grep -c 'welcome device' "$E2E_OUT/server.log") >= welcomes + 1)); }
e2e_until 90 back || fail "the PC did not come back: $(tail -n 20 "$E2E_OUT/server.log")"
e2e_until 30 stored_is "$lost_text" 1 || fail "the text was not stored after the server resumed"
e2e_until 20 bash -c "[[ \$(find '$(waiting_dir)' -name '*.json' | wc -l) == 0 ]]" ||
  fail "the item is still kept after its entry came back"
sleep 5
[[ $(stored "$lost_text") == 1 ]] || fail "the text is stored $(stored "$lost_text") times"
# The same text now in ink, no clock or "pas encore arrivé" beside it.
turned() { shot arrived && (($(ink arrived) > $(ink late) + 30 && $(dim arrived) < $(dim late))); }
e2e_until 10 turned || fail "the bubble did not turn into the ordinary one (ink $(ink late) -> $(ink arrived)," \
  "dimmed $(dim late) -> $(dim arrived))"
# Nothing more than the empty composer's hint.
(($(composer_ink arrived) <= $(composer_ink sent) + 5)) || fail "something came back into the composer"
e2e_say "stored once after the server resumed, without pressing anything; screenshot $E2E_OUT/arrived.png"
