#!/usr/bin/env python3
"""Times the networked commands (status, sync --dry-run of 200 files, pair) against curl on the same request.

Both talk to the stand-in service of the tests (tests/fixtures/service.py: a CONNECT proxy and two TLS hosts on
loopback) through its proxy, with the platform's own trust: SSL_CERT_FILE unset, so each loads what it loads by
default, and SSL_CERT_DIR naming a folder that holds the system's hashed certificates (/etc/ssl/certs) and the
test CA, as update-ca-certificates would add it. Every command runs once untimed, then they run in turns (the
order rotating) and each turn gives each command's wall and CPU time (user and system, from its own resource
usage) as a ratio to curl's in that turn: status and pair against a GET of /v1/ping, sync against a GET of
/v1/session with the key. The table prints the medians with the targets, and the load before and after; the
exit status is 1 when a command's output differs or a target is missed.

usage: bench/service_bench.py [--program BINARY] [--rounds N] [--quick] [--curl CURL]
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
sys.path.insert(0, os.path.join(ROOT, "tests", "fixtures"))
import service  # noqa: E402

SYSTEM_FOLDER = "/etc/ssl/certs"
FILES = 200
QUICK_ROUNDS = 3
# Of curl's time on the same request: (wall, CPU).
TARGETS = (1.0, 0.8)
PAIRING = b'{\n  "api_key": "k3y",\n  "paired_at": "2026-12-01T10:20:30Z",\n  "depot": "default"\n}\n'
REACHABLE = b"API reachable. Run 'kelvora-sync sync --dry-run <folder>' to preview a sync.\n"


def trust_folder(scratch, ca_file):
    """A folder of the system's hashed names (links to the same files) with the test CA added under its hash."""
    folder = os.path.join(scratch, "certs")
    os.mkdir(folder)
    for name in os.listdir(SYSTEM_FOLDER):
        if len(name) > 9 and name[8] == "." and name[9:].isdigit():
            os.symlink(os.path.realpath(os.path.join(SYSTEM_FOLDER, name)), os.path.join(folder, name))
    digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", ca_file], stdout=subprocess.PIPE,
                            check=True).stdout.decode().strip()
    number = 0
    while os.path.lexists(os.path.join(folder, "%s.%d" % (digest, number))):
        number += 1
    shutil.copy(ca_file, os.path.join(folder, "%s.%d" % (digest, number)))
    return folder


def run_once(command, env, stdin):
    """(seconds, CPU seconds, standard output, exit status): the child is waited for by wait4 for its usage."""
    started = time.perf_counter()
    read_out, write_out = os.pipe()
    read_in, write_in = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.dup2(read_in, 0)
        os.dup2(write_out, 1)
        for descriptor in (read_in, write_in, read_out, write_out):
            os.close(descriptor)
        try:
            os.execvpe(command[0], command, env)
        finally:
            os._exit(127)
    os.close(read_in)
    os.close(write_out)
    os.write(write_in, stdin)
    os.close(write_in)
    chunks = []
    while True:
        chunk = os.read(read_out, 65536)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(read_out)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - started
    return elapsed, usage.ru_utime + usage.ru_stime, b"".join(chunks), os.waitstatus_to_exitcode(status)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "kelvora-sync"))
    parser.add_argument("--curl", default="curl")
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--quick", action="store_true", help="%d rounds" % QUICK_ROUNDS)
    options = parser.parse_args()
    if options.quick and options.rounds == parser.get_default("rounds"):
        options.rounds = QUICK_ROUNDS
    scratch = tempfile.mkdtemp(prefix="kelvora-service-bench-")
    failed = False
    try:
        with service.StandInService() as svc:
            home = os.path.join(scratch, "home")
            os.makedirs(os.path.join(home, ".kelvora"), mode=0o700)
            tree = os.path.join(scratch, "tree")
            for index in range(FILES):
                folder = os.path.join(tree, "d%02d" % (index % 10))
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, "f%04d" % index), "wb") as handle:
                    handle.truncate(index)
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "LC_ALL": "C",
                   "HTTPS_PROXY": svc.proxy_url, "SSL_CERT_DIR": trust_folder(scratch, svc.ca_file)}
            ping = "https://%s/v1/ping" % service.PRIMARY_HOST
            session = "https://%s/v1/session" % service.PRIMARY_HOST
            curl = [options.curl, "-q", "-s", "-o", "/dev/null", "--max-time", "8"]
            # label: (command, standard input, what its output must end with)
            commands = {
                "curl ping": (curl + [ping], b"", b""),
                "curl session": (curl + ["-H", "Authorization: Bearer k3y", session], b"", b""),
                "status": ([options.program, "status"], b"", b"\nAPI: reachable (service test)\n"),
                "sync": ([options.program, "sync", "--dry-run", tree], b"", b"\nUpload session granted.\n"),
                "pair": ([options.program, "pair"], b"k3y\n", b"Paste your depot API key: " + REACHABLE),
                "version": ([options.program, "version"], b"", b"\n"),
            }
            against = {"status": "curl ping", "sync": "curl session", "pair": "curl ping", "version": "curl ping"}
            print("load before: %s" % " ".join("%.2f" % value for value in os.getloadavg()))
            for label, (command, stdin, ending) in commands.items():
                with open(os.path.join(home, ".kelvora", "config.json"), "wb") as handle:
                    handle.write(PAIRING)
                _, _, out, status = run_once(command, env, stdin)
                if status != 0 or not out.endswith(ending):
                    print("%s: exit status %d, output %r" % (label, status, out[-200:]))
                    failed = True
            runs = {label: [] for label in commands}
            order = list(commands)
            for turn in range(options.rounds):
                shift = turn % len(order)
                for label in order[shift:] + order[:shift]:
                    command, stdin, _ = commands[label]
                    seconds, cpu, _, _ = run_once(command, env, stdin)
                    runs[label].append((seconds, cpu))
            print("load after: %s" % " ".join("%.2f" % value for value in os.getloadavg()))
            print("%d rounds; medians over the turns of each command's time / curl's on the same request" %
                  options.rounds)
            print("\n| command | against | wall ms | CPU ms | wall ratio | CPU ratio |")
            print("|---|---|---|---|---|---|")
            for label in commands:
                medians = [statistics.median(run[field] for run in runs[label]) * 1000 for field in (0, 1)]
                if label not in against:
                    print("| %s | | %.1f | %.1f | | |" % (label, *medians))
                    continue
                other = runs[against[label]]
                cells = []
                for field, most in zip((0, 1), TARGETS):
                    ratio = statistics.median(ours[field] / theirs[field] for ours, theirs in zip(runs[label], other))
                    if label == "version":
                        cells.append("%.3f" % ratio)
                        continue
                    missed = ratio > most
                    failed |= missed
                    cells.append("%.3f (<= %.1f %s)" % (ratio, most, "MISSED" if missed else "met"))
                print("| %s | %s | %.1f | %.1f | %s | %s |" % (label, against[label], *medians, *cells))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
