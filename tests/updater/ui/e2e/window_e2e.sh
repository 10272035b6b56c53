#!/usr/bin/env bash
# The window as a person uses it: the real quolatalk-updater under Xvfb against a
# loopback node, with build 1 installed and build 2 published. The first run fails on
# purpose (--test-fail-after-chunks) and shows the error screen; the second clicks
# "Update", watches the progress and ends on the done screen with build 2 installed;
# in the third, the window lies under another one and a second copy started by the
# user brings it back on top. A screenshot of every screen passed goes to OUT_DIR.
#
#   window_e2e.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
updater=$build/updater/quolatalk-updater
publish=$build/publisher/quolatalk-publish
for tool in Xvfb xdotool xwd xwdtopnm pnmtopng xlogo xwininfo; do
  command -v "$tool" >/dev/null || { echo "window_e2e: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done
mkdir -p "$out"

work=$(mktemp -d -t quolatalk-window-e2e-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
export APPDATA=$work/appdata LOCALAPPDATA=$work/local ProgramFiles=$work/pf XDG_STATE_HOME=$work/state
export XDG_RUNTIME_DIR=$work/run
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
log=$APPDATA/quolaTalk/updater/logs/updater.log

fail() {
  echo "window_e2e: $*" >&2
  [ -f "$log" ] && { echo "--- updater.log" >&2; cat "$log" >&2; }
  [ -f "$work/window.err" ] && { echo "--- window stderr" >&2; tail -n 30 "$work/window.err" >&2; }
  exit 1
}

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# The node: build 1 installed by the command line, build 2 published afterwards.
pubkey=$("$publish" keygen --out "$work/key.pem")
mkdir -p "$work/app1/data"
printf 'quolaTalk 1.0.0\n' > "$work/app1/quolatalk.exe"
head -c 4000000 /dev/urandom > "$work/app1/data/big.bin"
cp -r "$work/app1" "$work/app2"
printf 'quolaTalk 1.1.0\n' > "$work/app2/quolatalk.exe"
head -c 3000000 /dev/urandom > "$work/app2/data/new.bin"
"$publish" release --key "$work/key.pem" --root "$work/node" --channel stable --build 1 --version 1.0.0 \
  --from "$work/app1" --level 3 >/dev/null
"$publish" serve --root "$work/node" --port 0 > "$work/serve.out" &
pids+=($!)
wait_for '[ -s "$work/serve.out" ]' 10 || fail "the node did not start"
node=$(head -n1 "$work/serve.out")
install=$work/install
mkdir -p "$install"
printf 'placeholder\n' > "$install/quolatalk.exe"
"$updater" --apply --channel stable --base-url "$node" --pubkey "$pubkey" --target "$install" 2>/dev/null \
  || fail "installing build 1 failed"
"$publish" release --key "$work/key.pem" --root "$work/node" --channel stable --build 2 --version 1.1.0 \
  --from "$work/app2" --level 3 >/dev/null
installed_build() { grep -o '"build": *[0-9]*' "$install/.quola-update/installed.json" | grep -o '[0-9]*$'; }
[ "$(installed_build)" = 1 ] || fail "build 1 is not installed"

# Chunks held back for a moment each, so the progress screen stays up.
python3 "$here/slow_node.py" "$node" 2.5 > "$work/slow.out" &
pids+=($!)
wait_for '[ -s "$work/slow.out" ]' 10 || fail "the slow node did not start"
slow_node=$(head -n1 "$work/slow.out")

# A display of our own.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for '[ -s "$work/display" ]' 10 || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$work/display")
export QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software

shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$out/$1.png"; echo "screenshot $1"; }
log_has() { [ -f "$log" ] && grep -q "$1" "$log"; }

# Starts the window, waits for it to show and sets win_x/win_y to its top-left corner.
start_window() {
  "$updater" --channel stable --pubkey "$pubkey" --target "$install" "$@" 2>>"$work/window.err" &
  window_pid=$!
  pids+=($window_pid)
  wid=$(xdotool search --sync --onlyvisible --name "quolaTalk Updater" | head -n1) || fail "no window"
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  win_x=$X win_y=$Y
  [ "$WIDTH" = 600 ] && [ "$HEIGHT" = 440 ] || fail "window is ${WIDTH}x${HEIGHT}, not 600x440"
  # Centred on the screen's work area.
  [ "$win_x" = 212 ] && [ "$win_y" = 164 ] || fail "window at $win_x,$win_y, not centred"
}
# A click at a point of the window (window coordinates).
click_at() { xdotool mousemove --sync $((win_x + $1)) $((win_y + $2)) click 1; }
# The primary button sits at the right end of each screen's button row; the close
# button at the right end of the title bar.
click_primary() { click_at 520 395; }
click_close() { click_at 578 20; }
wait_exit() {
  local code=0
  wait "$window_pid" || code=$?
  [ "$code" = "$1" ] || fail "the window ended with $code, expected $1"
}

# Run 1: the update fails after one chunk and the window says so.
start_window --base-url "$node" --test-fail-after-chunks 1
wait_for 'log_has "plan:"' 20 || fail "no update offered"
sleep 4  # the offer screen follows the check's last log line
shot run-2-offer
click_primary
wait_for 'log_has "update/repair failed"' 30 || fail "the update did not fail"
sleep 1
shot run-6-error
[ "$(installed_build)" = 1 ] || fail "a failed update changed the installation"
click_close
wait_exit 0

# Run 2: the update goes through, with live progress; started from the keyboard
# (Return presses the screen's default button, "Update").
: > "$log"
start_window --base-url "$slow_node"
wait_for 'log_has "plan:"' 20 || fail "no update offered"
sleep 4  # the offer screen follows the check's last log line
xdotool mousemove --sync $((win_x + 300)) $((win_y + 200))  # the keyboard goes where the pointer is
xdotool key --clearmodifiers Return
wait_for 'log_has "download: "' 30 || fail "the download did not start"
sleep 1
shot run-4-progress
wait_for '[ "$(installed_build)" = 2 ]' 60 || fail "build 2 was not installed"
sleep 1
shot run-5-done
click_close
wait_exit 0
cmp -s "$install/data/new.bin" "$work/app2/data/new.bin" || fail "data/new.bin differs from build 2"

# Run 3: with the window open under another one, starting the updater again raises
# the open window above it, and the second copy ends with 0. (Which window has the
# keyboard focus afterwards is the window manager's call, and there is none here.)
: > "$log"
start_window --base-url "$node"
wait_for 'log_has "gui boot"' 20 || fail "the window did not boot"
# Top-level windows, bottom to top; true when $1 lies above $2.
above() {
  local order
  order=$(xwininfo -root -children | grep -o '^ *0x[0-9a-f]*' | tr -d ' ' | tac)
  [ "$(grep -n -x "$(printf '0x%x' "$1")" <<< "$order" | cut -d: -f1)" -gt \
    "$(grep -n -x "$(printf '0x%x' "$2")" <<< "$order" | cut -d: -f1)" ]
}
xlogo -geometry 1024x768+0+0 2>/dev/null &
pids+=($!)
cover=$(xdotool search --sync --onlyvisible --class xlogo | head -n1) || fail "no covering window"
wait_for 'above "$cover" "$wid"' 10 || fail "the covering window is not above the updater's"
code=0
timeout 20 "$updater" --channel stable --pubkey "$pubkey" --base-url "$node" --target "$install" \
  2>>"$work/second.err" || code=$?
[ "$code" = 0 ] || fail "the second copy ended with $code, expected 0"
log_has "an updater window is already open: brought it to the front" || fail "the second copy did not call the window"
wait_for 'log_has "window brought to the front"' 10 || fail "the open window did not hear the second copy"
wait_for 'above "$wid" "$cover"' 10 || fail "the open window did not come to the front"
shot run-8-front
click_close
wait_exit 0
echo "window_e2e: passed"
