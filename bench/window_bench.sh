#!/usr/bin/env bash
# The window's weight and start-up: the real quolatalk-updater window under Xvfb
# against a loopback node, with build 1 installed and build 2 (4 MB) on offer.
#
#   bench/window_bench.sh [RUNS]             # default 5 runs of each measurement
#   bench/window_bench.sh --windows [RUNS]   # the Windows build's window under Wine
#
# UPD_BUILD_DIR picks the build (default build/), UPD_WIN_BUILD_DIR the Windows build
# (default build-windows/), UPD_UPDATER another executable (an older build, to set
# before against after). Prints, best (lowest) of the runs:
#   first frame   ms from the process's start to the log line "window: first frame
#                 shown" (polled every 5 ms)
#   offer rss/pss/private   MiB on the offer screen (/proc/PID/smaps_rollup); private
#                 is the anonymous memory (heap, stacks, the renderer's buffers),
#                 file-backed the rest of the resident pages (the program and its
#                 libraries, shared with other processes or not)
#   update peak   MiB, the process's peak resident size (VmHWM) once an update ran
set -euo pipefail
windows=0
if [ "${1:-}" = --windows ]; then windows=1; shift; fi
runs=${1:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${UPD_BUILD_DIR:-$root/build}
publish=$build/publisher/quolatalk-publish
if [ $windows = 1 ]; then
  win_build=${UPD_WIN_BUILD_DIR:-$root/build-windows}
  updater=(wine "${UPD_UPDATER:-$win_build/updater/quolatalk-updater.exe}")
  target_path() { printf 'Z:%s' "${1//\//\\}"; }
else
  updater=("${UPD_UPDATER:-$build/updater/quolatalk-updater}")
  target_path() { printf '%s' "$1"; }
fi
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "window_bench: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done

work=$(mktemp -d -t quolatalk-window-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ $windows = 1 ]; then wineserver -k 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ $windows = 1 ]; then
  # The window test's Wine prefix, whose session begins with this display (see
  # tests/windows/window_e2e.sh).
  export UPD_WINE_PREFIX=${UPD_WINE_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quolatalk-wine}-window
  "$root/scripts/windows/wine-run" --ready
  export WINEPREFIX=$UPD_WINE_PREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  wineserver -k 2>/dev/null || true
  log="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/quolaTalk/updater/logs/updater.log"
  rm -f "$log"
else
  export APPDATA=$work/appdata LOCALAPPDATA=$work/local ProgramFiles=$work/pf XDG_STATE_HOME=$work/state
  export XDG_RUNTIME_DIR=$work/run
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  log=$APPDATA/quolaTalk/updater/logs/updater.log
fi
unset QT_QUICK_BACKEND QT_QPA_PLATFORM

wait_for() {
  local i
  for ((i = 0; i < $2 * 200; i++)); do
    if eval "$1"; then return 0; fi
    sleep 0.005
  done
  return 1
}
log_has() { [ -f "$log" ] && tr -d '\r' < "$log" | grep -q "$1"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

pubkey=$("$publish" keygen --out "$work/key.pem")
mkdir -p "$work/app1/data"
printf 'quolaTalk 1.0.0\n' > "$work/app1/quolatalk.exe"
head -c 2000000 /dev/urandom > "$work/app1/data/big.bin"
cp -r "$work/app1" "$work/app2"
head -c 4000000 /dev/urandom > "$work/app2/data/new.bin"
"$publish" release --key "$work/key.pem" --root "$work/node" --channel stable --build 1 --version 1.0.0 \
  --from "$work/app1" --level 3 >/dev/null
"$publish" release --key "$work/key.pem" --root "$work/node" --channel stable --build 2 --version 1.1.0 \
  --from "$work/app2" --level 3 >/dev/null
"$publish" serve --root "$work/node" --port 0 > "$work/serve.out" &
pids+=($!)
wait_for '[ -s "$work/serve.out" ]' 10 || { echo "window_bench: no node" >&2; exit 1; }
node=$(head -n1 "$work/serve.out")
install=$work/install

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for '[ -s "$work/display" ]' 10 || { echo "window_bench: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")

# build 1's installed.json: install build 1 while it is the latest of a channel of its own.
"$publish" release --key "$work/key.pem" --root "$work/node" --channel beta --build 1 --version 1.0.0 \
  --from "$work/app1" --level 3 >/dev/null
mkdir -p "$work/seed"
printf 'placeholder\n' > "$work/seed/quolatalk.exe"
"${updater[@]}" --apply --channel beta --base-url "$node" --pubkey "$pubkey" --target "$(target_path "$work/seed")" \
  >/dev/null 2>&1
# A fresh copy of build 1 for each run.
reinstall() {
  rm -rf "$install"
  cp -r "$work/seed" "$install"
}

kib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
best_frame= best_rss= best_pss= best_private= best_file_backed= best_peak=
keep_min() { local name=$1 value=$2; if [ -z "${!name}" ] || awk -v a="$value" -v b="${!name}" 'BEGIN { exit !(a < b) }'; then printf -v "$name" '%s' "$value"; fi; }

for ((run = 1; run <= runs; run++)); do
  reinstall
  : > "$log" 2>/dev/null || true
  start=$(now_ms)
  "${updater[@]}" --channel stable --base-url "$node" --pubkey "$pubkey" --target "$(target_path "$install")" \
    2>>"$work/window.err" &
  pid=$!
  pids+=($pid)
  wait_for 'log_has "first frame shown"' 30 || { echo "window_bench: no first frame" >&2; exit 1; }
  frame=$(($(now_ms) - start))
  wait_for 'log_has "plan:"' 30 || { echo "window_bench: no offer" >&2; exit 1; }
  sleep 2  # the offer screen is up and idle
  rollup=/proc/$pid/smaps_rollup
  rss=$(awk '/^Rss:/ { print $2 }' "$rollup")
  pss=$(awk '/^Pss:/ { print $2 }' "$rollup")
  private=$(awk '/^Anonymous:/ { print $2 }' "$rollup")
  file_backed=$((rss - private))
  wid=$(xdotool search --onlyvisible --name "quolaTalk Updater" | head -n1)
  eval "$(xdotool getwindowgeometry --shell "$wid")"
  xdotool mousemove --sync $((X + 520)) $((Y + 395)) click 1  # "Update"
  wait_for 'tr -d "\r" < "$install/.quola-update/installed.json" | grep -q "\"build\": *2"' 60 ||
    echo "run $run: the update did not finish" >&2
  sleep 1
  peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "run $run: first frame ${frame} ms, offer rss $(kib "$rss") pss $(kib "$pss") private $(kib "$private") file-backed $(kib "$file_backed") MiB, update peak $(kib "$peak") MiB" >&2
  keep_min best_frame "$frame"
  keep_min best_rss "$rss"
  keep_min best_pss "$pss"
  keep_min best_private "$private"
  keep_min best_file_backed "$file_backed"
  keep_min best_peak "$peak"
done

target() { awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t ? "ok" : "MISSED") }'; }
system=Linux
[ $windows = 1 ] && system="Wine"
printf '%-22s %10s %10s\n' "window, $system ($runs runs)" best target
printf '%-22s %7s ms %10s\n' "first frame" "$best_frame" "500 $(target "$best_frame" 500)"
printf '%-22s %6s MiB %10s\n' "offer rss" "$(kib "$best_rss")" "64 $(target "$best_rss" 65536)"
printf '%-22s %6s MiB\n' "offer pss" "$(kib "$best_pss")"
printf '%-22s %6s MiB %10s\n' "offer private" "$(kib "$best_private")" "16 $(target "$best_private" 16384)"
printf '%-22s %6s MiB\n' "offer file-backed" "$(kib "$best_file_backed")"
printf '%-22s %6s MiB %10s\n' "update peak rss" "$(kib "$best_peak")" "64 $(target "$best_peak" 65536)"
