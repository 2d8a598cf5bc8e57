#!/usr/bin/env bash
# Two members of a family reading and moving between their conversations:
# Mamie's message shows in Tonton's transcript with her name in her colour
# and in her own as a green bubble on the right; Tonton opens a two-person
# room with Mamie from the sidebar and writes there, and Mamie sees the
# room's unread badge until she opens it; Mamie creates a group with the pick
# dialog, renames it and leaves it through the "Gérer" menu.
#
# Screenshots and logs: build/e2e/chat/ (or $E2E_OUT_DIR); with
# E2E_DOCS=1 the conversation's screenshot is also copied to docs/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../harness.sh"

e2e_windows_build

e2e_begin "${E2E_OUT_DIR:-$E2E_ROOT/build/e2e/chat}"
e2e_family mamie:Mamie tonton:Tonton

# ------------------------------------------------------------------ checks
read -r W H < <(e2e_size mamie "${E2E_MAIN[mamie]}")
shot() { e2e_main_shot "$@"; }
fail() { e2e_fail_with_shots "$@"; }
# has FILE X Y W H #RRGGBB: some pixel of the box has exactly that colour.
has() { convert "$1" -crop "$4x$5+$2+$3" +repage txt:- | grep -ci "$6" >/dev/null; }
# The name colour of a PC's user: FNV-1a of the device id, modulo 8.
nick_colour() {
  local cfg
  cfg=$(ls "${e2e_prefix[$1]}"/drive_c/users/*/AppData/Local/Vorlek/config.json)
  python3 - "$cfg" <<'PY'
import json, sys
i = json.load(open(sys.argv[1]))["id"].encode()
h = 0x811C9DC5
for b in i:
    h = ((h ^ b) * 16777619) & 0xFFFFFFFF
print(["#B54A2A", "#2B7A6B", "#6A4CA8", "#2F6DA8", "#A83F7A", "#7A6A1F", "#3F7D3A", "#9A3B3B"][h % 8])
PY
}
# say PC TEXT: typed into the composer, sent with Enter, seen by the server.
say() {
  e2e_send "$1" "${E2E_MAIN[$1]}" "$2"
  e2e_peer_line papi "^chat: .*: $2\$" 30 >/dev/null 2>&1 || e2e_until 30 grep -qF "$2" "$E2E_OUT/server.log" || true
  sleep 1.5
}
# The transcript is right of the 206-wide sidebar and under the 46-high header.
TX=206 TY=46 TW=$((W - 206)) TH=$((H - 46 - 92))

say mamie "Bonjour Tonton"
say tonton "Bonjour Mamie, tout va bien ?"
shot mamie common
has "$E2E_OUT/common.png" $((TX + TW / 2)) $TY $((TW / 2)) $TH "#D8E9D3" || fail "Mamie's own bubble is not on the right"
has "$E2E_OUT/common.png" $((TX + 16)) $TY 200 $TH "$(nick_colour tonton)" ||
  fail "Tonton's name is not drawn in his colour $(nick_colour tonton) on Mamie's screen"
shot tonton common-tonton
has "$E2E_OUT/common-tonton.png" $((TX + 16)) $TY 200 $TH "$(nick_colour mamie)" ||
  fail "Mamie's name is not drawn in her colour on Tonton's screen"
has "$E2E_OUT/common-tonton.png" $((TX + 16)) $TY 200 $TH "#FFFFFF" || fail "no white bubble for Mamie's message"
e2e_say "messages shown with names and colours"

# A help request from Tonton: its card in the common room.
e2e_click tonton "${E2E_MAIN[tonton]}" $((W - 12 - 88 - 8 - 65)) $((H - 12 - 17))
e2e_window tonton "^Demander de l'aide$" 30 >/dev/null || fail "the help request dialog did not open"
e2e_type tonton "L'imprimante ne marche plus"
e2e_key tonton Return
e2e_gone tonton "^Demander de l'aide$" || fail "the help request dialog stayed"
sleep 2

# Tonton opens a two-person room with Mamie from the sidebar (PERSONNES,
# listed by nickname: Mamie first, at 141) and writes there.
e2e_click tonton "${E2E_MAIN[tonton]}" 100 154
e2e_window tonton "^Vorlek — Mamie$" 30 >/dev/null || fail "the two-person room did not open on Tonton's PC"
say tonton "Tu as un moment ?"
shot mamie badge
# The room's row under the common room, with a badge "1" (a pill 18 wide at 176).
has "$E2E_OUT/badge.png" 176 112 18 20 "#C95A34" || fail "no unread badge on Mamie's two-person room"
[[ -n ${E2E_DOCS:-} ]] && cp "$E2E_OUT/badge.png" "$E2E_ROOT/docs/conversation.png"
e2e_click mamie "${E2E_MAIN[mamie]}" 100 121
e2e_window mamie "^Vorlek — Tonton$" 30 >/dev/null || fail "Mamie did not switch to the two-person room"
sleep 1
shot mamie dm
has "$E2E_OUT/dm.png" 176 112 18 20 "#C95A34" && fail "the badge stayed once the room was opened"
e2e_say "two-person room opened from the sidebar; badge shown until read"

# A group: created with the pick dialog, renamed and left with "Gérer".
e2e_click mamie "${E2E_MAIN[mamie]}" 170 70
e2e_window mamie "^Nouveau groupe$" 30 >/dev/null || fail "the new group dialog did not open"
e2e_type mamie "Cuisine"
e2e_key mamie Tab space Tab space Return
e2e_window mamie "^Vorlek — Cuisine$" 30 >/dev/null || fail "the group was not created and opened"
shot mamie group
manage() {
  e2e_click mamie "${E2E_MAIN[mamie]}" $((W - 14 - 38)) 23
  sleep 1
  e2e_key mamie "$@"
}
manage Down Down Return
e2e_window mamie "^Renommer le groupe$" 30 >/dev/null || fail "the rename dialog did not open"
e2e_key mamie End
e2e_type mamie " familiale"
e2e_key mamie Return
e2e_window mamie "^Vorlek — Cuisine familiale$" 30 >/dev/null || fail "the group was not renamed"
manage Down Down Down Return
card=$(e2e_window mamie "^Quitter « Cuisine familiale » \?$" 30) || fail "the leave confirmation did not open"
read -r CW CH < <(e2e_size mamie "$card")
e2e_click mamie "$card" $((CW - 18 - 60)) $((CH - 18 - 16))
e2e_window mamie "^Vorlek — Salon commun$" 30 >/dev/null || fail "leaving the group did not bring back the family room"
shot mamie left
e2e_say "group created, renamed and left; screenshots in $E2E_OUT"
