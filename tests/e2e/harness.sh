# shellcheck shell=bash
# Acting as the people of a family, for the end-to-end tests and scripts/run.
# Source it; every function starts with e2e_. One home server (vorlek-home)
# and any number of PCs, each a Wine prefix (its own registry, application
# data and named objects) on its own Xvfb display running one Vorlek.exe.
# Windows are found by title, clicked and typed into with xdotool, and saved
# as PNG with import.
#
# Settings (environment, all optional):
#   E2E_PREFIX_BASE  prefixes are $E2E_PREFIX_BASE-<pc>; kept between runs
#                    (default ${VORLEK_CACHE:-~/.cache/vorlek}/wine/e2e)
#   E2E_DISPLAYS     display numbers for the PCs, in order of creation
#                    (default: each Xvfb picks a free one)
#   E2E_SHARED_DISPLAY  an X display (":0") that every PC uses as it is, no
#                    Xvfb started: the person's own screen, for scripts/run
#   E2E_HOME_BIN     vorlek-home (default build/linux/server/vorlek-home)

E2E_ROOT=${E2E_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
E2E_PREFIX_BASE=${E2E_PREFIX_BASE:-${VORLEK_CACHE:-$HOME/.cache/vorlek}/wine/e2e}
E2E_HOME_BIN=${E2E_HOME_BIN:-$E2E_ROOT/build/linux/server/vorlek-home}
read -r -a e2e_free_displays <<<"${E2E_DISPLAYS:-}"

declare -A e2e_display e2e_prefix e2e_xvfb
e2e_pcs=()
e2e_pids=()
e2e_home_pid=
E2E_OUT=

e2e_say() { echo "e2e: $*" >&2; }
e2e_fail() {
  e2e_say "FAILED: $*"
  exit 1
}

# e2e_begin DIR: logs, screenshots and the server's data go to DIR (made
# empty); everything started is stopped when the shell exits.
e2e_begin() {
  E2E_OUT=$1
  rm -rf "$E2E_OUT"
  mkdir -p "$E2E_OUT"
  trap e2e_end EXIT
}

e2e_end() {
  local pc pid
  for pc in "${e2e_pcs[@]}"; do
    WINEPREFIX=${e2e_prefix[$pc]} wineserver -k >/dev/null 2>&1 || true
  done
  for pid in "${e2e_pids[@]}" $e2e_home_pid; do kill "$pid" 2>/dev/null || true; done
  for pc in "${e2e_pcs[@]}"; do [[ -z ${e2e_xvfb[$pc]:-} ]] || kill "${e2e_xvfb[$pc]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

# Polls a command until it succeeds; false after SECONDS.
e2e_until() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  while ((SECONDS < end)); do
    "$@" && return 0
    sleep 0.3
  done
  "$@"
}

# e2e_windows_build: WIN (the Windows build tree, $E2E_WIN_BUILD or
# build/windows) and EXE (the program with the pin taken from the environment,
# a test build); skips the test (code 77) while that tree has no Vorlek.exe.
e2e_windows_build() {
  WIN=${E2E_WIN_BUILD:-$E2E_ROOT/build/windows}
  if [[ ! -f $WIN/client/win32/Vorlek.exe ]]; then
    echo "SKIP: $WIN/client/win32/Vorlek.exe is absent; build the Windows tree first" \
      "(cmake --preset windows && cmake --build build/windows)"
    exit 77
  fi
  EXE=$WIN/tests/win32/startup/vorlek_pinned.exe
  [[ -f $EXE ]] || e2e_fail "$EXE is missing although Vorlek.exe was built; build the whole Windows tree"
}

# ------------------------------------------------------------------ server

e2e_free_port() {
  local p
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return 0; }
  done
  return 1
}

# e2e_home_init: a new family's server in $E2E_OUT/home. Sets E2E_PIN,
# E2E_UPDATE_KEY, E2E_INVITE (the administrator's code) and E2E_ADDR (a free
# loopback port; nothing listens until e2e_home_start).
e2e_home_init() {
  [[ -x $E2E_HOME_BIN ]] || e2e_fail "no vorlek-home at $E2E_HOME_BIN"
  "$E2E_HOME_BIN" init "$E2E_OUT/home" >"$E2E_OUT/init.txt" || e2e_fail "vorlek-home init"
  E2E_PIN=$(sed -n 's/^pin: *\([0-9a-f]\{64\}\)$/\1/p' "$E2E_OUT/init.txt")
  E2E_UPDATE_KEY=$(sed -n 's/^update-key: *\([0-9a-f]\{64\}\)$/\1/p' "$E2E_OUT/init.txt")
  E2E_INVITE=$(sed -n 's/^invite: *\([A-Za-z0-9]*\)$/\1/p' "$E2E_OUT/init.txt")
  [[ -n $E2E_PIN && -n $E2E_INVITE ]] || e2e_fail "unexpected output of init: $(cat "$E2E_OUT/init.txt")"
  E2E_ADDR=127.0.0.1:$(e2e_free_port) || e2e_fail "no free port"
}

e2e_home_start() {
  "$E2E_HOME_BIN" serve "$E2E_OUT/home" --listen "$E2E_ADDR" 2>>"$E2E_OUT/server.log" &
  e2e_home_pid=$!
  e2e_until 20 e2e_home_listening || e2e_fail "vorlek-home does not listen on $E2E_ADDR: $(tail -n 20 "$E2E_OUT/server.log")"
}

e2e_home_listening() { (exec 3<>"/dev/tcp/${E2E_ADDR%:*}/${E2E_ADDR#*:}") 2>/dev/null; }

e2e_home_stop() {
  [[ -n $e2e_home_pid ]] || return 0
  kill "$e2e_home_pid" 2>/dev/null
  wait "$e2e_home_pid" 2>/dev/null || true
  e2e_home_pid=
}

e2e_home_log() { cat "$E2E_OUT/server.log" 2>/dev/null; }

# e2e_peer NAME ARGS...: the headless member (tests/e2e/peer.cpp) in the
# background; its output goes to $E2E_OUT/NAME.out.
e2e_peer() {
  local name=$1
  shift
  "$E2E_PEER_BIN" "$E2E_ADDR" "$E2E_PIN" "$@" >"$E2E_OUT/$name.out" 2>&1 &
  e2e_pids+=($!)
}

# e2e_peer_line NAME REGEX [SECONDS]: waits for a line of the peer's output
# and prints it.
e2e_peer_line() {
  local f=$E2E_OUT/$1.out
  e2e_until "${3:-60}" grep -q -E "$2" "$f" || return 1
  grep -m1 -E "$2" "$f"
}

# e2e_invitations N [FAREWELL]: the administrator Papi, headless, makes N
# invitation codes and stays until the end (saying FAREWELL then, when
# given); the codes are in E2E_CODES.
e2e_invitations() {
  e2e_peer papi "$E2E_INVITE" Papi "$@"
  local want=$1
  enough_codes() { (($(grep -c '^invite: ' "$E2E_OUT/papi.out" 2>/dev/null) >= want)); }
  e2e_until 60 enough_codes || e2e_fail "no invitation codes: $(cat "$E2E_OUT/papi.out")"
  mapfile -t E2E_CODES < <(sed -n 's/^invite: //p' "$E2E_OUT/papi.out")
}

# ------------------------------------------------------------------ PCs

e2e_start_xvfb() {
  local pc=$1 n
  if [[ -n ${E2E_SHARED_DISPLAY:-} ]]; then
    e2e_display[$pc]=$E2E_SHARED_DISPLAY
    return 0
  fi
  if ((${#e2e_free_displays[@]} > 0)); then
    n=${e2e_free_displays[0]}
    e2e_free_displays=("${e2e_free_displays[@]:1}")
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    e2e_xvfb[$pc]=$!
    e2e_until 20 test -S "/tmp/.X11-unix/X$n" || e2e_fail "Xvfb :$n did not start"
  else
    local dfile
    dfile=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dfile" >/dev/null 2>&1 &
    e2e_xvfb[$pc]=$!
    e2e_until 20 test -s "$dfile" || e2e_fail "Xvfb did not start"
    n=$(tr -dc '0-9' <"$dfile")
    rm -f "$dfile"
  fi
  e2e_display[$pc]=:$n
}

# Runs a Windows program on a PC (the prefix is made on first use).
e2e_wine() {
  local pc=$1
  shift
  DISPLAY=${e2e_display[$pc]} VORLEK_WINEPREFIX=${e2e_prefix[$pc]} "$E2E_ROOT/scripts/wine-run" "$@"
}

# e2e_pc NAME: a PC with its display and prefix, without the program. Its
# Vorlek folder in the application data is emptied (a new device), and
# "Segoe UI" is drawn with Open Sans, as close to Windows' face as Linux has.
e2e_pc() {
  local pc=$1
  e2e_pcs+=("$pc")
  e2e_prefix[$pc]=$E2E_PREFIX_BASE-$pc
  e2e_start_xvfb "$pc"
  # Tried twice: a first Wine start on a loaded machine has failed once
  # without a word.
  local try
  : >"$E2E_OUT/$pc.prefix.log"
  for try in 1 2; do
    e2e_wine "$pc" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Segoe UI" /t REG_SZ /d "Open Sans" /f \
      >>"$E2E_OUT/$pc.prefix.log" 2>&1 && break
    ((try < 2)) || e2e_fail "Wine prefix of $pc: $(tail -n 20 "$E2E_OUT/$pc.prefix.log")"
    sleep 2
  done
  rm -rf "${e2e_prefix[$pc]}"/drive_c/users/*/AppData/Local/Vorlek
}

# e2e_user_home NAME: the Linux path of the prefix's user folder
# (drive_c/users/<user>, which holds AppData\Local).
e2e_user_home() {
  local d home=
  for d in "${e2e_prefix[$1]}"/drive_c/users/*; do
    [[ $(basename "$d") != Public && -d $d/AppData/Local ]] && home=$d
  done
  [[ -n $home ]] || return 1
  echo "$home"
}

# e2e_download NAME EXE: puts EXE into the user's Downloads as Vorlek.exe, as
# a browser would, and prints its Windows path. Wine links Downloads to the
# Linux user's home, the same folder for every prefix: a PC gets a folder of
# its own, or the next PC's copy would overwrite the file a running program
# is mapped from.
e2e_download() {
  local home
  home=$(e2e_user_home "$1") || e2e_fail "no user folder in ${e2e_prefix[$1]}"
  [[ ! -L $home/Downloads ]] || rm "$home/Downloads"
  mkdir -p "$home/Downloads"
  cp "$2" "$home/Downloads/Vorlek.exe"
  echo "C:\\users\\$(basename "$home")\\Downloads\\Vorlek.exe"
}

# e2e_start NAME EXE [ARGS...]: starts the program on the PC, pointed at the
# family's server (VORLEK_SERVER) with its pin for the test build.
e2e_start() {
  local pc=$1 exe=$2
  shift 2
  VORLEK_SERVER=$E2E_ADDR VORLEK_TEST_PIN=$E2E_PIN e2e_wine "$pc" "$exe" "$@" >>"$E2E_OUT/$pc.log" 2>&1 &
  e2e_pids+=($!)
}

e2e_x() {
  local pc=$1
  shift
  DISPLAY=${e2e_display[$pc]} "$@"
}

# e2e_window NAME REGEX [SECONDS]: the id of the first visible window whose
# title matches.
e2e_find() { e2e_x "$1" xdotool search --onlyvisible --name "$2" 2>/dev/null | head -n1; }
e2e_has() { [[ -n $(e2e_find "$1" "$2") ]]; }
e2e_lacks() { [[ -z $(e2e_find "$1" "$2") ]]; }
e2e_window() {
  e2e_until "${3:-60}" e2e_has "$1" "$2" || return 1
  e2e_find "$1" "$2"
}
# e2e_gone NAME REGEX [SECONDS]: no visible window has that title any more.
e2e_gone() { e2e_until "${3:-30}" e2e_lacks "$1" "$2"; }

# Window coordinates are those of the client area (no window manager: the X
# window is the client area).
e2e_click() { e2e_x "$1" xdotool mousemove --window "$2" "$3" "$4" click 1 && sleep 0.3; }
# Typed slowly: the first accented letter of a fast run can be lost.
e2e_type() { e2e_x "$1" xdotool type --delay 120 "$2"; }
e2e_key() {
  local pc=$1
  shift
  e2e_x "$pc" xdotool key --delay 100 "$@"
}
# e2e_join NAME CODE NICK [SHOT]: the person answers the dialogs a new PC
# opens: the invitation code, then the nickname; back once the title shows
# the family room. SHOT, a command, is run as "SHOT NAME code|nickname" once
# each answer is typed, before Enter (scripts/run's screenshots).
e2e_join() {
  e2e_window "$1" "^Code d'invitation$" 120 >/dev/null || e2e_fail "$1: the invitation dialog did not open"
  e2e_type "$1" "$2"
  [[ -z ${4:-} ]] || "$4" "$1" code
  e2e_key "$1" Return
  e2e_window "$1" "^Ton surnom$" 60 >/dev/null || e2e_fail "$1: no nickname dialog: $(e2e_home_log | tail -n 5)"
  e2e_type "$1" "$3"
  [[ -z ${4:-} ]] || "$4" "$1" nickname
  e2e_key "$1" Return
  e2e_gone "$1" "^Ton surnom$" || e2e_fail "$1: the nickname dialog stayed"
}
e2e_shot() { e2e_x "$1" import -window "$2" "$3"; }
e2e_title() { e2e_x "$1" xdotool getwindowname "$2"; }
e2e_size() { e2e_x "$1" xwininfo -id "$2" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}'; }

# e2e_pixel FILE X Y: the colour there as #RRGGBB.
e2e_pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: | cut -c1-6 | sed 's/^/#/'; }

# e2e_start_and_join NAME EXE CODE NICK: a new PC starts the program (not
# installed), joins with the code and nickname and waits for the family room;
# sets E2E_WIN to the main window's id (not run in a subshell: the PC's
# display and prefix are recorded here).
e2e_start_and_join() {
  local pc=$1 exe=$2 code=$3 nick=$4
  e2e_pc "$pc"
  e2e_start "$pc" "$exe" --no-install
  E2E_WIN=$(e2e_window "$pc" '^Vorlek' 120) || e2e_fail "$pc: the main window did not appear"
  e2e_join "$pc" "$code" "$nick"
  e2e_window "$pc" "^Vorlek — Salon commun$" 60 >/dev/null || e2e_fail "$pc: not in the family room"
}

# e2e_family PC:NICK...: the family's server started, the administrator Papi
# (headless, saying "Au revoir" when the test ends) makes a code for each PC,
# and each PC starts the program and joins; E2E_MAIN[PC] is its main window.
declare -A E2E_MAIN
e2e_family() {
  e2e_home_init
  e2e_home_start
  e2e_invitations $# "Au revoir"
  local i=0 pc
  for pc in "$@"; do
    e2e_start_and_join "${pc%%:*}" "$EXE" "${E2E_CODES[i]}" "${pc#*:}"
    E2E_MAIN[${pc%%:*}]=$E2E_WIN
    i=$((i + 1))
  done
  e2e_say "the PCs joined"
}
# e2e_main_shot PC NAME: PC's main window into $E2E_OUT/NAME.png.
e2e_main_shot() { e2e_shot "$1" "${E2E_MAIN[$1]}" "$E2E_OUT/$2.png"; }
# e2e_fail_with_shots MESSAGE: every family PC's main window is kept with the
# failure (failed-PC.png).
e2e_fail_with_shots() {
  local pc
  for pc in "${!E2E_MAIN[@]}"; do e2e_main_shot "$pc" "failed-$pc" || true; done
  e2e_fail "$@"
}

# e2e_find_colour FILE X Y W H #RRGGBB: "x y" of the first pixel of that
# colour in the box (in FILE's coordinates); fails when there is none.
e2e_find_colour() {
  local at
  # grep stops at the first match, which ends convert early: not a failure.
  at=$(convert "$1" -crop "$4x$5+$2+$3" +repage txt:- | grep -i -m1 "$6" | sed -n 's/^\([0-9]*\),\([0-9]*\):.*/\1 \2/p' || true)
  [[ -n $at ]] || return 1
  read -r ax ay <<<"$at"
  echo "$(($2 + ax)) $(($3 + ay))"
}

# e2e_drag_to NAME WINDOW X0 Y0 X1 Y1: the left button pressed at one point
# of the window and moved, still held, to another through a point between
# them; e2e_drag_end NAME releases it there.
e2e_drag_to() {
  e2e_x "$1" xdotool mousemove --window "$2" "$3" "$4" mousedown 1 \
    mousemove --window "$2" $((($3 + $5) / 2)) $((($4 + $6) / 2)) \
    mousemove --window "$2" "$5" "$6"
  sleep 0.5
}
e2e_drag_end() { e2e_x "$1" xdotool mouseup 1 && sleep 0.3; }

# e2e_right_click NAME WINDOW X Y
e2e_right_click() { e2e_x "$1" xdotool mousemove --window "$2" "$3" "$4" click 3 && sleep 0.5; }

# ------------------------------------------------------------------ tray and pop-ups

# e2e_shown NAME: the ids of the viewable top-level windows, one a line
# (pop-up menus and balloons have no title to search for).
e2e_shown() {
  local id
  for id in $(e2e_x "$1" xwininfo -root -children | awk '$1 ~ /^0x/ {print $1}'); do
    if e2e_x "$1" xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable'; then echo "$id"; fi
  done
  return 0
}
# e2e_new_window NAME BEFORE [SECONDS [MIN_HEIGHT]]: the first viewable
# top-level window that is not in BEFORE (an e2e_shown list) and is at least
# MIN_HEIGHT tall (a tool tip under the mouse is not a menu).
e2e_new_window_now() {
  local id h
  for id in $(e2e_shown "$1"); do
    grep -qx "$id" <<<"$2" && continue
    h=$(e2e_x "$1" xwininfo -id "$id" | awk '/Height:/ {print $2}')
    ((h >= ${3:-0})) && { echo "$id"; return 0; }
  done
  return 1
}
e2e_new_window() {
  e2e_until "${3:-20}" e2e_new_window_now "$1" "$2" "${4:-0}" >/dev/null && e2e_new_window_now "$1" "$2" "${4:-0}"
}
# e2e_rgb FILE X Y W H: the mean colour of that rectangle as "R G B".
e2e_rgb() {
  convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -resize '1x1!' -depth 8 txt: |
    sed -n '2s/^[^(]*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p'
}

# ------------------------------------------------------------------ conversation
# The main window: the transcript right of the 206-wide sidebar and under the
# 46-high header, the 92-high composer at the bottom.

# e2e_send NAME WINDOW TEXT: typed into the message box and sent with Enter.
e2e_send() {
  local W H
  read -r W H < <(e2e_size "$1" "$2")
  e2e_click "$1" "$2" 400 $((H - 70))
  e2e_type "$1" "$3"
  e2e_key "$1" Return
}

# e2e_paste_picture NAME WINDOW CLIP W H RRGGBB: a W × H picture of that
# colour put on the PC's clipboard by CLIP (the Windows build's e2e_clip.exe)
# and pasted into the message box with Ctrl+V, which sends it.
e2e_paste_picture() {
  local W H
  e2e_wine "$1" "$3" dib "$4" "$5" "$6" || return 1
  read -r W H < <(e2e_size "$1" "$2")
  e2e_click "$1" "$2" 400 $((H - 70))
  e2e_key "$1" ctrl+v
}

# e2e_transcript_shows NAME WINDOW FILE #RRGGBB: the window saved to FILE
# shows that colour in its transcript.
e2e_transcript_shows() {
  local W H
  e2e_shot "$1" "$2" "$3" || return 1
  read -r W H < <(e2e_size "$1" "$2")
  e2e_find_colour "$3" 206 46 $((W - 206)) $((H - 46 - 92)) "$4" >/dev/null
}

# e2e_geometry NAME WINDOW: "X Y W H", the window's place on the screen and
# its size.
e2e_geometry() {
  e2e_x "$1" xwininfo -id "$2" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {if (w) print x, y, w, h; else exit 1}'
}
