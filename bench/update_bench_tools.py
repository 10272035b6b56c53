#!/usr/bin/env python3
"""Helpers of update_bench.sh.

  optimum OLD_MANIFEST NEW_MANIFEST
      Prints "<chunks> <bytes>": what an update from the old build to the new one has to
      download at the least. A file is changed when its path is new or its hash differs.
      The chunks the changed files need are taken once each; a chunk is already on the
      machine when a file of the old build that sits at a path the new build also has
      holds it (the updater cuts those files into the same chunks and reuses them; files
      that the new build drops are deleted, not searched). Everything else is downloaded,
      counted in compressed bytes.

  timev FILE
      Prints "<wall seconds> <peak RSS KiB>" from a `/usr/bin/time -v` report.

  plan LOGFILE
      Prints "<changed> <download chunks> <download MB>" from the updater's "plan:" line.

  best N LOG COMMAND...
      Runs COMMAND N times (stdout discarded, stderr of the first run into LOG) and
      prints "<best wall seconds> <largest peak RSS KiB>"; fails when a run fails.

  pick PACKAGE OLD NEW
      Prints "OLD NEW": the requested pair when both versions exist on the npm registry,
      otherwise the newest published version not above NEW and the version published
      just before it (a note goes to stderr).

  small DEST VARIANT
      Writes the small tree of a security update into DEST: a native helper program
      built with the system C compiler (VARIANT changes a few of its constants and its
      code), a large script and a few text files, 1 to 2 MB in all. Variants 1 and 2
      differ in the helper, the script's tail and two of the text files.

  ratio VALUE PEER LIMIT
      Prints "<VALUE/PEER> <ok|MISS>": the ratio at two decimals and whether it is at
      most LIMIT.

  measure LOG COMMAND...
      Runs COMMAND once (stdout discarded, stderr into LOG) and prints "<wall seconds>
      <peak RSS KiB> <peak private KiB> <peak file-backed KiB>": the peak resident size
      from the kernel's account (wait4), the private (anonymous) and file-backed parts
      as the highest RssAnon and RssFile of /proc/PID/status, sampled every 2 ms (a
      peak shorter than that can slip through); fails when the command fails.

  stages LOGFILE
      Prints "<plan> <download> <assemble> <flush> <move> <finish> <flush calls>" from
      the updater's "stage times:" line (milliseconds).
"""
import json
import os
import re
import resource
import subprocess
import sys
import time


def optimum(old_path, new_path):
    with open(old_path, encoding="utf-8") as f:
        old = json.load(f)
    with open(new_path, encoding="utf-8") as f:
        new = json.load(f)
    old_by_path = {entry["path"]: entry for entry in old["files"]}
    held = set()
    for entry in new["files"]:
        previous = old_by_path.get(entry["path"])
        if previous is not None:
            held.update(chunk["hash"] for chunk in previous["chunks"])
    needed = {}
    for entry in new["files"]:
        previous = old_by_path.get(entry["path"])
        if previous is not None and previous["blake3"] == entry["blake3"] and previous["size"] == entry["size"]:
            continue
        for chunk in entry["chunks"]:
            if chunk["hash"] not in held:
                needed.setdefault(chunk["hash"], chunk["zsize"])
    print(len(needed), sum(needed.values()))


def timev(path):
    wall = rss = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("Elapsed (wall clock) time"):
                clock = line.rsplit(": ", 1)[1].split(":")
                wall = 0.0
                for part in clock:
                    wall = wall * 60 + float(part)
            elif line.startswith("Maximum resident set size"):
                rss = int(line.rsplit(": ", 1)[1])
    if wall is None or rss is None:
        sys.exit(f"no timing in {path}")
    print(f"{wall:.2f} {rss}")


def print_first_match(path, pattern, what):
    """Prints the groups of the first line of the log at `path` that `pattern` matches."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            found = pattern.search(line)
            if found:
                print(*found.groups())
                return
    sys.exit(f"no {what} in {path}")


def plan(path):
    pattern = re.compile(r"plan: \d+ files \((\d+) changed\); chunks reuse-file \d+, reuse-local \d+, "
                         r"cached \d+, download (\d+) \(([0-9.]+) MB\)")
    print_first_match(path, pattern, "plan line")


def best(count, log, *command):
    wall, rss = None, 0
    for i in range(int(count)):
        with open(log if i == 0 else os.devnull, "wb") as err:
            start = time.perf_counter()
            child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=err)
            _, status, usage = os.wait4(child.pid, 0)
            elapsed = time.perf_counter() - start
        if status != 0:
            sys.exit(f"{command[0]} failed (status {status})")
        wall = elapsed if wall is None else min(wall, elapsed)
        rss = max(rss, usage.ru_maxrss)
    print(f"{wall:.4f} {rss}")


def npm_versions(package):
    out = subprocess.run(["npm", "view", package, "versions", "--json"], check=True,
                         capture_output=True, text=True).stdout
    versions = json.loads(out)
    return versions if isinstance(versions, list) else [versions]


def pick(package, old, new):
    versions = npm_versions(package)
    if old in versions and new in versions:
        print(old, new)
        return

    def key(version):
        return [int(x) if x.isdigit() else -1 for x in re.split(r"[.+-]", version)]

    stable = sorted((v for v in versions if re.fullmatch(r"\d+\.\d+\.\d+", v)), key=key)
    candidates = [v for v in stable if key(v) <= key(new)]
    if len(candidates) < 2:
        sys.exit(f"{package}: no two releases up to {new}")
    picked = candidates[-2:]
    print(f"note: {package} {old} -> {new} is not on the registry; using {picked[0]} -> {picked[1]}",
          file=sys.stderr)
    print(*picked)


def measure(log, *command):
    peaks = {"RssAnon:": 0, "RssFile:": 0}
    with open(log, "wb") as err:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=err)
        status_path = f"/proc/{child.pid}/status"
        while child.poll() is None:
            try:
                with open(status_path, encoding="ascii") as f:
                    for line in f:
                        key = line.split(None, 1)[0]
                        if key in peaks:
                            peaks[key] = max(peaks[key], int(line.split()[1]))
            except (OSError, ValueError, IndexError):
                pass
            time.sleep(0.002)
        elapsed = time.perf_counter() - start
        # poll() reaped the child, the only one this process starts: its peak is the children's.
        usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    if child.returncode != 0:
        sys.exit(f"{command[0]} failed (status {child.returncode})")
    print(f"{elapsed:.3f} {usage.ru_maxrss} {peaks['RssAnon:']} {peaks['RssFile:']}")


def stages(path):
    pattern = re.compile(r"stage times: plan ([0-9.]+) ms, download ([0-9.]+) ms, assemble ([0-9.]+) ms, "
                         r"flush ([0-9.]+) ms, move ([0-9.]+) ms, finish ([0-9.]+) ms, total [0-9.]+ ms; "
                         r"(\d+) flush calls")
    print_first_match(path, pattern, "stage times")


HELPER_C = r"""
#include <stdio.h>
#include <string.h>

#define VARIANT %(variant)d
static const unsigned table[] = {%(table)s};

static unsigned mix(unsigned h, unsigned v) {
  h ^= v + 0x9e3779b9u + (h << 6) + (h >> 2);
#if VARIANT > 1
  h ^= h >> 15;  /* the fix of the second build */
#endif
  return h * %(multiplier)du;
}

int main(int argc, char** argv) {
  unsigned h = %(seed)du;
  for (unsigned i = 0; i < sizeof table / sizeof table[0]; ++i) h = mix(h, table[i]);
  for (int i = 1; i < argc; ++i) h = mix(h, (unsigned)strlen(argv[i]));
  printf("quolaTalk helper %%d.%%d: %%08x\n", 1, VARIANT, h);
  return 0;
}
"""


def small(dest, variant):
    import random
    variant = int(variant)
    os.makedirs(os.path.join(dest, "resources"), exist_ok=True)
    rng = random.Random(7)  # the same table in both builds, save the entries a fix touched
    table = [rng.getrandbits(32) for _ in range(150_000)]
    if variant > 1:
        for i in range(0, len(table), 9973):
            table[i] ^= 0x5a5a
    source = os.path.join(dest, "helper.c")
    with open(source, "w", encoding="ascii") as f:
        f.write(HELPER_C % {"variant": variant, "table": ",".join(map(str, table)),
                            "multiplier": 2654435761 if variant == 1 else 2246822519,
                            "seed": 2166136261 + variant})
    subprocess.run(["cc", "-O2", "-o", os.path.join(dest, "helper"), source], check=True)
    os.remove(source)
    words = ["message", "contact", "window", "status", "online", "away", "typing", "send", "attach", "call"]
    rng = random.Random(11)
    lines = [f"function f{i}(a, b) {{ return {rng.choice(words)!r} + a * {rng.randrange(1000)} + b; }}"
             for i in range(7_000)]
    if variant > 1:
        lines[-400:] = [line.replace("+ b;", "- b;") for line in lines[-400:]]
    with open(os.path.join(dest, "resources", "app.js"), "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(dest, "resources", "strings.json"), "w", encoding="ascii") as f:
        f.write("{\n" + ",\n".join(f'  "{w}": "{w.title()}"' for w in words) +
                (',\n  "retry": "Retry"' if variant > 1 else "") + "\n}\n")
    with open(os.path.join(dest, "README.txt"), "w", encoding="ascii") as f:
        f.write(f"quolaTalk 1.{variant}\n\nA chat application.\n")
    with open(os.path.join(dest, "LICENSE.txt"), "w", encoding="ascii") as f:
        f.write("Permission is granted to use this software.\n" * 40)


def median(*values):
    """The median of an odd number of figures, and the 1-based place of the run that gave it."""
    ranked = sorted(range(len(values)), key=lambda i: float(values[i]))
    middle = ranked[len(ranked) // 2]
    print(values[middle], middle + 1)


def ratio(value, peer, limit):
    value, peer = float(value), float(peer)
    r = value / peer if peer > 0 else float("inf")
    print(f"{r:.2f}", "ok" if r <= float(limit) else "MISS")


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    {"optimum": optimum, "timev": timev, "plan": plan, "best": best, "pick": pick, "small": small,
     "ratio": ratio, "measure": measure, "stages": stages, "median": median}[command](*args)
