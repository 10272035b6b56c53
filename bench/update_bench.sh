#!/usr/bin/env bash
# End-to-end update benchmark on real application trees (see bench/README.md).
#
# For each pair of consecutive npm releases: both trees are published into a local
# update node served on loopback, the old one is installed, and the timed run is the
# `--apply` from the old build to the new one. Reported: chunks and bytes downloaded
# (the updater's plan line) against the least any update of this format must fetch
# (computed from the two signed manifests), wall time and peak memory; then `--verify`
# of the updated tree against `b3sum --num-threads 1` over the same files; and, for
# code-server, the update against `casync extract --seed` of the same pair.
# Binary patches: each pair is also published at level 19 with `--patches 3` (timed on
# one thread and on every core), and the update's download (chunks + patches) is set
# against the chunks-only download and a per-file `zstd -19 --long --patch-from` of the
# old file at the same path (the zstd CLI; new files compressed whole), with the target
# of at most 1.2 times the latter; apply time and peak memory against the 64 MiB budget.
# The small pair (a few files, one a rebuilt native program) shows start-up costs:
# `--verify` of its tree and `--version` against b3sum's. Every ratio is printed with
# the peer's figure from the same run, and each target with ok or MISSED.
#
# Usage: bench/update_bench.sh [pair...]   pairs: small code-server typescript esbuild (default: all)
# Environment: UPD_BUILD_DIR (default ./build), UPD_BENCH_CACHE (a folder that keeps the
# npm tarballs between runs; by default they are fetched into the temporary folder),
# UPD_BENCH_PATCHES=0 (leave out the binary-patch rows, which publish at level 19).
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
  "typescript typescript 5.9.2 5.9.3"
  "esbuild @esbuild/linux-x64 0.28.1 0.28.2"
)
selected=("$@")
[ ${#selected[@]} -eq 0 ] && selected=(small code-server typescript esbuild)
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
patch_rows=()
verify_rows=()
casync_rows=()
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
  "$publish" release --key "$work/key.pem" --root "$node" --channel stable --build 2 --version "$new" \
    --from "$dir/new" --level 3 --patches 0 >&2

  # The measured update. Its flushes cover the whole file system (syncfs), so the
  # publisher's output of a moment ago is written out first: the update pays for its
  # own data, as on a machine where nobody has just published a release.
  sync
  timed "$dir/apply.time" "$updater" --apply "${common[@]}" >/dev/null 2>"$dir/apply.log"
  diff -r --exclude=.quola-update -q "$dir/new" "$install" >/dev/null ||
    { say "$label: the updated installation differs from the new tree"; exit 1; }
  read -r changed got_chunks got_mb < <(python3 "$tools" plan "$dir/apply.log")
  read -r want_chunks want_bytes < <(python3 "$tools" optimum \
    "$(checked_manifest "$node/stable/manifest-1-win32-x64.json")" \
    "$(checked_manifest "$node/stable/manifest-2-win32-x64.json")")
  want_mb=$(mb "$want_bytes")
  read -r apply_s apply_kib < <(python3 "$tools" timev "$dir/apply.time")
  verdict=ok
  [ "$got_chunks" = "$want_chunks" ] && [ "$got_mb" = "$want_mb" ] || verdict=DIFFERS
  rss_target=ok
  [ "$apply_kib" -le 65536 ] || rss_target=MISSED
  update_rows+=("$(printf '%-12s %6s %7s %8s %6s/%-6s %8s/%-8s %-7s %8s %8s %-6s' "$label" "$files" "$tree_mb" \
    "$changed" "$got_chunks" "$want_chunks" "$got_mb" "$want_mb" "$verdict" "$apply_s" "$(mib "$apply_kib")" \
    "$rss_target")")

  # Verification of the updated tree against b3sum over the same files, on one thread
  # and with its default threads, taken in turns so that load hits all three alike.
  # Targets: code-server at most 1.0 and 1.1 times these; the small tree 1.5 times.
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
    code-server) limit_one=1.0 limit_all=1.1 ;;
    small) limit_one=1.5 limit_all=1.5 ;;
    *) limit_one=inf limit_all=inf ;;
  esac
  if [ "$verify_s" != failed ]; then
    read -r ratio_one target_one < <(python3 "$tools" ratio "$verify_s" "$b3one_s" "$limit_one")
    read -r ratio_all target_all < <(python3 "$tools" ratio "$verify_s" "$b3all_s" "$limit_all")
  else
    ratio_one=- target_one=MISSED ratio_all=- target_all=MISSED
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

  if [ "$label" = code-server ]; then
    store=$dir/casync.castr
    casync make --compression=zstd --store="$store" "$dir/new.caidx" "$dir/new" >/dev/null 2>"$dir/casync-make.log"
    timed "$dir/casync.time" casync extract --store="$store" --seed="$dir/old" "$dir/new.caidx" "$dir/casync-out" \
      >/dev/null 2>"$dir/casync-extract.log"
    diff -r -q "$dir/new" "$dir/casync-out" >/dev/null || { say "casync extract differs from the new tree"; exit 1; }
    read -r casync_s casync_kib < <(python3 "$tools" timev "$dir/casync.time")
    read -r ratio target < <(python3 "$tools" ratio "$apply_s" "$casync_s" 0.25)
    casync_rows+=("$(printf '%-12s %9s %9s %6s %-6s %10s %10s' "$label" "$apply_s" "$casync_s" "$ratio" "$target" \
      "$(mib "$apply_kib")" "$(mib "$casync_kib")")")
  fi
  if [ "$with_patches" = 0 ]; then
    rm -rf "$dir"
    continue
  fi
  # Binary patches, in a node of their own at the CLI reference's level: build 1 is
  # installed from it, build 2 published (timed on one thread, in a copy, and on
  # every core; both must give the same files) and the update to it measured.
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
  cp -a "$pnode" "$dir/pnode.one"
  publish2=(release --key "$work/key.pem" --channel stable --build 2 --version "$new" --from "$dir/new" --level 19
    --created 2026-01-01T00:00:00Z)
  t_one=$( { /usr/bin/time -f %e "$publish" "${publish2[@]}" --root "$dir/pnode.one" --threads 1 >/dev/null; } 2>&1 |
    tail -n1)
  t_all=$( { /usr/bin/time -f %e "$publish" "${publish2[@]}" --root "$pnode" >/dev/null; } 2>&1 | tail -n1)
  diff -r -q "$pnode" "$dir/pnode.one" >/dev/null || { say "$label: one thread published other files"; exit 1; }
  # What the update will download, in bytes (chunks and patches): the check's estimate.
  "$updater" --check --json "${pcommon[@]}" >"$dir/pcheck.json" 2>/dev/null || true
  patched_bytes=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["download_estimate"])' \
    "$dir/pcheck.json")
  sync
  timed "$dir/papply.time" "$updater" --apply "${pcommon[@]}" >/dev/null 2>"$dir/papply.log"
  stop_server
  diff -r --exclude=.quola-update -q "$dir/new" "$pinstall" >/dev/null ||
    { say "$label: the patched installation differs from the new tree"; exit 1; }
  read -r papply_s papply_kib < <(python3 "$tools" timev "$dir/papply.time")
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
  rss_target=ok
  [ "$papply_kib" -le 65536 ] || rss_target=MISSED
  patch_rows+=("$(printf '%-12s %9s %9s %9s %6s %-6s %8s %8s %-6s %9s %9s' "$label" "$(mb3 "$patched_bytes")" "$got_mb" \
    "$(mb3 "$zstd_bytes")" "$ratio" "$target" "$papply_s" "$(mib "$papply_kib")" "$rss_target" "$t_one" "$t_all")")
  rm -rf "$dir"
done

echo "update (old -> new over loopback); downloaded/optimum: chunks, MB (compressed); peak RSS (budget 64 MiB)"
printf '%-12s %6s %7s %8s %13s %17s %-7s %8s %8s %-6s\n' pair files tree-MB changed chunks MB match wall-s rss-MiB target
printf '%s\n' "${update_rows[@]}"
if [ ${#patch_rows[@]} -gt 0 ]; then
  echo
  echo "binary patches: MB downloaded with patches, chunks only (level 3 node), zstd --patch-from per file;"
  echo "ratio to zstd (target <= 1.2); apply wall time and peak RSS (budget 64 MiB); publish build 2 at level 19"
  printf '%-12s %9s %9s %9s %6s %-6s %8s %8s %-6s %9s %9s\n' pair patches chunks zstd ratio target wall-s rss-MiB \
    target pub-1thr pub-all
  printf '%s\n' "${patch_rows[@]}"
fi
echo
echo "verify of the updated tree against b3sum on 1 thread and default threads (best of 9 in turns);"
echo "targets: code-server <= 1.0 and <= 1.1, small <= 1.5"
printf '%-12s %6s %9s %9s %6s %-6s %9s %6s %-6s %8s\n' pair files verify-s b3-1thr-s ratio target b3sum-s ratio \
  target rss-MiB
printf '%s\n' "${verify_rows[@]}"
if [ ${#start_rows[@]} -gt 0 ]; then
  echo
  echo "start-up against b3sum (small tree; best of 30 in turns; target <= 1.5)"
  printf '%-12s %9s %9s %6s %-6s\n' run updater-s b3sum-s ratio target
  printf '%s\n' "${start_rows[@]}"
fi
if [ ${#casync_rows[@]} -gt 0 ]; then
  echo
  echo "update against casync extract --seed (same pair; target <= 0.25)"
  printf '%-12s %9s %9s %6s %-6s %10s %10s\n' pair apply-s casync-s ratio target apply-MiB casync-MiB
  printf '%s\n' "${casync_rows[@]}"
fi
