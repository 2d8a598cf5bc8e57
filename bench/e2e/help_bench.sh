#!/usr/bin/env bash
# Remote help measured end to end between two Vorlek.exe under Wine, each PC
# on its own 1280 x 1024 display, through the native vorlek-home on
# loopback. Mamie's screen has a window crossing it all the time
# (screen_load move); Léo watches it in his viewer.
#
# Printed, with the references measured in the same run on Mamie's display:
#   - the time from Mamie's click on "Besoin d'aide", through Léo's "Je
#     l'aide" and her "Accepter", to the first picture painted in Léo's
#     viewer, the script clicking as soon as each window appears (on a
#     screen at rest, before the moving window starts); the program's share,
#     without the script's own time between seeing a window and clicking it;
#     goal < 1 s;
#   - frames per second sustained while the window moves, against the
#     host's cap (one frame per 66 ms) and against the bound that a bare
#     copy of the screen puts on any capture here (screen_load blit);
#   - latency from the start of a frame's screen copy on Mamie's PC to the
#     end of the first paint that shows it on Léo's (the test build's frame
#     timing, wall-clock microseconds of the same machine), p50 and p99;
#     goal p99 < 100 ms;
#   - while Mamie has taken control back ("Reprendre la main") and Léo
#     moves his pointer over her screen in his viewer the whole time: the
#     time from each pointer move his viewer sends to the marker drawn at
#     that place on her screen (the test build's pointer timing), p50 and
#     p99, goal p99 < 100 ms; and the frames per second meanwhile against
#     those of the session without the marker, goal >= 0.95;
#   - Mamie's Vorlek.exe CPU per frame, and at rest (the window stopped,
#     screen unchanged) against the least a host must do at rest, run alone:
#     a bare copy with the pointer drawn in, a comparison and a 40 ms pause
#     (screen_load rest); goal < 2 % of a core.
#
# Settings: HELP_BENCH_SECONDS (measuring time while moving, default 20),
# HELP_BENCH_REST_SECONDS (at rest, default 15),
# E2E_OUT_DIR (default build/e2e/help_bench). Needs the native vorlek-home and
# e2e-peer and the Windows tree (Vorlek.exe, vorlek_pinned.exe,
# screen_load.exe); scripts/bench builds them.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
E2E_HOME_BIN=${E2E_HOME_BIN:-$ROOT/build/linux/server/vorlek-home}
E2E_PEER_BIN=${E2E_PEER_BIN:-$ROOT/build/linux/tests/e2e/peer/e2e-peer}
# Prefixes of their own: the PCs here do not blink their caret.
E2E_PREFIX_BASE=${E2E_PREFIX_BASE:-${VORLEK_CACHE:-$HOME/.cache/vorlek}/wine/bench}
source "$ROOT/tests/e2e/harness.sh"
source "$ROOT/tests/e2e/help/steps.sh"

e2e_windows_build
LOAD=$WIN/bench/screen_load.exe
[[ -f $LOAD ]] || e2e_fail "$LOAD is missing; build the screen_load target of the Windows tree"
[[ -x $E2E_PEER_BIN ]] || e2e_fail "no e2e-peer at $E2E_PEER_BIN"
SECS=${HELP_BENCH_SECONDS:-20}
REST=${HELP_BENCH_REST_SECONDS:-15}

e2e_begin "${E2E_OUT_DIR:-$ROOT/build/e2e/help_bench}"
trap 'e2e_say "failed at line $LINENO: $BASH_COMMAND"' ERR
HELP_TRACE_DIR=$E2E_OUT
# At rest the screen must not change at all, and a blinking caret would
# (Windows' "no blinking" setting, read when the program starts).
# No window manager runs on these displays. Wine hands captioned windows to
# one by default and, when such a window closes, waits 2 s for an answer
# that never comes: closing the request dialog took 2.05 s inside
# DestroyWindow, which Windows or a desktop with a window manager never
# costs. Wine draws the frames itself instead ("Managed" = N); the viewer's
# X window then holds its caption too, so sessions end from the banner.
help_prepare_pc() {
  e2e_wine "$1" reg add 'HKCU\Control Panel\Desktop' /v CursorBlinkRate /t REG_SZ /d -1 /f \
    >>"$E2E_OUT/$1.prefix.log" 2>&1 || e2e_fail "$1: the caret setting was refused"
  e2e_wine "$1" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
    >>"$E2E_OUT/$1.prefix.log" 2>&1 || e2e_fail "$1: the window manager setting was refused"
}
help_family

# ------------------------------------------------------------ measuring tools
TICK=$(getconf CLK_TCK)
now_us() { date +%s%6N; }
# CPU clock ticks (user + system) a process has used.
ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
# cpu_over SECONDS PID...: percent of one core each process used meanwhile.
cpu_over() {
  local secs=$1 p
  shift
  local -a a=()
  for p in "$@"; do a+=("$(ticks "$p")"); done
  local t0 t1
  t0=$(now_us)
  sleep "$secs"
  t1=$(now_us)
  local i=0
  for p in "$@"; do
    awk -v d=$(($(ticks "$p") - a[i])) -v tk="$TICK" -v us=$((t1 - t0)) 'BEGIN {printf "%.1f ", 100 * d / tk / (us / 1e6)}'
    i=$((i + 1))
  done
  echo
}
sent_between() { awk -v a="$1" -v b="$2" '$1 == "sent" && $3 >= a && $3 < b' "$E2E_OUT/mamie.trace" | wc -l; }

home=$(wine_pid mamie 'vorlek_pinned.exe') || e2e_fail "Mamie's Vorlek.exe is not found"
wserver=$(wine_pid mamie 'wineserver') || wserver=
xvfb=${e2e_xvfb[mamie]}

# The program with no session, for comparison with the session at rest.
sleep 3
read -r cpu_idle _ < <(cpu_over "$REST" "$home")

# ------------------------------------------- from "Besoin d'aide" to the picture
# Mamie clicks "Besoin d'aide", Léo "Je l'aide", Mamie "Accepter", each click
# made as soon as its window is seen; the clock stops at the end of the first
# paint of Léo's viewer (his frame timing). The script's share, from seeing a
# window to its click delivered, is taken out of the total; the rest is the
# program's: windows opening, messages through the server, the first frame
# copied, sent, decoded and painted.
# seen PC REGEX SECONDS: searches without pause; prints the window and when
# the search that found it began (each sighting is off by one search at most).
seen() {
  local end=$(($(now_us) + $3 * 1000000)) t id
  while :; do
    t=$(now_us)
    id=$(e2e_find "$1" "$2")
    [[ -n $id ]] && { echo "$id $t"; return 0; }
    ((t < end)) || return 1
  done
}
# click_now PC WINDOW X Y: the click, no pause after it; prints when it was delivered.
click_now() { e2e_x "$1" xdotool mousemove --window "$2" "$3" "$4" click 1 && now_us; }
# Mamie's "Arrêter" on the red banner (a caption-less window: its X window is
# its client area whatever Wine's window-manager setting).
stop_on_banner() {
  local banner bw bh
  banner=$(e2e_find mamie "^Vorlek$")
  [[ -n $banner ]] || e2e_fail "no banner on Mamie's screen"
  read -r bw bh < <(e2e_size mamie "$banner")
  e2e_click mamie "$banner" $((bw - 50)) $((bh / 2))
}
first_shown_after() { awk -v a="$1" '$1 == "shown" && $3 >= a {print $3; exit}' "$E2E_OUT/leo.trace"; }
shown_after() { [[ -n $(first_shown_after "$1") ]]; }

read -r W H < <(e2e_size mamie "$mainA")
t_start=$(click_now mamie "$mainA" $((W - 12 - 88 - 8 - 65)) $((H - 12 - 17)))
read -r _ t_seen < <(seen mamie "^Demander de l'aide$" 30) || e2e_fail "the request dialog did not open"
step1=$((t_seen - t_start))
# A key that comes before the new dialog has the keyboard is lost: it is
# pressed again while the dialog stays, and the last press counts as the click.
repeats=-1
for _ in 1 2 3 4 5 6 7 8 9 10; do
  e2e_x mamie xdotool key Return
  t_click=$(now_us) repeats=$((repeats + 1))
  e2e_until 1 e2e_lacks mamie "^Demander de l'aide$" && break
done
script_us=$((t_click - t_seen))
read -r card t_seen < <(seen leo "^Demande d'aide$" 30) || e2e_fail "no alert card on Léo's PC"
step2=$((t_seen - t_click))
read -r W H < <(e2e_size leo "$card")
t_click=$(click_now leo "$card" $((W - 18 - 60)) $((H - 18 - 16)))
script_us=$((script_us + t_click - t_seen))
read -r consent t_seen < <(seen mamie "^Autoriser Leo .$" 30) || e2e_fail "no consent card on Mamie's PC"
step3=$((t_seen - t_click))
read -r W H < <(e2e_size mamie "$consent")
t_click=$(click_now mamie "$consent" $((W - 18 - 60)) $((H - 18 - 16)))
script_us=$((script_us + t_click - t_seen))
e2e_until 30 shown_after "$t_click" || e2e_fail "no picture in Léo's viewer"
t_picture=$(first_shown_after "$t_click")
total_us=$((t_picture - t_start))
own_us=$((total_us - script_us))
# What one search costs here (the searches above ran in subshells).
t=$(now_us)
for _ in 1 2 3 4 5; do e2e_find leo "^Demande d'aide$" >/dev/null || true; done
search_ms=$(awk -v u="$(($(now_us) - t))" 'BEGIN {printf "%.0f", u / 5 / 1000}')
viewer=$(e2e_window leo "^Vorlek — écran de Mamie$" 30) || e2e_fail "the viewer did not open"
stop_on_banner
e2e_gone mamie "^Vorlek$" 15 || e2e_fail "the first session did not end"
e2e_gone leo "^Vorlek — écran de Mamie$" 15 || e2e_fail "the first viewer stayed"
sleep 2

# ------------------------------------------------------- the moving window
e2e_wine mamie "$LOAD" move >"$E2E_OUT/mover.out" 2>&1 &
e2e_pids+=($!)
e2e_until 60 grep -q '^ready' "$E2E_OUT/mover.out" || e2e_fail "the moving window did not start"
mover=$(wine_pid mamie 'screen_load.exe move') || e2e_fail "the moving window's process is not found"

# Reference: bare copies of this screen while the window moves, no session.
read -r blit_p50 blit_p90 < <(e2e_wine mamie "$LOAD" blit 40 | tr -d '\r' | sed -n 's/^blit_ms //p')
[[ -n $blit_p50 ]] || e2e_fail "screen_load blit printed nothing"

# ------------------------------------------------------------ the session
s1=$(now_us)
session 2
# Frames flowing: the first one shown on Léo's side.
e2e_until 60 shown_after "$s1" || e2e_fail "no frame was shown on Léo's PC"
sleep 3
m0=$(now_us)
read -r cpu_move cpu_move_x cpu_move_ws < <(cpu_over "$SECS" "$home" "$xvfb" ${wserver:+"$wserver"})
m1=$(now_us)
frames=$(sent_between "$m0" "$m1")

# Latency of every frame sent while measuring: to the first paint on Léo's
# side showing it or a later frame.
lat=$E2E_OUT/latency.txt
awk -v a="$m0" -v b="$m1" '
  FNR == NR { if ($1 == "shown" && $3 >= a) { sf[++n] = $2; st[n] = $3 } next }
  $1 == "sent" && $3 >= a && $3 < b { f[++k] = $2; t[k] = $3 }
  END {
    j = 1
    for (i = 1; i <= k; i++) {
      while (j <= n && sf[j] < f[i]) j++
      if (j <= n) printf "%.1f\n", (st[j] - t[i]) / 1000
    }
  }' "$E2E_OUT/leo.trace" "$E2E_OUT/mamie.trace" | sort -n >"$lat"
nlat=$(wc -l <"$lat")
((nlat > 0)) || e2e_fail "no frame sent while measuring was shown"
pct() { sed -n "$(((nlat * $1 + 99) / 100))p" "$lat"; }
lat_p50=$(pct 50) lat_p99=$(pct 99) lat_max=$(tail -n1 "$lat")
# Of which on Mamie's PC: from the start of the copy to the send.
took_p50=$(awk -v a="$m0" -v b="$m1" '$1 == "sent" && $3 >= a && $3 < b {print $4 / 1000}' "$E2E_OUT/mamie.trace" |
  sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}')

# ------------------------------------------------ pointing while Mamie has control
# Mamie takes control back; Léo sweeps his pointer over the middle of her
# screen in his viewer, one move every 20 ms, for as long as the frames are
# counted.
stop_file=$E2E_OUT/pointing
read -r bw bh < <(e2e_size mamie "$(e2e_find mamie "^Vorlek$")")
e2e_click mamie "$(e2e_find mamie "^Vorlek$")" $((bw - 260 + 75)) $((bh / 2)) # "Reprendre la main"
read -r VW VH < <(e2e_size leo "$viewer")
sweep() {
  local x0=$((VW * 15 / 100)) x1=$((VW * 85 / 100)) y0=$((VH * 30 / 100)) y1=$((VH * 85 / 100)) y x
  local -a moves
  touch "$stop_file"
  y=$y0
  while [[ -f $stop_file ]]; do
    moves=()
    for ((x = x0; x < x1; x += 9)); do moves+=(mousemove --window "$viewer" "$x" "$y" sleep 0.02); done
    e2e_x leo xdotool "${moves[@]}" 2>/dev/null || true
    y=$((y + 23))
    ((y < y1)) || y=$y0
  done
}
sweep &
sweeper=$!
e2e_pids+=($sweeper)
e2e_until 10 e2e_has mamie "^Vorlek — pointeur$" || e2e_fail "no marker on Mamie's screen"
sleep 2
p0=$(now_us)
sleep "$SECS"
p1=$(now_us)
rm -f "$stop_file"
wait "$sweeper" || true
pointed_frames=$(sent_between "$p0" "$p1")
# Each move Léo's viewer sent while measuring, to the first marker drawn at
# its place or at the place of a later move (the marker draws only the
# newest place when moves come faster than it is drawn).
mark=$E2E_OUT/marker-latency.txt
awk -v a="$p0" -v b="$p1" '
  FNR == NR { if ($1 == "moved") { k[++n] = $2; t[n] = $3 } next }
  $1 == "pointed" {
    # The newest move with this place sent before the marker was drawn.
    while (s < n && t[s + 1] <= $3) { s++; last[k[s]] = s }
    j = last[$2]
    for (; done < j; done++) if (t[done + 1] >= a && t[done + 1] < b) printf "%.1f\n", ($3 - t[done + 1]) / 1000
  }' "$E2E_OUT/leo.trace" "$E2E_OUT/mamie.trace" | sort -n >"$mark"
nmark=$(wc -l <"$mark")
((nmark > 0)) || e2e_fail "no pointer move was drawn on Mamie's screen"
mpct() { sed -n "$(((nmark * $1 + 99) / 100))p" "$mark"; }
mark_p50=$(mpct 50) mark_p99=$(mpct 99) mark_max=$(tail -n1 "$mark")
e2e_click mamie "$(e2e_find mamie "^Vorlek$")" $((bw - 260 + 75)) $((bh / 2)) # "Rendre la main"

# At rest: the window stops, the screen settles, nothing changes.
kill "$mover"
e2e_gone mamie "^Mobile$" 15 || e2e_fail "the moving window stayed"
sleep 3
r0=$(now_us)
read -r cpu_rest cpu_rest_x cpu_rest_ws < <(cpu_over "$REST" "$home" "$xvfb" ${wserver:+"$wserver"})
r1=$(now_us)
rest_frames=$(sent_between "$r0" "$r1")

# "Arrêter" ends the session; then the bare loop at rest, alone.
stop_on_banner
e2e_gone mamie "^Vorlek$" 15 || e2e_fail "the session did not end"
sleep 2
e2e_wine mamie "$LOAD" rest $((REST + 4)) >"$E2E_OUT/rest.out" 2>&1 &
e2e_pids+=($!)
e2e_until 30 wine_pid mamie 'screen_load.exe rest' >/dev/null || e2e_fail "screen_load rest did not start"
sleep 2
read -r ref_rest ref_rest_x ref_rest_ws < <(cpu_over "$REST" "$(wine_pid mamie 'screen_load.exe rest')" "$xvfb" ${wserver:+"$wserver"})
e2e_until 30 grep -q '^rest_loops' "$E2E_OUT/rest.out" || true

# ------------------------------------------------------------ the figures
awk -v secs="$(((m1 - m0) / 1000))" -v frames="$frames" -v bp50="$blit_p50" -v bp90="$blit_p90" \
  -v l50="$lat_p50" -v l99="$lat_p99" -v lmax="$lat_max" -v nlat="$nlat" -v took="$took_p50" \
  -v cm="$cpu_move" -v cmx="$cpu_move_x" -v cmw="${cpu_move_ws:-0}" \
  -v cr="$cpu_rest" -v crx="$cpu_rest_x" -v crw="${cpu_rest_ws:-0}" -v rf="$rest_frames" \
  -v rr="$ref_rest" -v rrx="$ref_rest_x" -v rrw="${ref_rest_ws:-0}" -v ci="$cpu_idle" \
  -v tt="$total_us" -v to="$own_us" -v ts="$script_us" -v sm="$search_ms" -v rp="$repeats" \
  -v s1="$step1" -v s2="$step2" -v s3="$step3" \
  -v psecs="$(((p1 - p0) / 1000))" -v pframes="$pointed_frames" -v m50="$mark_p50" -v m99="$mark_p99" \
  -v mmax="$mark_max" -v nmark="$nmark" '
  BEGIN {
    fps = frames / (secs / 1000)
    period = bp50 > 66 ? bp50 : 66
    bound = 1000 / period
    printf "help_bench: 1280x1024, a window crossing Mamie'"'"'s screen, %.1f s measured\n\n", secs / 1000
    printf "  from \"Besoin d'"'"'aide\" to the first picture in the viewer, three clicks made as the windows appear\n"
    printf "    the program'"'"'s share      %6.0f ms   (goal < 1000 ms; ratio goal / ours %.2f)\n", to / 1000, 1e6 / (to > 0 ? to : 1)
    printf "    total                    %6.0f ms, of which the script'"'"'s clicks %.0f ms\n", tt / 1000, ts / 1000
    printf "    step by step             %6.0f ms to the request dialog, %.0f ms to Leo'"'"'s card, %.0f ms to the consent card, %.0f ms to the picture\n", s1 / 1000, s2 / 1000, s3 / 1000, (to - s1 - s2 - s3) / 1000
    printf "    one window search        %6.0f ms   (each of the three sightings is late by at most this)\n", sm
    printf "    Return pressed again     %6d      times (a key before the dialog had the keyboard)\n\n", rp
    printf "  frames per second          %6.2f   (%d frames)\n", fps, frames
    printf "  cap of the host             15.15   (one frame per 66 ms)\n"
    printf "  bare copy of the screen    %6.1f ms median, %.1f ms p90 (screen_load blit)\n", bp50, bp90
    printf "  bound here                 %6.2f   frames per second, min(cap, 1 / bare copy)\n", bound
    printf "  ratio to the bound         %6.3f   (goal: at the cap of about 15 where the copy allows it)\n\n", fps / bound
    printf "  capture-to-paint latency   p50 %.1f ms, p99 %.1f ms, max %.1f ms over %d frames (goal p99 < 100 ms)\n", l50, l99, lmax, nlat
    printf "    of which on Mamie'"'"'s PC   %6.1f ms p50, copy, comparison and encoding to the send\n\n", took
    pfps = pframes / (psecs / 1000)
    mark_ok = (m99 < 100) ? "met" : "NOT met"
    ratio = pfps / fps
    rate_ok = (ratio >= 0.95) ? "met" : "NOT met"
    printf "  Mamie in control, Léo pointing (a move every 20 ms), %.1f s\n", psecs / 1000
    printf "    move to marker drawn     p50 %.1f ms, p99 %.1f ms, max %.1f ms over %d moves sent: %s (goal p99 < 100 ms)\n", m50, m99, mmax, nmark, mark_ok
    printf "    frames per second        %6.2f   (%d frames)\n", pfps, pframes
    printf "    ratio to without marker  %6.3f   %s (goal >= 0.95)\n\n", ratio, rate_ok
    cpf = frames > 0 ? cm / 100 * (secs / 1000) / frames * 1000 : 0
    printf "  Vorlek.exe CPU moving      %6.1f %% of a core; %.1f ms per frame\n", cm, cpf
    printf "    Xvfb, wineserver         %6.1f %%, %.1f %%\n", cmx, cmw
    printf "  Vorlek.exe CPU at rest     %6.1f %% of a core (%d frames sent) (goal < 2 %%)\n", cr, rf
    printf "    Xvfb, wineserver         %6.1f %%, %.1f %%\n", crx, crw
    printf "    the program, no session  %6.1f %%\n", ci
    printf "  bare copy with pointer + compare + 40 ms pause, alone\n"
    printf "                             %6.1f %% of a core; Xvfb %.1f %%, wineserver %.1f %%\n", rr, rrx, rrw
    printf "  ratio at rest (bare / ours, process and X server together)\n"
    printf "                             %6.3f\n", (rr + rrx) / (cr + crx > 0 ? cr + crx : 1)
  }'
