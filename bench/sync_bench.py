#!/usr/bin/env python3
"""Times `kelvora-sync sync --dry-run TREE` against `du -sb TREE` and a GNU find listing.

Builds (or reuses) two deterministic trees with bench/make-tree, checks that the report's
count, total and ten largest match what make-tree says, then runs the three commands alternately
on a warm cache and prints the median of the pairwise time ratios and each one's peak memory.

usage: bench/sync_bench.py [--dir SCRATCH] [--program BINARY] [--rounds N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAKE_TREE = os.path.join(ROOT, "bench", "make-tree")
TREES = [("T100K", ["100000", "--seed", "1"]), ("T1M", ["1000000", "--depth", "5", "--seed", "2"])]
UNITS = ["KB", "MB", "GB", "TB", "PB"]


def human_size(count):
    if count < 1024:
        return "%d B" % count
    value = count * (1 / 1024)
    unit = 0
    while value >= 1024.0 and unit < 4:
        value *= 1 / 1024
        unit += 1
    return "%.1f %s" % (value, UNITS[unit])


def ensure_tree(scratch, name, arguments):
    tree = os.path.join(scratch, name)
    top = tree + ".top"
    if os.path.isdir(tree) and os.path.isfile(top):
        return tree, top
    shutil.rmtree(tree, ignore_errors=True)
    print("building %s (once; reused on later runs)" % tree, flush=True)
    with open(top + ".part", "wb") as out:
        subprocess.run([sys.executable, MAKE_TREE, "--top", tree, *arguments], stdout=out, check=True)
    os.replace(top + ".part", top)
    return tree, top


def expected_report(tree, top):
    with open(top, "rb") as source:
        lines = source.read().splitlines()
    fields = dict(item.split(b"=") for item in lines[0].split()[1:])
    largest = []
    for position, line in enumerate(lines[1:], start=1):
        size, path = line.split(b"\t", 1)
        largest.append(b"  %2d. %10s  %s" % (position, human_size(int(size)).encode(), path))
    head = [b"Scanning folder: " + os.fsencode(tree), b"Files: " + fields[b"files"],
            b"Total size: " + human_size(int(fields[b"bytes"])).encode(), b"", b"Largest files:"]
    return b"\n".join(head + largest) + b"\n\nDry run: no changes uploaded.\n"


def timed(command, env):
    started = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, env=env, check=True)
    return time.perf_counter() - started


def peak_kilobytes(command, env):
    peaks = []
    for _ in range(3):
        finished = subprocess.run(["/usr/bin/time", "-f", "%M", *command], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, env=env, check=True)
        peaks.append(int(finished.stderr.split()[-1]))
    return statistics.median(peaks)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "kelvora-sync-bench"),
                        help="where the trees are built and kept (default: %(default)s)")
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "kelvora-sync"))
    parser.add_argument("--rounds", type=int, default=11)
    options = parser.parse_args()
    os.makedirs(options.dir, exist_ok=True)
    home = tempfile.mkdtemp(prefix="kelvora-bench-home-")
    env = dict(os.environ, LC_ALL="C", HOME=home)
    failed = False
    print("warm cache: every command runs once untimed before the timed rounds")
    for name, arguments in TREES:
        tree, top = ensure_tree(options.dir, name, arguments)
        ours = [options.program, "sync", "--dry-run", tree]
        commands = {"sync": ours, "du": ["du", "-sb", tree], "find": ["find", tree, "-type", "f", "-printf", "%s %P\n"]}
        report = subprocess.run(ours, stdout=subprocess.PIPE, env=env, check=True).stdout
        expected = expected_report(tree, top) + b"Pair the tool first: kelvora-sync pair\n"
        matches = report == expected
        failed |= not matches
        for command in commands.values():
            timed(command, env)
        times = {label: [] for label in commands}
        order = list(commands)
        for round_index in range(options.rounds):
            for label in order[round_index % 3:] + order[:round_index % 3]:
                times[label].append(timed(commands[label], env))
        against_du = statistics.median(s / d for s, d in zip(times["sync"], times["du"]))
        against_find = statistics.median(s / f for s, f in zip(times["sync"], times["find"]))
        print("%s: report %s make-tree --top" % (name, "matches" if matches else "DIFFERS FROM"))
        for label in commands:
            print("  %-4s median %7.1f ms  peak %6d KB" % (label, 1000 * statistics.median(times[label]),
                                                         peak_kilobytes(commands[label], env)))
        print("  sync/du   median ratio %.3f (target <= 1.0)" % against_du)
        print("  sync/find median ratio %.3f (target <= 0.85)" % against_find)
    shutil.rmtree(home, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
