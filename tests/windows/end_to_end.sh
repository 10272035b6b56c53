#!/usr/bin/env bash
# The Windows updater end to end under Wine, against a loopback node served by the
# Linux release tool: the program's PE header (GUI subsystem, system DLLs only),
# --check, --apply (into a folder and with a file whose names are not ASCII), the
# instance lock, --verify with and without --dry-run, and the self-update of an
# updater that runs from inside the installation (refused to start its successor as
# an administrator from a folder others can change).
#
# usage: end_to_end.sh PUBLISH_EXE UPDATER_EXE NEXT_UPDATER_EXE NEXT_VERSION LOCK_HOLDER_EXE WINE_RUN WORK_DIR
set -euo pipefail
publish=$1 updater=$2 next_updater=$3 next_version=$4 lock_holder=$5 wine_run=$6 work=$7

fail() { echo "FAIL: $*" >&2; exit 1; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }
expect_eq() {  # expect_eq WHAT EXPECTED ACTUAL
  [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"
}

rm -rf "$work" && mkdir -p "$work"

# A program of the GUI subsystem (no console window opens beside the application's
# splash screen) that imports only DLLs every Windows has.
headers=$(x86_64-w64-mingw32-objdump -p "$updater")
subsystem=$(sed -n 's/^Subsystem[[:space:]]*//p' <<<"$headers")
expect_eq "PE subsystem" "00000002	(Windows GUI)" "$subsystem"
while read -r dll; do
  case "${dll,,}" in
    kernel32.dll | user32.dll | gdi32.dll | advapi32.dll | shell32.dll | ole32.dll | oleaut32.dll | uuid.dll | \
      ws2_32.dll | winhttp.dll | crypt32.dll | bcrypt.dll | dwmapi.dll | comdlg32.dll | imm32.dll | winmm.dll | \
      version.dll | uxtheme.dll | shcore.dll | dwrite.dll | d3d11.dll | dxgi.dll | d3d9.dll | d3d12.dll | \
      dcomp.dll | usp10.dll | shlwapi.dll | comctl32.dll | netapi32.dll | userenv.dll | wtsapi32.dll | setupapi.dll | mpr.dll | authz.dll | \
      msvcrt.dll | api-ms-win-*) ;;
    *) fail "the updater imports $dll, which Windows does not ship" ;;
  esac
done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")

export WINEPREFIX=${UPD_WINE_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/quolatalk-wine}
"$wine_run" cmd /c exit 0  # makes the prefix on first use
# The updater's per-user files live in the prefix's own profile (Wine sets APPDATA
# from it); start from nothing there.
user_data="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/quolaTalk"
rm -rf "$user_data"
log="$user_data/updater/logs/updater.log"

pubkey=$("$publish" keygen --out "$work/key")
release() {  # release BUILD VERSION TREE UPDATER_VERSION
  "$publish" release --key "$work/key" --root "$work/node" --channel stable --build "$1" --version "$2" \
    --from "$3" --updater-version "$4" --level 3 >/dev/null
}
mkdir -p "$work/tree1/sub" "$work/tree2/sub" "$work/tree2/данные"
printf 'app one' > "$work/tree1/quolatalk.exe"
printf 'old' > "$work/tree1/sub/old.txt"
cp "$updater" "$work/tree1/quolatalk-updater.exe"
printf 'app two' > "$work/tree2/quolatalk.exe"
printf 'новый файл' > "$work/tree2/данные/Файл.txt"
head -c 300000 /dev/urandom > "$work/tree2/sub/big.bin"
cp "$updater" "$work/tree2/quolatalk-updater.exe"
release 1 1.0.0 "$work/tree1" 0.2.0
release 2 2.0.0 "$work/tree2" 0.2.0

"$publish" serve --root "$work/node" > "$work/url" 2>"$work/serve.err" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
url=$(head -n1 "$work/url")
[ -n "$url" ] || fail "the node did not start: $(cat "$work/serve.err")"

# Build 1, installed by hand, in a folder whose name is not ASCII (it reaches the
# updater through the wide command line).
install=$work/установка
cp -r "$work/tree1" "$install"
mkdir -p "$install/.quola-update"
cp "$work/node/stable/manifest-1-win32-x64.json" "$install/.quola-update/installed.json"

run() {  # run EXE ARGS...: sets code, out, err
  set +e
  "$wine_run" "$@" > "$work/out" 2> "$work/err"
  code=$?
  set -e
  out=$(tr -d '\r' < "$work/out")
  err=$(tr -d '\r' < "$work/err")
}
common=(--channel stable --base-url "$url" --pubkey "$pubkey" --target "$(winpath "$install")")

run "$updater" --check "${common[@]}"
expect_eq "--check exit code ($err)" 10 "$code"
[[ "$out" == *"build 2"* ]] || fail "--check output: $out"

# The instance lock: a holder makes --apply end with 3 and change nothing.
"$wine_run" "$lock_holder" "$(winpath "$work/locked")" 8000 &
holder=$!
for _ in $(seq 200); do [ -f "$work/locked" ] && break; sleep 0.1; done
[ -f "$work/locked" ] || fail "the lock holder did not start"
run "$updater" --apply "${common[@]}"
expect_eq "--apply while locked ($err)" 3 "$code"
wait $holder

run "$updater" --apply "${common[@]}"
expect_eq "--apply exit code ($err)" 0 "$code"
expect_eq "--apply output" "updated to build 2 (2.0.0)" "$out"
diff -r --exclude=.quola-update "$work/tree2" "$install" || fail "the installation is not build 2"

run "$updater" --check "${common[@]}"
expect_eq "--check after the update ($err)" 0 "$code"

printf 'damaged' > "$install/sub/big.bin"
rm "$install/данные/Файл.txt"
run "$updater" --verify --dry-run "${common[@]}"
expect_eq "--verify --dry-run exit code ($err)" 12 "$code"
cmp -s "$install/sub/big.bin" "$work/tree2/sub/big.bin" && fail "--dry-run repaired"
run "$updater" --verify "${common[@]}"
expect_eq "--verify exit code ($err)" 0 "$code"
diff -r --exclude=.quola-update "$work/tree2" "$install" || fail "--verify did not repair"

# Self-update: build 3 carries a newer updater, and the updater inside the installation
# replaces itself. Wine's user holds an administrator's token and every folder is
# writable by everyone, so, as an elevated run on Windows must, it refuses to start
# the new program from a folder others can change: the run ends with that error, the
# new updater in place, and the installation as it was. The new updater, started
# again, applies the release.
cp -r "$work/tree2" "$work/tree3"
printf 'app three' > "$work/tree3/quolatalk.exe"
cp "$next_updater" "$work/tree3/quolatalk-updater.exe"
release 3 3.0.0 "$work/tree3" "$next_version"
run "$install/quolatalk-updater.exe" --apply "${common[@]}"
expect_eq "self-updating --apply exit code as an administrator ($err)" 1 "$code"
[[ "$err" == *"self-updating updater: 0.2.0 -> $next_version"* ]] || fail "no self-update: $err"
[[ "$err" == *"can be changed by a non-administrator"* ]] || fail "the new updater was started: $err"
diff -r --exclude=.quola-update --exclude=quolatalk-updater.exe "$work/tree2" "$install" ||
  fail "the refused relaunch changed the installation"
run "$install/quolatalk-updater.exe" --apply "${common[@]}"
expect_eq "--apply by the new updater ($err)" 0 "$code"
diff -r --exclude=.quola-update "$work/tree3" "$install" || fail "the installation is not build 3"
run "$install/quolatalk-updater.exe" --version
expect_eq "version after the self-update" "$next_version" "$out"
echo "end to end: all passed"
