#!/usr/bin/env bash
# A family member's program over its life, as the person lives it:
#  1. the file downloaded into Downloads is started: it copies itself into
#     the application data folder, writes the Run value and goes on running
#     (the person joins with the code and a nickname);
#  2. the family's server publishes version 5 signed with its key: the running
#     version 4 fetches it, replaces the installed file and restarts from it
#     with "--after-update --tray"; the new one holds the single-instance
#     mutex, and ".old" is gone some 5 s later;
#  3. a version 6 whose file was altered after signing changes nothing on
#     disk, and version 5 keeps running;
#  4. "--uninstall" removes the Run value, the cache and the configuration,
#     ends the running program and, once it has ended, the folder.
#
# Logs: build/e2e/install/ (or $E2E_OUT_DIR).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../harness.sh"

e2e_windows_build
EXE5=$WIN/tests/win32/startup/vorlek_pinned5.exe
[[ -f $EXE5 ]] || e2e_fail "$EXE5 is missing although Vorlek.exe was built; build the whole Windows tree"

e2e_begin "${E2E_OUT_DIR:-$E2E_ROOT/build/e2e/install}"
e2e_home_init
e2e_home_start
export VORLEK_TEST_UPDATE_KEY=$E2E_UPDATE_KEY
e2e_pc bea

home=$(e2e_user_home bea) || e2e_fail "no user folder in ${e2e_prefix[bea]}"
app=$home/AppData/Local/Vorlek
installed=$app/Vorlek.exe
winInstalled="C:\\users\\$(basename "$home")\\AppData\\Local\\Vorlek\\Vorlek.exe"
runKey='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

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

# ------------------------------------------------------------ 2. update to 5
"$E2E_HOME_BIN" publish "$E2E_OUT/home" "$EXE5" 5 >"$E2E_OUT/publish5.txt" || e2e_fail "publish 5"
# The program asks at "welcome": a restart of the server makes it reconnect.
e2e_home_stop
e2e_home_start
e2e_until 60 grep -q "sends build 5" "$E2E_OUT/server.log" || e2e_fail "version 5 was not fetched: $(e2e_home_log | tail -n 5)"
e2e_until 60 grep -q "welcome device .*, version 5$" "$E2E_OUT/server.log" ||
  e2e_fail "version 5 did not connect: $(e2e_home_log | tail -n 8)"
e2e_until 30 bash -c "! kill -0 $downloaded 2>/dev/null" || e2e_fail "version 4 did not end"
cmp -s "$EXE5" "$installed" || e2e_fail "the installed file is not version 5"
e2e_lacks bea "^Vorlek" || e2e_fail "after the update the window shows; --tray keeps it hidden"
# A new start is the second instance: it brings the running one up and ends.
e2e_wine bea "$winInstalled" >>"$E2E_OUT/bea.log" 2>&1 || e2e_fail "the second start did not end with 0"
main=$(e2e_window bea "^Vorlek — Salon commun$" 30) || e2e_fail "the updated program did not show itself"
e2e_until 20 test ! -e "$installed.old" || e2e_fail "$installed.old is still there"
e2e_say "updated to 5: restarted in the tray, holds the mutex, .old removed"

# ------------------------------------------------------------ 3. altered 6
cp "$EXE5" "$E2E_OUT/six.exe"
"$E2E_HOME_BIN" publish "$E2E_OUT/home" "$E2E_OUT/six.exe" 6 >"$E2E_OUT/publish6.txt" || e2e_fail "publish 6"
# One byte changed after signing.
printf 'X' | dd of="$E2E_OUT/home/builds/6.bin" bs=1 seek=200 conv=notrunc status=none
before=$(grep -c "welcome device" "$E2E_OUT/server.log")
e2e_home_stop
e2e_home_start
e2e_until 60 grep -q "sends build 6" "$E2E_OUT/server.log" || e2e_fail "version 6 was not fetched: $(e2e_home_log | tail -n 5)"
sleep 5
cmp -s "$EXE5" "$installed" || e2e_fail "the altered build changed the installed file"
[[ ! -e $installed.new && ! -e $installed.old ]] || e2e_fail "the altered build left files: $(ls "$app")"
[[ $(grep -c "welcome device" "$E2E_OUT/server.log") == $((before + 1)) ]] || e2e_fail "the program restarted"
e2e_has bea "^Vorlek — Salon commun$" || e2e_fail "version 5 did not keep running"
e2e_say "altered version 6 refused; version 5 runs on"

# ------------------------------------------------------------ 4. uninstall
mkdir -p "$app/cache"
echo x >"$app/cache/picture.png"
e2e_wine bea "$winInstalled" --uninstall >>"$E2E_OUT/bea.log" 2>&1 || e2e_fail "--uninstall did not end with 0"
e2e_wine bea reg query "$runKey" /v Vorlek >/dev/null 2>&1 && e2e_fail "the Run value is still there"
[[ ! -e $app/config.json && ! -e $app/cache ]] || e2e_fail "config or cache left: $(ls "$app" 2>&1)"
e2e_gone bea "^Vorlek" 30 || e2e_fail "the running program did not end"
e2e_until 30 test ! -e "$app" || e2e_fail "the folder stayed: $(ls -la "$app")"
e2e_say "uninstalled: Run value, configuration, cache and folder gone"
