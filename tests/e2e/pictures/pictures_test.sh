#!/usr/bin/env bash
# Pictures between two members of a family, as they would share them:
# Papi (headless) sends a 6320 x 6320 progressive picture, half a megabyte
# that a whole decode would turn into hundreds, and writes a text as soon as
# it is in the conversation: Tonton's PC shows its thumbnail and the text;
# Mamie puts a picture on her clipboard and pastes it into the message box,
# and Tonton sees it as a thumbnail of exactly its colour; Mamie takes a
# screen snip with "Capture d'écran" (the frozen overlay, a drag over a
# window of known colour) and Tonton sees that region; Tonton clicks a
# thumbnail and the picture's cached file is handed to the program that opens
# pictures; Tonton copies a message's text with "Copier le texte" and the
# clipboard holds it as UTF-16 with CR LF.
#
# Screenshots and logs: build/e2e/pictures/ (or $E2E_OUT_DIR); with
# E2E_DOCS=1 the conversation and the snip overlay are also copied to docs/.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../harness.sh"

e2e_windows_build
CLIP=$WIN/tests/win32/pictures/e2e_clip.exe
[[ -f $CLIP ]] || e2e_fail "$CLIP is missing; build the whole Windows tree"

e2e_begin "${E2E_OUT_DIR:-$E2E_ROOT/build/e2e/pictures}"
# Papi sends what these files name when they appear (tests/e2e/peer).
export E2E_PEER_PICTURE=$E2E_OUT/papi.picture E2E_PEER_SAY=$E2E_OUT/papi.say
e2e_family mamie:Mamie tonton:Tonton

read -r W H < <(e2e_size mamie "${E2E_MAIN[mamie]}")
shot() { e2e_main_shot "$@"; }
fail() { e2e_fail_with_shots "$@"; }
# The transcript is right of the 206-wide sidebar and under the 46-high header.
TX=206 TY=46 TW=$((W - 206)) TH=$((H - 46 - 92))
# shows PC NAME #RRGGBB: the PC's transcript comes to show that colour.
shows() { e2e_until 30 e2e_transcript_shows "$1" "${E2E_MAIN[$1]}" "$E2E_OUT/$2.png" "$3"; }
wpath() { echo "Z:${1//\//\\}"; }

# near FILE X Y W H R G B: some pixel of the box within 6 of that colour on
# each channel (a JPEG's flat colour may come back a shade off).
near() {
  convert "$1" -crop "$4x$5+$2+$3" +repage -depth 8 txt:- | grep -o '^[0-9]*,[0-9]*: ([0-9]*,[0-9]*,[0-9]*' |
    awk -F'[(,]' -v r="$6" -v g="$7" -v b="$8" '
      function d(x, y) { return x > y ? x - y : y - x }
      d($3, r) <= 6 && d($4, g) <= 6 && d($5, b) <= 6 { found = 1 }
      END { exit !found }'
}
# newest_text PC NAME: the PC's newest message (its lowest white bubble)
# copied with "Copier le texte"; prints the clipboard's UTF-16 units.
newest_text() {
  local foot
  shot "$1" "$2"
  foot=$(convert "$E2E_OUT/$2.png" -crop "${TW}x${TH}+$TX+$TY" +repage txt:- | grep -i "#FFFFFF" |
    tail -n1 | sed -n 's/^[0-9]*,\([0-9]*\):.*/\1/p')
  [[ -n $foot ]] || return 1
  e2e_right_click "$1" "${E2E_MAIN[$1]}" $((TX + 40)) $((TY + foot - 10))
  e2e_key "$1" Down Return
  sleep 0.5
  e2e_wine "$1" "$CLIP" read | tr -d '\r' || true
}
units_of() { python3 -c 'import sys; print("units: " + " ".join("%04x" % ord(c) for c in sys.argv[1]))' "$1"; }

# ------------------------------------------------------------------ a picture that costs its viewers
echo hostile-jpeg >"$E2E_OUT/papi.picture"
e2e_peer_line papi '^image: Papi: ' 180 >/dev/null ||
  fail "the server did not take Papi's big picture: $(tail -n 5 "$E2E_OUT/server.log")"
# Written while Tonton's PC fetches and decodes the picture.
question="Tu vois la grande photo ?"
printf '%s' "$question" >"$E2E_OUT/papi.say"
bigshown() { shot tonton big && near "$E2E_OUT/big.png" $TX $TY $TW $TH 60 154 95; }
e2e_until 60 bigshown || fail "the big picture's thumbnail did not appear on Tonton's screen"
e2e_until 30 test ! -e "$E2E_OUT/papi.say" || fail "Papi's text was not sent"
text_arrived() { [[ $(newest_text tonton big-text) == "$(units_of "$question")" ]]; }
e2e_until 30 text_arrived || fail "Papi's text did not arrive on Tonton's screen"
[[ -n ${E2E_DOCS:-} ]] && cp "$E2E_OUT/big-text.png" "$E2E_ROOT/docs/big-picture.png"
e2e_say "a 6320 x 6320 progressive picture shown as a thumbnail, and the text sent meanwhile"

# ------------------------------------------------------------------ paste
e2e_paste_picture mamie "${E2E_MAIN[mamie]}" "$CLIP" 240 160 3366CC || fail "could not put a picture on Mamie's clipboard"
shows tonton pasted "#3366CC" || fail "the pasted picture did not appear on Tonton's screen"
e2e_say "pasted picture shown on the other PC"

# ------------------------------------------------------------------ snip
e2e_wine mamie "$CLIP" colour 900 300 200 150 CC3399 >"$E2E_OUT/colour.out" 2>&1 &
e2e_pids+=($!)
e2e_until 60 grep -q '^ready' "$E2E_OUT/colour.out" || fail "the colour window did not open"
sleep 1
e2e_click mamie "${E2E_MAIN[mamie]}" $((W - 366 + 60)) $((H - 12 - 17))
overlay=$(e2e_window mamie "^Capture$" 30) || fail "the snip overlay did not open"
sleep 1
# The selection at full brightness in its frame, over the darkened desktop.
e2e_drag_to mamie "$overlay" 860 250 1140 480
e2e_shot mamie "$overlay" "$E2E_OUT/snip-overlay.png"
e2e_drag_end mamie
e2e_gone mamie "^Capture$" 30 || fail "the overlay stayed after the drag"
shows tonton snipped "#CC3399" || fail "the snipped region did not appear on Tonton's screen"
e2e_say "snipped region shown on the other PC"

# ------------------------------------------------------------------ open a thumbnail
# The program that opens pictures, in Tonton's prefix, only notes the path.
for ext in .png .jpg; do
  e2e_wine tonton reg add "HKCR\\$ext" /ve /d vorlekpic /f >/dev/null 2>&1
done
e2e_wine tonton reg add 'HKCR\vorlekpic\shell\open\command' /ve \
  /d "\"$(wpath "$CLIP")\" record $(wpath "$E2E_OUT/opened.txt") \"%1\"" /f >/dev/null 2>&1 ||
  fail "could not register the picture opener"
read -r px py < <(e2e_find_colour "$E2E_OUT/pasted.png" $TX $TY $TW $TH "#3366CC") || fail "no pasted thumbnail"
e2e_click tonton "${E2E_MAIN[tonton]}" $((px + 20)) $((py + 20))
e2e_until 30 test -s "$E2E_OUT/opened.txt" || fail "clicking the thumbnail opened nothing"
opened=$(tr -d '\r' <"$E2E_OUT/opened.txt" | head -n1)
[[ $opened =~ \\Vorlek\\cache\\[^\\]+\.png$ ]] || fail "the opener got $opened, not a cached picture"
cached=$(ls "${e2e_prefix[tonton]}"/drive_c/users/*/AppData/Local/Vorlek/cache/*.png | head -n1)
[[ -n $cached ]] || fail "no picture in Tonton's cache folder"
e2e_say "thumbnail opened as $opened"

# ------------------------------------------------------------------ copy text
e2e_send mamie "${E2E_MAIN[mamie]}" "Regarde ça"
sleep 2
units=$(newest_text tonton conversation) || fail "no message bubble on Tonton's screen"
[[ -n ${E2E_DOCS:-} ]] && cp "$E2E_OUT/conversation.png" "$E2E_ROOT/docs/pictures.png" &&
  cp "$E2E_OUT/snip-overlay.png" "$E2E_ROOT/docs/snip.png"
[[ $units == "units: 0052 0065 0067 0061 0072 0064 0065 0020 00e7 0061" ]] ||
  fail "the clipboard holds '$units' after Copier le texte"
e2e_say "text copied; screenshots in $E2E_OUT"
