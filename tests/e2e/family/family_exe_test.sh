#!/usr/bin/env bash
# A new family, as its administrator makes it with the package's commands:
# `vorlek-home init`, then `vorlek-home client DIR --lan ADDR > Vorlek.exe`
# from the generic program (no compiler). Mamie downloads that Vorlek.exe and
# starts it with nothing else to point it at the family: no VORLEK_SERVER, no
# test pin, only what the stamp wrote. It installs itself, reaches the
# server, passes the pin check, asks for the invitation code, and Mamie
# joins; her first message reaches another member.
#
# Screenshots and logs: build/e2e/family/ (or $E2E_OUT_DIR).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../harness.sh"

e2e_windows_build
GENERIC=$WIN/client/win32/generic/Vorlek.exe
[[ -f $GENERIC ]] || e2e_fail "$GENERIC is missing although Vorlek.exe was built; build the whole Windows tree"

e2e_begin "${E2E_OUT_DIR:-$E2E_ROOT/build/e2e/family}"
e2e_home_init
"$E2E_HOME_BIN" client "$E2E_OUT/home" --lan "$E2E_ADDR" --download https://example.org/vorlek --from "$GENERIC" \
  >"$E2E_OUT/Vorlek.exe" 2>"$E2E_OUT/client.txt" || e2e_fail "vorlek-home client: $(cat "$E2E_OUT/client.txt")"
e2e_say "$(head -n 2 "$E2E_OUT/client.txt" | tail -n 1)"
e2e_home_start

e2e_pc mamie
unset VORLEK_SERVER VORLEK_TEST_PIN
e2e_wine mamie "$(e2e_download mamie "$E2E_OUT/Vorlek.exe")" >>"$E2E_OUT/mamie.log" 2>&1 &
e2e_pids+=($!)
e2e_join mamie "$E2E_INVITE" Mamie
main=$(e2e_window mamie "^Vorlek — Salon commun$" 60) || e2e_fail "not in the family room: $(e2e_home_log | tail -n 5)"
home=$(e2e_user_home mamie) || e2e_fail "no user folder"
cmp -s "$E2E_OUT/Vorlek.exe" "$home/AppData/Local/Vorlek/Vorlek.exe" || e2e_fail "the family's Vorlek.exe did not install itself"
e2e_say "joined with the stamped program; it installed itself"

code=$("$E2E_HOME_BIN" invite "$E2E_OUT/home") || e2e_fail "vorlek-home invite"
e2e_peer papi "$code" Papi 0 "Bonjour de Mamie"
e2e_peer_line papi '^welcome$' 60 >/dev/null || e2e_fail "Papi did not join: $(cat "$E2E_OUT/papi.out")"
e2e_send mamie "$main" "Bonjour de Mamie"
e2e_peer_line papi '^chat: Mamie: Bonjour de Mamie$' 30 >/dev/null ||
  e2e_fail "the message did not arrive: $(cat "$E2E_OUT/papi.out")"
sleep 1
e2e_shot mamie "$main" "$E2E_OUT/joined.png"
e2e_say "Mamie's message reached Papi; screenshot in $E2E_OUT/joined.png"
