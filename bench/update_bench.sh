#!/usr/bin/env bash
# End-to-end update benchmark on real application trees (see bench/README.md).
#
# For each pair of consecutive npm releases: both trees are published into a local
# update node served on loopback, the old one is installed, and the timed run is the
# `--apply` from the old build to the new one. Reported: chunks and bytes downloaded
# (the updater's plan line) against the least any update of this format must fetch
# (computed from the two signed manifests), wall time, the update's stage times and
# flush calls (its "stage times:" line), peak memory with its private and file-backed
# parts; the update against durable casync (`casync extract --seed` of the same pair,
# then `sync -f` of its output); with the Windows build, the same update under Wine;
# then `--verify` of the updated tree against `b3sum --num-threads 1` over the same files.
# Binary patches: each pair is also published at level 19 with `--patches 3` (timed
# against publishing chunks alone), and the update's download (chunks + patches) is set
# against the chunks-only download and a per-file `zstd -19 --long --patch-from` of the
# old file at the same path (the zstd CLI; new files compressed whole), with the target
# of at most 1.2 times the latter; apply time and private memory against 64 MiB.
# The small pair (a few files, one a rebuilt native program) shows start-up costs:
# `--verify` of its tree and `--version` against b3sum's. Every ratio is printed with
# the peer's figure from the same run, and each target with ok or MISS.
#
# Usage: bench/update_bench.sh [pair...]   pairs: small code-server library typescript esbuild
# (default: all)
# Environment: UPD_BUILD_DIR (default ./build), UPD_BENCH_CACHE (a folder that keeps the
# npm tarballs between runs; by default they are fetched into the temporary folder),
# UPD_BENCH_PATCHES=0 (leave out the binary-patch rows, which publish at level 19),
# UPD_WIN_UPDATER (the Windows build's updater; default build-windows/updater/...).
# Everything else happens in one temporary folder, removed at exit.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${UPD_BUILD_DIR:-$root/build}
updater=$build/updater/quolatalk-updater
publish=$build/publisher/quolatalk-publish
tools=$root/bench/update_bench_tools.py

all_pairs=(
  "small local:small 1 2"
  "code-server code-server 4.138.0 4.139.1"
  "library @next/swc-linux-x64-gnu 16.5.1 16.5.2"
  "typescript typescript 5.9.2 5.9.3"
  "esbuild @esbuild/linux-x64 0.28.1 0.28.2"
)
selected=("$@")
[ ${#selected[@]} -eq 0 ] && selected=(small code-server library typescript esbuild)
# The Windows build's updater, run under Wine for the same updates when it is there.
win_updater=${UPD_WIN_UPDATER:-$root/build-windows/updater/quolatalk-updater.exe}
wine_run=$root/scripts/windows/wine-run
with_wine=0
[ -x "$wine_run" ] && [ -f "$win_updater" ] && command -v wine >/dev/null && with_wine=1
with_patches=${UPD_BENCH_PATCHES:-1}

for tool in npm b3sum python3 openssl zstd /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "update_bench: $tool is required" >&2; exit 1; }
done
if ! command -v casync >/dev/null; then
  echo "update_bench: installing casync" >&2
  apt-get install -y casync >/dev/null
fi
[ -x "$updater" ] && [ -x "$publish" ] || { echo "update_bench: build first (scripts/build)" >&2; exit 1; }

work=$(mktemp -d -t quolatalk-bench-XXXXXX)
server_pid=
stop_server() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=
  fi
}
cleanup() {
  stop_server
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The updater's log, configuration, registry stand-in and instance lock stay in $work.
export APPDATA=$work/appdata XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR"
tarballs=${UPD_BENCH_CACHE:-$work/tarballs}
mkdir -p "$tarballs"
say() { printf '%s\n' "$*" >&2; }

"$publish" keygen --out "$work/key.pem" >"$work/pubkey"
pubkey=$(cat "$work/pubkey")
openssl pkey -in "$work/key.pem" -pubout -out "$work/pub.pem" 2>/dev/null

# Unpacks package@version into $2 (the package folder is the tree) with the
# placeholder program that makes a folder an installation.
fetch_tree() {
  local spec=$1 dest=$2 file
  if [[ $spec == local:small@* ]]; then
    python3 "$tools" small "$dest" "${spec##*@}"
    printf 'placeholder\n' >"$dest/quolatalk.exe"
    return
  fi
  file=${spec#@}
  file=${file//\//-}
  file=${file/%@*/}-${spec##*@}.tgz  # npm pack's name: @scope/name@1.2.3 -> scope-name-1.2.3.tgz
  [ -s "$tarballs/$file" ] ||
    file=$(cd "$tarballs" && npm pack "$spec" --cache "$work/npm-cache" --silent 2>/dev/null | tail -n1)
  mkdir -p "$dest"
  tar -xzf "$tarballs/$file" -C "$dest" --strip-components=1
  printf 'placeholder\n' >"$dest/quolatalk.exe"
}

# A signed document from the node, checked against the release key.
checked_manifest() {
  local doc=$1
  base64 -d "$doc.sig" >"$doc.sigbin"
  openssl pkeyutl -verify -pubin -inkey "$work/pub.pem" -rawin -in "$doc" -sigfile "$doc.sigbin" >/dev/null ||
    { say "signature check failed: $doc"; exit 1; }
  printf '%s\n' "$doc"
}

timed() {  # timed REPORT command...: runs the command under /usr/bin/time -v
  local report=$1
  shift
  /usr/bin/time -v -o "$report" "$@"
}

mib() { python3 -c "print(f'{$1 / 1024:.1f}')"; }
mb() { python3 -c "print(f'{$1 / 1e6:.1f}')"; }
mb3() { python3 -c "print(f'{$1 / 1e6:.3f}')"; }

update_rows=()
stage_rows=()
memory_rows=()
durable_rows=()
wine_rows=()
patch_rows=()
verify_rows=()
start_rows=()

for entry in "${all_pairs[@]}"; do
  read -r label package old new <<<"$entry"
  [[ " ${selected[*]} " == *" $label "* ]] || continue
  [[ $package == local:* ]] || read -r old new < <(python3 "$tools" pick "$package" "$old" "$new")
  say "== $label: $package $old -> $new"
  dir=$work/$label
  fetch_tree "$package@$old" "$dir/old"
  fetch_tree "$package@$new" "$dir/new"
  files=$(find "$dir/new" -type f | wc -l)
  tree_mb=$(mb "$(du -sb "$dir/new" | cut -f1)")

  node=$dir/node
  "$publish" release --key "$work/key.pem" --root "$node" --channel stable --build 1 --version "$old" \
    --from "$dir/old" --level 3 --patches 0 >&2
  "$publish" serve --root "$node" --port 0 >"$dir/serve.out" &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$dir/serve.out" ] && break; sleep 0.1; done
  base_url=$(head -n1 "$dir/serve.out")
  install=$dir/install
  mkdir -p "$install"
  printf 'placeholder\n' >"$install/quolatalk.exe"
  common=(--channel stable --base-url "$base_url" --pubkey "$pubkey" --target "$install")
  "$updater" --apply "${common[@]}" >/dev/null 2>"$dir/install.log"
  if [ "$with_wine" = 1 ]; then  # build 1 by the Windows build too, for its update below
    winstall=$dir/winstall
    mkdir -p "$winstall"
    printf 'placeholder\n' >"$winstall/quolatalk.exe"
    wcommon=(--channel stable --base-url "$base_url" --pubkey "$pubkey" --target "Z:${winstall//\//\\}")
    "$wine_run" "$win_updater" --apply "${wcommon[@]}" >/dev/null 2>"$dir/winstall.log" ||
      { say "$label: the Windows updater's install failed: $(tail -n2 "$dir/winstall.log")"; exit 1; }
  fi
  "$publish" release --key "$work/key.pem" --root "$node" --channel stable --build 2 --version "$new" \
    --from "$dir/new" --level 3 --patches 0 >&2

  # The casync store of the new tree, for the durable casync rounds below.
  store=$dir/casync.castr
  casync make --compression=zstd --store="$store" "$dir/new.caidx" "$dir/new" >/dev/null 2>"$dir/casync-make.log"

  # The measured update. Its flushes cover the whole file system (syncfs), so whatever
  # was written before (the publisher's output, the restored installation) is written
  # out first: the update pays for its own data, as on a machine where nobody has just
  # published a release. Memory comes from one run sampled every 2 ms; wall times from
  # three rounds without the sampler, each the update from a fresh copy of build 1 and
  # then casync extract --seed of the same pair made durable as the update is (its
  # output flushed with sync -f before the time stops), taken in turns so that load
  # hits both alike. The medians are reported. Targets: code-server and the library at
  # most 0.25 times durable casync, the small pair 0.8 times.
  cp -a "$install" "$dir/install.1"
  sync
  read -r _ apply_kib apply_anon apply_file < <(python3 "$tools" measure "$dir/apply-sampled.log" \
    "$updater" --apply "${common[@]}")
  apply_times=() extract_times=() sync_times=()
  for round in 1 2 3; do
    rm -rf "$install"
    cp -a "$dir/install.1" "$install"
    sync
    read -r t _ < <(python3 "$tools" best 1 "$dir/apply-$round.log" "$updater" --apply "${common[@]}")
    apply_times+=("$t")
    rm -rf "$dir/casync-out"
    sync
    read -r t _ < <(python3 "$tools" best 1 "$dir/casync-extract.log" \
      casync extract --store="$store" --seed="$dir/old" "$dir/new.caidx" "$dir/casync-out")
    extract_times+=("$t")
    read -r t _ < <(python3 "$tools" best 1 /dev/null sync -f "$dir/casync-out")
    sync_times+=("$t")
  done
  diff -r -q "$dir/new" "$dir/casync-out" >/dev/null || { say "casync extract differs from the new tree"; exit 1; }
  rm -rf "$store" "$dir/casync-out" "$dir/install.1"
  diff -r --exclude=.quola-update -q "$dir/new" "$install" >/dev/null ||
    { say "$label: the updated installation differs from the new tree"; exit 1; }
  read -r apply_s median_round < <(python3 "$tools" median "${apply_times[@]}")
  cp "$dir/apply-$median_round.log" "$dir/apply.log"
  read -r extract_s _ < <(python3 "$tools" median "${extract_times[@]}")
  read -r sync_s _ < <(python3 "$tools" median "${sync_times[@]}")
  casync_times=()
  for round in 0 1 2; do
    casync_times+=("$(python3 -c "print(f'{${extract_times[$round]} + ${sync_times[$round]}:.4f}')")")
  done
  read -r casync_s _ < <(python3 "$tools" median "${casync_times[@]}")
  read -r st_plan st_download st_assemble st_flush st_move st_finish st_flushes < <(python3 "$tools" stages \
    "$dir/apply.log")
  stage_rows+=("$(printf '%-12s %8s %8s %8s %8s %8s %8s %8s' "$label" "$st_plan" "$st_download" "$st_assemble" \
    "$st_flush" "$st_move" "$st_finish" "$st_flushes")")
  private_target=ok
  [ "$apply_anon" -le 65536 ] || private_target=MISS
  memory_rows+=("$(printf '%-12s %9s %9s %9s %-6s' "$label" "$(mib "$apply_kib")" "$(mib "$apply_anon")" \
    "$(mib "$apply_file")" "$private_target")")

  # The same update by the Windows build under Wine: build 1 installed by it, then the
  # update to build 2 timed as the Linux one is (the median of three rounds from a
  # fresh copy of build 1, nothing sampling the process), with the median round's stage
  # times and flush count.
  if [ "$with_wine" = 1 ]; then
    cp -a "$winstall" "$dir/winstall.1"
    wine_times=()
    for round in 1 2 3; do
      rm -rf "$winstall"
      cp -a "$dir/winstall.1" "$winstall"
      sync
      # Wine's server stops 3 s after its last program: start it again (a --version
      # run) so that the update pays for Wine's start as a user's run does, not the
      # server's.
      "$wine_run" "$win_updater" --version >/dev/null 2>&1 || true
      read -r t _ < <(python3 "$tools" best 1 "$dir/wapply-$round.log" "$wine_run" "$win_updater" --apply \
        "${wcommon[@]}")
      wine_times+=("$t")
    done
    rm -rf "$dir/winstall.1"
    diff -r --exclude=.quola-update -q "$dir/new" "$winstall" >/dev/null ||
      { say "$label: the Windows updater's installation differs from the new tree"; exit 1; }
    read -r wine_s wine_round < <(python3 "$tools" median "${wine_times[@]}")
    cp "$dir/wapply-$wine_round.log" "$dir/wapply.log"
    read -r _ _ _ _ _ _ wine_flushes < <(python3 "$tools" stages "$dir/wapply.log")
    wine_run_ms=$(tr -d '\r' <"$dir/wapply.log" | grep -o 'total [0-9.]* ms' | head -n1 | cut -d' ' -f2)
    read -r wine_start _ < <(python3 "$tools" best 3 /dev/null "$wine_run" "$win_updater" --version)
    read -r ratio target < <(python3 "$tools" ratio "$wine_s" "$apply_s" 3)
    wine_rows+=("$(printf '%-12s %9s %9s %9s %9s %6s %-6s %8s %8s' "$label" "$wine_s" "$wine_start" "$wine_run_ms" \
      "$apply_s" "$ratio" "$target" "$wine_flushes" "$st_flushes")")
  fi
  read -r changed got_chunks got_mb < <(python3 "$tools" plan "$dir/apply.log")
  read -r want_chunks want_bytes < <(python3 "$tools" optimum \
    "$(checked_manifest "$node/stable/manifest-1-win32-x64.json")" \
    "$(checked_manifest "$node/stable/manifest-2-win32-x64.json")")
  want_mb=$(mb "$want_bytes")
  verdict=ok
  [ "$got_chunks" = "$want_chunks" ] && [ "$got_mb" = "$want_mb" ] || verdict=DIFFERS
  update_rows+=("$(printf '%-12s %6s %7s %8s %6s/%-6s %8s/%-8s %-7s %8s %8s' "$label" "$files" "$tree_mb" \
    "$changed" "$got_chunks" "$want_chunks" "$got_mb" "$want_mb" "$verdict" "$apply_s" "$(mib "$apply_kib")")")

  # Verification of the updated tree against b3sum over the same files, on one thread
  # and with its default threads, taken in turns so that load hits all three alike.
  # Targets: code-server at most 0.5 and 1.1 times these; the small tree 1.5 times.
  mapfile -d '' listed < <(cd "$install" && find . -path ./.quola-update -prune -o -type f -print0)
  verify_s=failed verify_kib=0 b3one_s= b3all_s=
  for _ in 1 2 3; do
    read -r t _ < <(cd "$install" && python3 "$tools" best 3 "$dir/b3sum.log" b3sum --num-threads 1 "${listed[@]}")
    b3one_s=$(python3 -c "print(min(x for x in [$t, ${b3one_s:-$t}]))")
    read -r t _ < <(cd "$install" && python3 "$tools" best 3 "$dir/b3sum.log" b3sum "${listed[@]}")
    b3all_s=$(python3 -c "print(min(x for x in [$t, ${b3all_s:-$t}]))")
    if read -r t kib < <(python3 "$tools" best 3 "$dir/verify.log" "$updater" --verify "${common[@]}") &&
      grep -q "verify: OK" "$dir/verify.log"; then
      [ "$verify_s" = failed ] && verify_s=$t
      verify_s=$(python3 -c "print(min($t, $verify_s))")
      verify_kib=$kib
    else
      say "$label: --verify did not pass: $(tail -n1 "$dir/verify.log")"
      verify_s=failed
      break
    fi
  done
  case $label in
    code-server) limit_one=0.5 limit_all=1.1 ;;
    small) limit_one=1.5 limit_all=1.5 ;;
    *) limit_one=inf limit_all=inf ;;
  esac
  if [ "$verify_s" != failed ]; then
    read -r ratio_one target_one < <(python3 "$tools" ratio "$verify_s" "$b3one_s" "$limit_one")
    read -r ratio_all target_all < <(python3 "$tools" ratio "$verify_s" "$b3all_s" "$limit_all")
  else
    ratio_one=- target_one=MISS ratio_all=- target_all=MISS
  fi
  [ "$limit_one" = inf ] && target_one=-
  [ "$limit_all" = inf ] && target_all=-
  verify_rows+=("$(printf '%-12s %6s %9s %9s %6s %-6s %9s %6s %-6s %8s' "$label" "${#listed[@]}" "$verify_s" \
    "$b3one_s" "$ratio_one" "$target_one" "$b3all_s" "$ratio_all" "$target_all" "$(mib "$verify_kib")")")
  if [ "$label" = small ]; then
    # Start-up: the updater's --version against b3sum's, in turns, best of 3 x 10.
    version_s= b3version_s=
    for _ in 1 2 3; do
      read -r t _ < <(python3 "$tools" best 10 /dev/null b3sum --version)
      b3version_s=$(python3 -c "print(min(x for x in [$t, ${b3version_s:-$t}]))")
      read -r t _ < <(python3 "$tools" best 10 /dev/null "$updater" --version)
      version_s=$(python3 -c "print(min(x for x in [$t, ${version_s:-$t}]))")
    done
    read -r ratio target < <(python3 "$tools" ratio "$version_s" "$b3version_s" 1.5)
    start_rows+=("$(printf '%-12s %9s %9s %6s %-6s' --version "$version_s" "$b3version_s" "$ratio" "$target")")
    read -r ratio target < <(python3 "$tools" ratio "$verify_s" "$b3all_s" 1.5)
    start_rows+=("$(printf '%-12s %9s %9s %6s %-6s' "--verify" "$verify_s" "$b3all_s" "$ratio" "$target")")
  fi
  stop_server

  case $label in
    code-server | library) limit=0.25 ;;
    small) limit=0.8 ;;
    *) limit=inf ;;
  esac
  read -r ratio target < <(python3 "$tools" ratio "$apply_s" "$casync_s" "$limit")
  [ "$limit" = inf ] && target=-
  durable_rows+=("$(printf '%-12s %9s %9s %9s %9s %6s %6s %-6s' "$label" "$apply_s" "$extract_s" "$sync_s" "$casync_s" \
    "$ratio" "$limit" "$target")")
  if [ "$with_patches" = 0 ]; then
    rm -rf "$dir"
    continue
  fi
  # Binary patches, in a node of their own at the CLI reference's level: build 1 is
  # installed from it, build 2 published on every core with patches and, in a copy,
  # with chunks alone (timed: patches may cost at most 1.2 times the chunks' time), and
  # the update to it measured.
  pnode=$dir/pnode
  "$publish" release --key "$work/key.pem" --root "$pnode" --channel stable --build 1 --version "$old" \
    --from "$dir/old" --level 19 >&2
  "$publish" serve --root "$pnode" --port 0 >"$dir/pserve.out" &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$dir/pserve.out" ] && break; sleep 0.1; done
  pinstall=$dir/pinstall
  mkdir -p "$pinstall"
  printf 'placeholder\n' >"$pinstall/quolatalk.exe"
  pcommon=(--channel stable --base-url "$(head -n1 "$dir/pserve.out")" --pubkey "$pubkey" --target "$pinstall")
  "$updater" --apply "${pcommon[@]}" >/dev/null 2>"$dir/pinstall.log"
  cp -a "$pnode" "$dir/pnode.chunks"
  publish2=(release --key "$work/key.pem" --channel stable --build 2 --version "$new" --from "$dir/new" --level 19
    --created 2026-01-01T00:00:00Z)
  sync
  t_chunks=$( { /usr/bin/time -f %e "$publish" "${publish2[@]}" --root "$dir/pnode.chunks" --patches 0 >/dev/null; } \
    2>&1 | tail -n1)
  sync
  t_all=$( { /usr/bin/time -f %e "$publish" "${publish2[@]}" --root "$pnode" >/dev/null; } 2>&1 | tail -n1)
  rm -rf "$dir/pnode.chunks"
  read -r pub_ratio pub_target < <(python3 "$tools" ratio "$t_all" "$t_chunks" 1.2)
  # What the update will download, in bytes (chunks and patches): the check's estimate.
  "$updater" --check --json "${pcommon[@]}" >"$dir/pcheck.json" 2>/dev/null || true
  patched_bytes=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["download_estimate"])' \
    "$dir/pcheck.json")
  sync
  read -r papply_s papply_kib papply_anon _ < <(python3 "$tools" measure "$dir/papply.log" \
    "$updater" --apply "${pcommon[@]}")
  stop_server
  diff -r --exclude=.quola-update -q "$dir/new" "$pinstall" >/dev/null ||
    { say "$label: the patched installation differs from the new tree"; exit 1; }
  # zstd --patch-from per file of the new tree (old file at the same path, else whole).
  zstd_bytes=$(cd "$dir/new" && find . -type f -print0 | python3 -c '
import os, subprocess, sys
old_root, total = sys.argv[1], 0
for path in sys.stdin.buffer.read().split(b"\0"):
    if not path:
        continue
    old = os.path.join(old_root.encode(), path)
    new = open(path, "rb").read()
    if os.path.isfile(old) and open(old, "rb").read() == new:
        continue
    size = max(len(new), os.path.getsize(old) if os.path.isfile(old) else 0, 1)
    window = max(10, (size - 1).bit_length())
    args = ["zstd", "-q", "-19", f"--long={window}", "-c", path.decode()]
    if os.path.isfile(old):
        args[4:4] = ["--patch-from", old.decode()]
    total += len(subprocess.run(args, check=True, capture_output=True).stdout)
print(total)' "$dir/old")
  read -r ratio target < <(python3 "$tools" ratio "$patched_bytes" "$zstd_bytes" 1.2)
  private_target=ok
  [ "$papply_anon" -le 65536 ] || private_target=MISS
  patch_rows+=("$(printf '%-12s %9s %9s %9s %6s %-6s %8s %8s %8s %-6s %8s %8s %6s %-6s' "$label" \
    "$(mb3 "$patched_bytes")" "$got_mb" "$(mb3 "$zstd_bytes")" "$ratio" "$target" "$papply_s" "$(mib "$papply_kib")" \
    "$(mib "$papply_anon")" "$private_target" "$t_chunks" "$t_all" "$pub_ratio" "$pub_target")")
  rm -rf "$dir"
done

echo "update (old -> new over loopback); downloaded/optimum: chunks, MB (compressed); wall time, peak RSS"
printf '%-12s %6s %7s %8s %13s %17s %-7s %8s %8s\n' pair files tree-MB changed chunks MB match wall-s rss-MiB
printf '%s\n' "${update_rows[@]}"
echo
echo "stage times of the update (ms, from its \"stage times:\" log line) and its flush calls"
printf '%-12s %8s %8s %8s %8s %8s %8s %8s\n' pair plan download assemble flush move finish flushes
printf '%s\n' "${stage_rows[@]}"
echo
echo "memory of the update: peak resident, private (anonymous) and file-backed; target: private <= 64 MiB"
printf '%-12s %9s %9s %9s %-6s\n' pair rss-MiB priv-MiB file-MiB target
printf '%s\n' "${memory_rows[@]}"
echo
echo "update against durable casync (casync extract --seed, then sync -f of its output; same pair, same run);"
echo "targets: code-server and library <= 0.25, small <= 0.8"
printf '%-12s %9s %9s %9s %9s %6s %6s %-6s\n' pair apply-s extract-s sync-s durable-s ratio limit target
printf '%s\n' "${durable_rows[@]}"
if [ ${#wine_rows[@]} -gt 0 ]; then
  echo
  echo "the same update by the Windows build under Wine (wall time includes Wine's start, shown alone as"
  echo "--version; run-ms: the run's own total from its stage line); target: at most 3 times Linux; flush calls"
  printf '%-12s %9s %9s %9s %9s %6s %-6s %8s %8s\n' pair wine-s wine-start run-ms linux-s ratio target flush-w \
    flush-l
  printf '%s\n' "${wine_rows[@]}"
fi
if [ ${#patch_rows[@]} -gt 0 ]; then
  echo
  echo "binary patches: MB downloaded with patches, chunks only (level 3 node), zstd --patch-from per file;"
  echo "ratio to zstd (target <= 1.2); apply wall time, peak RSS and private memory (target <= 64 MiB);"
  echo "publishing build 2 at level 19 on every core, chunks only and with patches (target <= 1.2)"
  printf '%-12s %9s %9s %9s %6s %-6s %8s %8s %8s %-6s %8s %8s %6s %-6s\n' pair patches chunks zstd ratio target \
    wall-s rss-MiB priv-MiB target pub-chk pub-pat ratio target
  printf '%s\n' "${patch_rows[@]}"
fi
echo
echo "verify of the updated tree against b3sum on 1 thread and default threads (best of 9 in turns);"
echo "targets: code-server <= 0.5 and <= 1.1, small <= 1.5"
printf '%-12s %6s %9s %9s %6s %-6s %9s %6s %-6s %8s\n' pair files verify-s b3-1thr-s ratio target b3sum-s ratio \
  target rss-MiB
printf '%s\n' "${verify_rows[@]}"
if [ ${#start_rows[@]} -gt 0 ]; then
  echo
  echo "start-up against b3sum (small tree; best of 30 in turns; target <= 1.5)"
  printf '%-12s %9s %9s %6s %-6s\n' run updater-s b3sum-s ratio target
  printf '%s\n' "${start_rows[@]}"
fi
