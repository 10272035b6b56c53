#!/usr/bin/env bash
# The Windows window as a person uses it, under Wine on a virtual display, against a
# loopback node served by the Linux release tool, clicked with xdotool:
#   1. a fresh install with both shortcuts (.lnk files in the Wine prefix);
#   2. started without a mode on the installation: "gui boot: install found"; then,
#      with the window under another one, a second copy raises it and ends with 0;
#   3. an update with live progress, cancelled, then the update again;
#   4. verify and repair from the title bar's menu;
#   5. the splash check's window phase, read by the reference caller built for
#      Windows: "window-shown" then "skipped", and "window-shown" then "accepted";
#   6. uninstall (--uninstall): installation and shortcuts gone;
#   7. with CONSENT_EXE (the updater whose consent prompt is answered from outside,
#      consent_window.cpp): a fresh install into a folder this account cannot write
#      (immutable, so even root cannot), the prompt declined (the window comes back
#      and offers the per-user folder), then accepted (the folder is made writable
#      as the rights would, and the elevated copy installs).
# A screenshot of the screens passed goes to SHOT_DIR.
#
#   window_e2e.sh PUBLISH_EXE UPDATER_EXE SPLASH_CALLER_EXE WINE_RUN WORK_DIR SHOT_DIR [CONSENT_EXE]
set -euo pipefail
publish=$1 updater=$2 caller=$3 wine_run=$4 work=$5 shots=$6 consent=${7:-}
for tool in Xvfb xdotool xwd xwdtopnm pnmtopng xwininfo; do
  command -v "$tool" >/dev/null || { echo "window_e2e: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
[ -d "$work/locked" ] && chattr -i "$work/locked" 2>/dev/null
rm -rf "$work" && mkdir -p "$work" "$shots"

pids=()
cleanup() {
  [ -d "$work/locked" ] && chattr -i "$work/locked" 2>/dev/null
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  # Its Wine session ends with the display it was bound to.
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null
  return 0
}
trap cleanup EXIT

winpath() { printf 'Z:%s' "${1//\//\\}"; }
# A Wine prefix of this test's own. Wine binds a session's windows to the display of
# the session's first program: a program started with this test's display joins any
# session of the same prefix still running without one (the other Windows tests, or
# the set-up just below), and its windows then go to a desktop nobody can see.
export UPD_WINE_PREFIX=${UPD_WINE_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quolatalk-wine}-window
"$wine_run" --ready  # makes the prefix on first use
export WINEPREFIX=$UPD_WINE_PREFIX
wineserver -k 2>/dev/null || true  # a session left by an earlier run that was killed
export WINEDEBUG=${UPD_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
profile="$WINEPREFIX/drive_c/users/$(id -un)"
user_data="$profile/AppData/Roaming/quolaTalk"
start_menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
log="$user_data/updater/logs/updater.log"
rm -rf "$user_data" "$start_menu/quolaTalk.lnk"

fail() {
  echo "window_e2e: $*" >&2
  [ -f "$log" ] && { echo "--- updater.log" >&2; tail -n 60 "$log" >&2; }
  [ -f "$work/window.err" ] && { echo "--- window stderr" >&2; tail -n 30 "$work/window.err" >&2; }
  exit 1
}
wait_for() {  # wait_for COMMAND SECONDS
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}
log_has() { [ -f "$log" ] && tr -d '\r' < "$log" | grep -q "$1"; }

# The node: builds 1 and 2 of a small application.
pubkey=$("$publish" keygen --out "$work/key.pem")
mkdir -p "$work/app1/data"
printf 'quolaTalk 1.0.0\n' > "$work/app1/quolatalk.exe"
head -c 3000000 /dev/urandom > "$work/app1/data/big.bin"
cp -r "$work/app1" "$work/app2"
printf 'quolaTalk 1.1.0\n' > "$work/app2/quolatalk.exe"
# More chunks than download threads, so that a cancel is seen between chunks.
head -c 12000000 /dev/urandom > "$work/app2/data/new.bin"
release() {  # release BUILD VERSION TREE
  "$publish" release --key "$work/key.pem" --root "$work/node" --channel stable --build "$1" --version "$2" \
    --from "$3" --level 3 >/dev/null
}
release 1 1.0.0 "$work/app1"
"$publish" serve --root "$work/node" --port 0 > "$work/serve.out" 2>"$work/serve.err" &
pids+=($!)
wait_for '[ -s "$work/serve.out" ]' 10 || fail "the node did not start: $(cat "$work/serve.err")"
node=$(head -n1 "$work/serve.out")
# The same node with every chunk held back for a moment, so the progress screen stays up.
python3 "$(dirname "$0")/../updater/ui/e2e/slow_node.py" "$node" 4 > "$work/slow.out" &
pids+=($!)
wait_for '[ -s "$work/slow.out" ]' 10 || fail "the slow node did not start"
slow_node=$(head -n1 "$work/slow.out")

# A display of our own.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for '[ -s "$work/display" ]' 10 || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")

# Top-level windows, bottom to top; true when $1 lies above $2.
above() {
  local order
  order=$(xwininfo -root -children | grep -o '^ *0x[0-9a-f]*' | tr -d ' ' | tac)
  [ "$(grep -n -x "$(printf '0x%x' "$1")" <<< "$order" | cut -d: -f1)" -gt \
    "$(grep -n -x "$(printf '0x%x' "$2")" <<< "$order" | cut -d: -f1)" ]
}
shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$shots/$1.png"; echo "screenshot $1"; }

install=$work/install
common=(--channel stable --pubkey "$pubkey" --target "$(winpath "$install")")
# Starts the window (the updater with ARGS), waits for it to show and sets win_x/win_y.
start_window() {
  wine "$updater" "$@" 2>>"$work/window.err" &
  window_pid=$!
  pids+=($window_pid)
  wait_for 'xdotool search --onlyvisible --name "quolaTalk Updater" >/dev/null 2>&1' 60 || fail "no window"
  wid=$(xdotool search --onlyvisible --name "quolaTalk Updater" | head -n1)
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  win_x=$X win_y=$Y
  [ "$WIDTH" = 600 ] && [ "$HEIGHT" = 440 ] || fail "window is ${WIDTH}x${HEIGHT}, not 600x440"
}
# The pointer moves onto the spot before each click, so that the window sees it
# arrive (a press without a move after the screen changed can miss the new button).
click_at() {
  xdotool mousemove --sync $((win_x + $1 - 8)) $((win_y + $2 - 8))
  sleep 0.2
  xdotool mousemove --sync $((win_x + $1)) $((win_y + $2))
  sleep 0.2
  xdotool click 1
}
click_primary() { click_at 520 395; }
click_close() { click_at 578 20; }
wait_exit() {  # wait_exit CODE
  local code=0
  wait "$window_pid" || code=$?
  [ "$code" = "$1" ] || fail "the window ended with $code, expected $1"
}
installed_build() { tr -d '\r' < "$install/.quola-update/installed.json" | grep -o '"build": *[0-9]*' | grep -o '[0-9]*$'; }

# 1. A fresh install into a new folder, both shortcuts ticked (the default).
start_window --base-url "$node" "${common[@]}"
wait_for 'log_has "gui boot: install not found"' 30 || fail "no install screen"
sleep 2
shot windows-1-install
click_primary
wait_for '[ -f "$install/.quola-update/installed.json" ]' 60 || fail "build 1 was not installed"
wait_for 'log_has "shortcut"' 20 || fail "no shortcut was made"
sleep 1
shot windows-1-installed
click_close
wait_exit 0
[ "$(installed_build)" = 1 ] || fail "build 1 is not installed"
cmp -s "$install/data/big.bin" "$work/app1/data/big.bin" || fail "data/big.bin differs from build 1"
[ -f "$start_menu/quolaTalk.lnk" ] || fail "no Start Menu shortcut"
desktop_link="$profile/Desktop/quolaTalk.lnk"  # Wine may link Desktop to the host's folder
[ -f "$desktop_link" ] || fail "no Desktop shortcut"

# 2. Started without a mode on the installation: it checks and says so.
release 2 1.1.0 "$work/app2"
: > "$log"
start_window --base-url "$slow_node" "${common[@]}"
wait_for 'log_has "gui boot: install found"' 30 || fail "the window did not find the installation"
wait_for 'log_has "plan:"' 30 || fail "no update offered"
sleep 3
shot windows-2-offer
# The covering window is another Windows program's: Wine keeps the order of its own
# windows, and the desktop's order of the others is the window manager's.
wine notepad 2>/dev/null &
cover_pid=$!
pids+=($cover_pid)
cover=$(xdotool search --sync --onlyvisible --name "Notepad" | head -n1) || fail "no covering window"
wait_for 'above "$cover" "$wid"' 10 || fail "the covering window is not above the updater's"
code=0
timeout 60 wine "$updater" --base-url "$slow_node" "${common[@]}" 2>>"$work/second.err" || code=$?
[ "$code" = 0 ] || fail "the second copy ended with $code, expected 0"
log_has "an updater window is already open: brought it to the front" || fail "the second copy did not call the window"
wait_for 'log_has "window brought to the front"' 10 || fail "the open window did not hear the second copy"
wait_for 'above "$wid" "$cover"' 10 || fail "the open window did not come to the front"
shot windows-2-front
kill "$cover_pid"

# 3. The update with live progress, cancelled; then the update again.
click_primary
wait_for 'log_has "download: "' 30 || fail "the download did not start"
sleep 1
shot windows-3-progress
click_primary  # Cancel
sleep 0.5
shot windows-3-cancelling
wait_for 'log_has "cancel"' 30 || fail "the update was not cancelled"
sleep 2
shot windows-3-cancelled
[ "$(installed_build)" = 1 ] || fail "a cancelled update changed the installation"
click_close
wait_exit 0
: > "$log"
start_window --base-url "$node" "${common[@]}"
wait_for 'log_has "plan:"' 30 || fail "no update offered after the cancel"
sleep 3
click_primary
wait_for '[ "$(installed_build)" = 2 ]' 60 || fail "build 2 was not installed"
sleep 1
shot windows-3-done
click_close
wait_exit 0
cmp -s "$install/data/new.bin" "$work/app2/data/new.bin" || fail "data/new.bin differs from build 2"

# 4. Verify and repair from the title bar's menu.
printf 'damaged' > "$install/data/new.bin"
: > "$log"
start_window --base-url "$node" "${common[@]}"
wait_for 'log_has "gui boot: install found"' 30 || fail "no boot"
sleep 3
click_at 490 20  # the "more" button
sleep 1
click_at 400 55  # "Verify integrity"
wait_for 'cmp -s "$install/data/new.bin" "$work/app2/data/new.bin"' 60 || fail "verify did not repair"
sleep 1
shot windows-4-repaired
click_close
wait_exit 0

# 5. The splash check's window phase, as the chat application reads it.
release 3 1.2.0 "$work/app1"
splash() {  # splash: runs the reference caller in the background, its events in $work/events
  : > "$work/events"
  wine "$caller" "$updater" "${common[@]}" --base-url "$node" > "$work/events" 2>>"$work/window.err" &
  caller_pid=$!
  pids+=($caller_pid)
  wait_for 'grep -q window-shown "$work/events"' 60 || fail "no window-shown event: $(cat "$work/events")"
  wid=$(xdotool search --onlyvisible --name "quolaTalk Updater" | head -n1)
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  win_x=$X win_y=$Y
  sleep 2
}
splash
shot windows-5-splash-offer
click_at 440 395  # "Skip", left of the primary button
wait_for 'grep -q skipped "$work/events"' 30 || fail "no skipped event: $(cat "$work/events")"
wait "$caller_pid" || fail "the caller ended with an error after skipping"
splash_config="$user_data/updater/config.json"
rm -f "$splash_config"  # forget the skipped build
splash
click_primary
wait_for 'grep -q accepted "$work/events"' 30 || fail "no accepted event: $(cat "$work/events")"
wait_for '[ "$(installed_build)" = 3 ]' 90 || fail "build 3 was not installed after accepted"

# 6. Uninstall: the installation and its shortcuts go.
wait_for '! xdotool search --onlyvisible --name "quolaTalk Updater" >/dev/null 2>&1' 60 || true
: > "$log"
start_window --uninstall "${common[@]}"
sleep 2
shot windows-6-uninstall
click_primary
wait_exit 0
[ ! -e "$install/quolatalk.exe" ] || fail "the installation is still there"
[ ! -e "$start_menu/quolaTalk.lnk" ] || fail "the Start Menu shortcut is still there"
[ ! -e "$desktop_link" ] || fail "the Desktop shortcut is still there"

# 7. Elevation: the consent prompt declined, then accepted.
if [ -n "$consent" ]; then
  locked=$work/locked
  mkdir -p "$locked"
  chattr +i "$locked" || fail "chattr +i is needed to make a folder nobody can write"
  elevated_install=$locked/install
  answer=$work/consent-answer
  export UPD_TEST_CONSENT=$(winpath "$answer")
  consent_args=(--base-url "$node" --channel stable --pubkey "$pubkey" --target "$(winpath "$elevated_install")")
  : > "$log"
  updater=$consent
  start_window "${consent_args[@]}"
  wait_for 'log_has "gui boot: install not found"' 30 || fail "no install screen for the locked folder"
  sleep 2
  click_primary
  wait_for 'log_has "elevating for"' 30 || fail "the window did not ask for administrator rights"
  echo decline > "$answer"
  wait_for 'log_has "UAC declined by user"' 30 || fail "the declined prompt was not seen"
  wait_for 'xdotool search --onlyvisible --name "quolaTalk Updater" >/dev/null 2>&1' 30 ||
    fail "the window did not come back after the prompt was declined"
  sleep 2
  shot windows-7-declined
  click_close
  wait_exit 0
  [ ! -e "$elevated_install" ] || fail "something was installed although the prompt was declined"

  rm -f "$answer"
  : > "$log"
  start_window "${consent_args[@]}"
  wait_for 'log_has "gui boot: install not found"' 30 || fail "no install screen for the locked folder"
  sleep 2
  click_primary
  wait_for 'log_has "elevating for"' 30 || fail "the window did not ask for administrator rights"
  parent_pid=$window_pid
  chattr -i "$locked"  # what the rights the user grants allow
  echo accept > "$answer"
  # The elevated copy opens its own window on the same folder.
  wait_for 'log_has "gui boot: install not found" && [ "$(tr -d "\r" < "$log" | grep -c "gui boot: install not found")" -ge 2 ]' 60 ||
    fail "the elevated copy did not open its window"
  sleep 2
  wid=$(xdotool search --onlyvisible --name "quolaTalk Updater" | head -n1)
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  win_x=$X win_y=$Y
  click_primary
  wait_for '[ -f "$elevated_install/.quola-update/installed.json" ]' 60 || fail "the elevated copy did not install"
  sleep 1
  shot windows-7-elevated-installed
  click_close
  window_pid=$parent_pid
  wait_exit 0
  log_has "elevated child exited with code 0" || fail "the window did not hear the elevated copy's exit code"
  cmp -s "$elevated_install/data/big.bin" "$work/app1/data/big.bin" || fail "the elevated install differs from build 1"
  unset UPD_TEST_CONSENT
fi
echo "window_e2e (Windows): passed"
