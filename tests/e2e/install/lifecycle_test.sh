#!/usr/bin/env bash
# A family member's program over its life, as the person lives it, with the
# family's update key kept off the server (on the administrator's machine):
#  1. the file downloaded into Downloads is started: it copies itself into
#     the application data folder, writes the Run value and goes on running
#     (the person joins with the code and a nickname);
#  2. the administrator forgets to raise the version: the version-5 build is
#     refused as 6, then published as 6 all the same (--force). The running
#     version 4 fetches it once, installs it (5 is above 4) once the window
#     has been left alone, restarts showing the window as it was, and never
#     asks for 6 again: however often it reconnects, the server sends the
#     build once (no loop). E2E_NO_LOOP_SECONDS (default 15; 60 by hand)
#     is how long the server's log is watched for a second download;
#  3. version 7 is published while a draft is in the composer: no restart
#     while the draft is there; once it is sent and the window left alone,
#     the update happens and the window comes back shown;
#  4. a version 8 whose file was altered on the server after publishing
#     changes nothing on disk, and version 7 keeps running;
#  5. "--uninstall" removes the Run value, the cache and the configuration,
#     ends the running program and, once it has ended, the folder.
#
# Builds of other versions are the test build with its version marker
# rewritten (tests/support/stamp_version.pl). The test build waits
# VORLEK_TEST_UPDATE_IDLE_MS (4 s here) of the window left alone instead of
# 2 minutes. Logs: build/e2e/install/ (or $E2E_OUT_DIR).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../harness.sh"

e2e_windows_build
e2e_begin "${E2E_OUT_DIR:-$E2E_ROOT/build/e2e/install}"
stamp() { perl "$E2E_ROOT/tests/support/stamp_version.pl" "$EXE" "$E2E_OUT/v$1.exe" "$1" || e2e_fail "stamp $1"; }
for v in 5 7 8; do stamp $v; done
e2e_home_init
# The administrator takes the signing key home before the server ever runs.
mkdir -p "$E2E_OUT/admin"
mv "$E2E_OUT/home/update.key" "$E2E_OUT/admin/update.key"
KEY=$E2E_OUT/admin/update.key
e2e_home_start
export VORLEK_TEST_UPDATE_KEY=$E2E_UPDATE_KEY VORLEK_TEST_UPDATE_IDLE_MS=4000
e2e_pc bea

home=$(e2e_user_home bea) || e2e_fail "no user folder in ${e2e_prefix[bea]}"
app=$home/AppData/Local/Vorlek
installed=$app/Vorlek.exe
winInstalled="C:\\users\\$(basename "$home")\\AppData\\Local\\Vorlek\\Vorlek.exe"
runKey='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

welcomes() { grep -c "welcome device" "$E2E_OUT/server.log" || true; }
welcomes_above() { (($(welcomes) > $1)); }
downloads() { grep -c "sends build $1" "$E2E_OUT/server.log" || true; }
# publish VERSION FILE [ARGS...]: signed on the administrator's machine, published with the signature.
publish() {
  local v=$1 file=$2
  shift 2
  "$E2E_HOME_BIN" sign "$KEY" "$file" >/dev/null || e2e_fail "sign $file"
  "$E2E_HOME_BIN" publish "$E2E_OUT/home" "$file" "$v" --sig "$file.sig" "$@" >>"$E2E_OUT/publish.txt" 2>&1
}
# The program asks at "welcome": a restart of the server makes it reconnect.
reconnect() {
  e2e_home_stop
  e2e_home_start
}

# ------------------------------------------------------------ 1. install
e2e_start bea "$(e2e_download bea "$EXE")"
downloaded=${e2e_pids[-1]}
e2e_join bea "$E2E_INVITE" Bea
main=$(e2e_window bea "^Vorlek — Salon commun$" 60) || e2e_fail "not connected: $(e2e_home_log | tail -n 5)"

cmp -s "$EXE" "$installed" || e2e_fail "the program was not copied to $installed"
run=$(e2e_wine bea reg query "$runKey" /v Vorlek 2>/dev/null | tr -d '\r')
grep -qF "\"$winInstalled\" --tray" <<<"$run" || e2e_fail "Run value: $run"
kill -0 "$downloaded" 2>/dev/null || e2e_fail "the downloaded copy did not go on running"
e2e_shot bea "$main" "$E2E_OUT/installed.png"
e2e_say "installed into $winInstalled, Run value written, still running from Downloads"

# ------------------------------------------------------------ 2. version 5 published as 6
publish 6 "$E2E_OUT/v5.exe" && e2e_fail "publish took version 5 as 6"
grep -q "reports version 5, not 6" "$E2E_OUT/publish.txt" || e2e_fail "publish said: $(cat "$E2E_OUT/publish.txt")"
publish 6 "$E2E_OUT/v5.exe" --force || e2e_fail "publish --force: $(tail -n 3 "$E2E_OUT/publish.txt")"
reconnect
e2e_until 60 grep -q "sends build 6" "$E2E_OUT/server.log" || e2e_fail "6 was not fetched: $(e2e_home_log | tail -n 5)"
e2e_until 60 grep -q "welcome device .*, version 5$" "$E2E_OUT/server.log" ||
  e2e_fail "version 5 did not connect: $(e2e_home_log | tail -n 8)"
e2e_until 30 bash -c "! kill -0 $downloaded 2>/dev/null" || e2e_fail "version 4 did not end"
cmp -s "$E2E_OUT/v5.exe" "$installed" || e2e_fail "the installed file is not version 5"
main=$(e2e_window bea "^Vorlek — Salon commun$" 30) || e2e_fail "the window was shown: after the update it shows again"
# Every welcome is a chance to ask again; a loop would restart every ~3 s.
start=$SECONDS
before=$(welcomes)
reconnect
e2e_until 60 welcomes_above "$before" || e2e_fail "version 5 did not come back"
reconnect
e2e_until 60 welcomes_above "$((before + 1))" || e2e_fail "version 5 did not come back"
left=$((${E2E_NO_LOOP_SECONDS:-15} - (SECONDS - start)))
((left <= 0)) || sleep "$left"
[[ $(downloads 6) == 1 ]] || e2e_fail "build 6 was sent $(downloads 6) times: $(e2e_home_log | tail -n 12)"
[[ $(grep -c "version 5$" "$E2E_OUT/server.log") -ge 3 ]] || e2e_fail "version 5 did not reconnect"
e2e_say "version 5 published as 6: one download in $((SECONDS - start)) s and $(($(welcomes) - before + 1)) welcomes"
# A new start is the second instance: it brings the running one up and ends.
e2e_wine bea "$winInstalled" >>"$E2E_OUT/bea.log" 2>&1 || e2e_fail "the second start did not end with 0"
e2e_until 20 test ! -e "$installed.old" || e2e_fail "$installed.old is still there"

# ------------------------------------------------------------ 3. version 7 and a draft
read -r _ H < <(e2e_size bea "$main")
e2e_click bea "$main" 400 $((H - 70))
e2e_type bea "brouillon important"
publish 7 "$E2E_OUT/v7.exe" || e2e_fail "publish 7: $(tail -n 3 "$E2E_OUT/publish.txt")"
before=$(welcomes)
reconnect
e2e_until 60 grep -q "sends build 7" "$E2E_OUT/server.log" || e2e_fail "7 was not fetched: $(e2e_home_log | tail -n 5)"
e2e_until 30 test -e "$installed.new" || e2e_fail "version 7 is not waiting as $installed.new"
sleep 12  # three times the idle wait: a restart now would lose the draft
[[ $(welcomes) == $((before + 1)) ]] || e2e_fail "the program restarted with a draft in the composer"
cmp -s "$E2E_OUT/v5.exe" "$installed" || e2e_fail "the program file changed under the draft"
e2e_has bea "^Vorlek — Salon commun$" || e2e_fail "the window went away with the draft"
e2e_shot bea "$main" "$E2E_OUT/draft-kept.png"
sent=$SECONDS
e2e_key bea Return
e2e_until 90 grep -q "welcome device .*, version 7$" "$E2E_OUT/server.log" ||
  e2e_fail "version 7 did not come once the draft was sent: $(e2e_home_log | tail -n 8)"
((SECONDS - sent >= 4)) || e2e_fail "restarted $((SECONDS - sent)) s after the window was last used"
cmp -s "$E2E_OUT/v7.exe" "$installed" || e2e_fail "the installed file is not version 7"
main=$(e2e_window bea "^Vorlek — Salon commun$" 30) || e2e_fail "version 7 did not show the window"
e2e_shot bea "$main" "$E2E_OUT/updated-shown.png"
e2e_say "no restart while the draft was there; $((SECONDS - sent)) s after sending it, version 7 shows the window"

# ------------------------------------------------------------ 4. altered 8
publish 8 "$E2E_OUT/v8.exe" || e2e_fail "publish 8: $(tail -n 3 "$E2E_OUT/publish.txt")"
# One byte changed on the server after publishing.
printf 'X' | dd of="$E2E_OUT/home/builds/8.bin" bs=1 seek=200 conv=notrunc status=none
before=$(welcomes)
reconnect
e2e_until 60 grep -q "sends build 8" "$E2E_OUT/server.log" || e2e_fail "8 was not fetched: $(e2e_home_log | tail -n 5)"
sleep 8
cmp -s "$E2E_OUT/v7.exe" "$installed" || e2e_fail "the altered build changed the installed file"
[[ ! -e $installed.new ]] || e2e_fail "the altered build left files: $(ls "$app")"
[[ $(welcomes) == $((before + 1)) ]] || e2e_fail "the program restarted"
e2e_has bea "^Vorlek — Salon commun$" || e2e_fail "version 7 did not keep running"
e2e_say "altered version 8 refused; version 7 runs on"

# ------------------------------------------------------------ 5. uninstall
mkdir -p "$app/cache"
echo x >"$app/cache/picture.png"
e2e_wine bea "$winInstalled" --uninstall >>"$E2E_OUT/bea.log" 2>&1 || e2e_fail "--uninstall did not end with 0"
e2e_wine bea reg query "$runKey" /v Vorlek >/dev/null 2>&1 && e2e_fail "the Run value is still there"
[[ ! -e $app/config.json && ! -e $app/cache ]] || e2e_fail "config or cache left: $(ls "$app" 2>&1)"
e2e_gone bea "^Vorlek" 30 || e2e_fail "the running program did not end"
e2e_until 30 test ! -e "$app" || e2e_fail "the folder stayed: $(ls -la "$app")"
e2e_say "uninstalled: Run value, configuration, cache and folder gone"
