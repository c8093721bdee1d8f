#!/usr/bin/env python3
"""Times `kelvora-sync sync --dry-run TREE` on all CPUs and on one against `du -sb` and GNU find.

Builds (or reuses) deterministic trees with bench/make_tree.py: 100,000 files, 1,000,000 files five
levels deep, 1,000,000 files in one folder, a chain of 25,000 nested folders and a comb, a chain
3,000 deep whose every level also holds 40 side folders (123,000 folders). It checks that the
report matches what make_tree.py says, then runs the commands in turns and prints, for each, the
median of its time divided by the program's single-CPU run in the same turn, its CPU time the same
way, and its peak memory and peak virtual size. Warm cache: every command runs once untimed first. Cold cache (--cold):
the page cache is dropped before every run, which needs root. Only ratios are printed as results.

"All CPUs" are those the bench may run on, or the list given with --cpus (as taskset takes it, such
as 0,1 or 0-3); yardsticks run on the same CPUs. The table names each target beside its ratio: on
2 and 4 CPUs given with --cpus, the single-CPU targets of those counts; against a yardstick labelled
"reference" (such as --yardstick "reference=walk-parallel -t N", N the CPUs of the run), the time
targets against it, and for the walk alone the same less each command's start-up, its time on an empty folder
(printed apart, against an empty C++ program and the reference's). --quick runs two small trees (10,000 files; a comb 500 deep with 20 side folders a
level) three rounds each, in well under a minute once they are built.

usage: bench/sync_bench.py [--dir SCRATCH] [--program BINARY] [--rounds N] [--cold-rounds N]
                           [--trees NAME,...] [--quick] [--cpus LIST] [--cold]
                           [--yardstick LABEL=COMMAND ...]
"""
import argparse
import ctypes
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MAKE_TREE = os.path.join(ROOT, "bench", "make_tree.py")
TREES = [
    ("T100K", ["100000", "--seed", "1"]),
    ("T1M", ["1000000", "--depth", "5", "--seed", "2"]),
    ("FLAT1M", ["1000000", "--shape", "flat", "--seed", "3"]),
    ("CHAIN", ["100000", "--shape", "chain", "--depth", "25000", "--seed", "4"]),
    ("COMB", ["1000", "--shape", "comb", "--depth", "3000", "--fanout", "40", "--seed", "5"]),
]
QUICK_TREES = [
    ("QUICK", ["10000", "--seed", "6"]),
    ("QUICKCOMB", ["1000", "--shape", "comb", "--depth", "500", "--fanout", "20", "--seed", "7"]),
]
QUICK_ROUNDS = 3
# Time on all CPUs as a fraction of the program's own single-CPU run, warm cache.
TARGETS = {"T1M": 0.15, "FLAT1M": 0.25, "CHAIN": 1.02}
# The same on the CPUs --cpus gives, by their number.
CPU_COUNT_TARGETS = {2: {"T1M": 0.55}, 4: {"T1M": 0.30}}
# CPU time as a fraction of the single-CPU run's, warm cache.
CPU_TARGETS = {"T1M": 1.3}
# Time as a fraction of the yardstick labelled "reference" (--yardstick "reference=walk-parallel -t N"), by cache.
REFERENCE = "reference"
REFERENCE_TARGETS = {"T1M": {"warm": 1.02, "cold": 1.0}, "FLAT1M": {"warm": 1.02, "cold": 1.0}}
# The same for the walk alone: each run's time less the median time of the same command on an empty folder (its
# start-up), by cache.
REFERENCE_WALK_TARGETS = {"T100K": {"warm": 1.02}}
# Time as a fraction of find's, warm cache: (on all CPUs, on one CPU).
FIND_TARGETS = {"COMB": (1.0, 1.5)}
PEAK_TARGET_KB = 16 * 1024
# Peak virtual size on all CPUs.
VIRTUAL_PEAK_TARGET_KB = 128 * 1024
UNITS = ["KB", "MB", "GB", "TB", "PB"]
ONE_CPU = "sync-1cpu"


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
    subprocess.run(["rm", "-rf", tree], check=True)
    print("building %s (once; reused on later runs)" % tree, flush=True)
    with open(top + ".part", "wb") as out:
        subprocess.run([sys.executable, MAKE_TREE, tree, *arguments], stdout=out, check=True)
    os.replace(top + ".part", top)
    return tree, top


def expected_report(tree, top):
    with open(top, "rb") as source:
        lines = source.read().splitlines()
    fields = dict(item.split(b"=") for item in lines[0].split())
    largest = []
    for position, line in enumerate(lines[1:], start=1):
        size, path = line.split(b"\t", 1)
        largest.append(b"  %2d. %10s  %s" % (position, human_size(int(size)).encode(), path))
    head = [b"Scanning folder: " + os.fsencode(tree), b"Files: " + fields[b"files"],
            b"Total size: " + human_size(int(fields[b"bytes"])).encode(), b"", b"Largest files:"]
    return b"\n".join(head + largest) + b"\n\nDry run: no changes uploaded.\n"


def drop_caches():
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as control:
        control.write("3\n")


def can_drop_caches():
    try:
        drop_caches()
        return None
    except OSError as failure:
        return failure.strerror


def measured(command, env):
    """(seconds, CPU seconds) of one run."""
    started = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.perf_counter() - started
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit("%s failed" % shlex.join(command))
    return elapsed, usage.ru_utime + usage.ru_stime


def become_subreaper():
    """Let this process inherit its orphaned descendants, so that it can wait for them itself."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(36, 1, 0, 0, 0) != 0:  # PR_SET_CHILD_SUBREAPER
        raise SystemExit("prctl(PR_SET_CHILD_SUBREAPER): %s" % os.strerror(ctypes.get_errno()))


def virtual_peak_kilobytes(pid):
    """The peak virtual size the running process `pid` has had so far (VmPeak), 0 once it is gone."""
    try:
        with open("/proc/%d/status" % pid, "rb") as status:
            for line in status:
                if line.startswith(b"VmPeak:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def peak_kilobytes(command, env):
    """The largest peak resident size of three runs, and the largest peak virtual size. A child forked from
    this process would count this process's own peak as its own (the kernel keeps the largest size a process
    had, and that of the memory it started from), so a small shell starts the command and leaves it, and this
    process, a subreaper, waits for the command and reads its rusage. The virtual size is read from /proc while
    the command runs, up to its exit (the kernel keeps no figure of it past that): a lower bound, as close as
    the reads come to the end."""
    peaks = []
    virtual = 0
    for _ in range(3):
        started = subprocess.run(["sh", "-c", '"$@" >/dev/null & echo $!', "sh", *command], stdout=subprocess.PIPE,
                                 env=env, check=True)
        pid = int(started.stdout)
        while os.waitid(os.P_PID, pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None:
            virtual = max(virtual, virtual_peak_kilobytes(pid))
            time.sleep(0.0002)
        _, status, usage = os.wait4(pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            raise SystemExit("%s failed" % shlex.join(command))
        peaks.append(usage.ru_maxrss)
    return max(peaks), virtual


def rounds_of(commands, env, rounds, cold):
    runs = {label: [] for label in commands}
    order = list(commands)
    if not cold:
        for command in commands.values():
            measured(command, env)
    for turn in range(rounds):
        shift = turn % len(order)
        for label in order[shift:] + order[:shift]:
            if cold:
                drop_caches()
            runs[label].append(measured(commands[label], env))
    return runs


def empty_program(scratch):
    """An empty C++ program built like the program (the C++ runtime linked dynamically), or None without a
    compiler: the least a C++ program's start-up can cost."""
    binary = os.path.join(scratch, "empty-program")
    source = binary + ".cpp"
    with open(source, "w") as out:
        out.write("int main() { return 0; }\n")
    compiler = shutil.which("c++")
    if compiler is None or subprocess.run([compiler, "-O2", "-o", binary, source]).returncode != 0:
        return None
    return binary


def start_ups(commands_for, scratch, env, rounds):
    """The median time of each command on an empty folder, with that of an empty C++ program."""
    empty = os.path.join(scratch, "EMPTY")
    os.makedirs(empty, exist_ok=True)
    commands = commands_for(empty)
    program = empty_program(scratch)
    if program is not None:
        commands["empty C++ program"] = [program]
    runs = rounds_of(commands, env, rounds, False)
    return {label: statistics.median(run[0] for run in runs[label]) for label in commands}


def ratios(runs, label, field):
    return statistics.median(a[field] / b[field] for a, b in zip(runs[label], runs[ONE_CPU]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dir", default=os.path.join(tempfile.gettempdir(), "kelvora-sync-bench"),
                        help="where the trees are built and kept (default: %(default)s)")
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "kelvora-sync"))
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--cold-rounds", type=int, default=3)
    parser.add_argument("--trees", help="the trees to run, of %s (default: all)" %
                        ",".join(name for name, _ in TREES + QUICK_TREES))
    parser.add_argument("--quick", action="store_true",
                        help="run the small trees %s, %d rounds" % (",".join(name for name, _ in QUICK_TREES),
                                                                      QUICK_ROUNDS))
    parser.add_argument("--cpus", help="the CPUs of the all-CPU runs, as taskset -c takes them (default: all)")
    parser.add_argument("--cold", action="store_true", help="also time with the page cache dropped before each run")
    parser.add_argument("--yardstick", action="append", default=[], metavar="LABEL=COMMAND",
                        help="another command to time, given the tree as its last argument")
    options = parser.parse_args()
    if options.quick and options.rounds == parser.get_default("rounds"):
        options.rounds = QUICK_ROUNDS
    os.makedirs(options.dir, exist_ok=True)
    become_subreaper()
    home = tempfile.mkdtemp(prefix="kelvora-bench-home-")
    env = dict(os.environ, LC_ALL="C", HOME=home)
    allowed = os.sched_getaffinity(0)
    if options.cpus:
        chosen = subprocess.run(["taskset", "-c", options.cpus, sys.executable, "-c",
                                 "import os; print(len(os.sched_getaffinity(0)), min(os.sched_getaffinity(0)))"],
                                stdout=subprocess.PIPE, check=True).stdout.split()
        cpus, one_cpu = int(chosen[0]), chosen[1].decode()
    else:
        cpus, one_cpu = len(allowed), str(min(allowed))
    cold_refused = can_drop_caches() if options.cold else "not asked for (--cold)"
    print("%d CPUs%s; warm cache: every command runs once untimed first; cold cache: %s" %
          (cpus, " (%s)" % options.cpus if options.cpus else "",
           "page cache dropped before every run" if cold_refused is None else "not measured, " + cold_refused))
    print("ratios are medians over paired turns of each command's time (CPU time) / %s's" % ONE_CPU)
    failed = False
    table = []
    if options.trees:
        wanted = options.trees.split(",")
    else:
        wanted = [name for name, _ in (QUICK_TREES if options.quick else TREES)]
    all_cpus = ["taskset", "-c", options.cpus] if options.cpus else []

    def commands_for(tree):
        ours = [options.program, "sync", "--dry-run", tree]
        commands = {"sync": all_cpus + ours, ONE_CPU: ["taskset", "-c", one_cpu, *ours],
                    "du -sb": ["du", "-sb", tree], "find": ["find", tree, "-type", "f", "-printf", "%s %P\n"]}
        for yardstick in options.yardstick:
            label, command = yardstick.split("=", 1)
            commands[label] = all_cpus + shlex.split(command) + [tree]
        return commands

    start_up = start_ups(commands_for, options.dir, env, max(options.rounds, 11))
    print("start-up, the median time on an empty folder: %s" % ", ".join(
        "sync / %s %.3f" % (label, start_up["sync"] / start_up[label]) for label in start_up if label != "sync"),
        flush=True)
    for name, arguments in TREES + QUICK_TREES:
        if name not in wanted:
            continue
        tree, top = ensure_tree(options.dir, name, arguments)
        commands = commands_for(tree)
        # A yardstick that cannot scan the tree (the reference's paths grow past what the system takes whole
        # on CHAIN) is left out of that tree's runs rather than ending the bench.
        for label in [label for label in commands if label not in ("sync", ONE_CPU)]:
            if subprocess.run(commands[label], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
                print("%s: %s fails on this tree, left out" % (name, label), flush=True)
                del commands[label]
        expected = expected_report(tree, top) + b"Pair the tool first: kelvora-sync pair\n"
        matches = all(subprocess.run(command, stdout=subprocess.PIPE, env=env, check=True).stdout == expected
                      for command in (commands["sync"], commands[ONE_CPU]))
        failed |= not matches
        print("%s: report %s make_tree.py's" % (name, "matches" if matches else "DIFFERS FROM"), flush=True)
        passes = [("warm", options.rounds, False)]
        warm_peak = (0, 0)
        if cold_refused is None:
            passes.append(("cold", options.cold_rounds, True))
        for cache, rounds, cold in passes:
            runs = rounds_of(commands, env, rounds, cold)
            peaks = {label: peak_kilobytes(command, env) for label, command in commands.items()} if not cold else {}
            for label in commands:
                print("  %s %-10s time %6.3f  cpu %6.3f%s" %
                      (cache, label, ratios(runs, label, 0), ratios(runs, label, 1),
                       "  peak %7d KB, virtual %7d KB" % peaks[label] if peaks else ""), flush=True)
            peak = (max(peaks["sync"][0], peaks[ONE_CPU][0]), peaks["sync"][1]) if peaks else warm_peak
            warm_peak = peak
            table.append((name, cache, runs, peak))
    yardsticks = [yardstick.split("=", 1)[0] for yardstick in options.yardstick]
    count_targets = CPU_COUNT_TARGETS.get(cpus, {}) if options.cpus else TARGETS
    columns = [("sync", ONE_CPU, 0, lambda name, cache: count_targets.get(name) if cache == "warm" else None),
               ("cpu", ONE_CPU, 1, lambda name, cache: CPU_TARGETS.get(name) if cache == "warm" else None),
               ("sync", "du -sb", 0, lambda name, cache: None),
               ("sync", "find", 0, lambda name, cache: FIND_TARGETS.get(name, (None, None))[0] if cache == "warm"
                else None),
               ("sync-1cpu", "find", 0, lambda name, cache: FIND_TARGETS.get(name, (None, None))[1] if cache == "warm"
                else None)]
    columns += [("sync", label, 0, (lambda name, cache: REFERENCE_TARGETS.get(name, {}).get(cache))
                 if label == REFERENCE else (lambda name, cache: None)) for label in yardsticks]
    if REFERENCE in yardsticks:
        columns.append(("sync walk", REFERENCE + " walk", 0,
                        lambda name, cache: REFERENCE_WALK_TARGETS.get(name, {}).get(cache)))
    print("\n| tree | cache | %s | peak KB | peak virtual KB |" %
          " | ".join("%s / %s" % (top, bottom) for top, bottom, _, _ in columns))
    print("|---|---|%s---|---|" % ("---|" * len(columns)))
    for name, cache, runs, (peak, virtual) in table:
        cells = []
        for top, bottom, field, target_of in columns:
            if top == "cpu":
                ratio = ratios(runs, "sync", 1)
            elif top.removesuffix(" walk") not in runs or bottom.removesuffix(" walk") not in runs:
                cells.append("n/a")
                continue
            elif top == "sync walk":
                ratio = statistics.median((a[0] - start_up["sync"]) / (b[0] - start_up[REFERENCE])
                                          for a, b in zip(runs["sync"], runs[REFERENCE]))
            else:
                ratio = statistics.median(a[field] / b[field] for a, b in zip(runs[top], runs[bottom]))
            most = target_of(name, cache)
            # Against find the program must be faster, not as fast.
            below = top == "sync" and bottom == "find"
            missed = most is not None and (ratio >= most if below else ratio > most)
            failed |= missed
            cells.append("%.3f%s" % (ratio, "" if most is None else " (%s %.2f %s)" % (
                "<" if below else "<=", most, "MISSED" if missed else "met")))
        failed |= peak >= PEAK_TARGET_KB
        # Only the all-CPU run of the machine's CPUs has the target.
        virtual_missed = not options.cpus and virtual > VIRTUAL_PEAK_TARGET_KB
        failed |= virtual_missed
        print("| %s | %s | %s | %d%s | %d%s |" % (name, cache, " | ".join(cells), peak,
                                                 "" if peak < PEAK_TARGET_KB else " (over 16 MB)", virtual,
                                                 " (over 128 MB)" if virtual_missed else ""))
    shutil.rmtree(home, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
