"""Fault cases: a full disk, odd things where the pairing file or its folder belong, a missing home,
closed or blocked standard streams, and trees that are huge, deep, oddly named or changing under the walk.
Each ends with a clear message and nothing lost."""
import os
import random
import re
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time

import harness
from texts import (DRY_RUN, NOT_PAIRED, PAIR_FIRST, PAIRED, PROMPT, STATUS_UNREACHABLE, SYNC_UNREACHABLE,
                   largest_line, report)

EARLIER = (b'{\n  "api_key": "old-key",\n  "paired_at": "2001-02-03T04:05:06Z",\n  "depot": "team",\n'
           b'  "storage_used_bytes": 5\n}\n')


def closed_port():
    """A loopback port with nothing listening: the service counts as unreachable, at once."""
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class FaultTest(harness.ProgramTest):
    def setUp(self):
        super().setUp()
        self.env = self.environment(HTTPS_PROXY="http://127.0.0.1:%d" % closed_port())

    def assertFailed(self, outcome, stdout, prefix, cause):
        """`outcome` is exit status 1, `stdout`, and the error `prefix` + `cause`; Windows words the cause itself."""
        code, out, err = outcome
        self.assertEqual((code, out), (1, stdout), err)
        self.assertErrorWithCause(err, prefix, cause)

    def run_with(self, args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, env=None, **options):
        completed = subprocess.run([harness.PROGRAM, *args], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                                   env=env or self.env, cwd=self.scratch, timeout=60, **options)
        return completed.returncode, completed.stdout, completed.stderr


class PairingFileFaults(FaultTest):
    def full_disk_runner(self):
        """A way to mount a tmpfs of our own: a private mount namespace as root, else a user namespace."""
        for runner in (["unshare", "--mount", "--propagation", "private"], ["unshare", "-rm"]):
            if shutil.which(runner[0]) and subprocess.run([*runner, "true"], capture_output=True).returncode == 0:
                return runner
        return None

    def test_full_disk_while_pairing_keeps_the_previous_file(self):
        runner = self.full_disk_runner()
        out = os.path.join(self.scratch, "out")
        os.mkdir(out)
        earlier = os.path.join(self.scratch, "earlier.json")
        with open(earlier, "wb") as handle:
            handle.write(EARLIER)
        if runner is None:
            if harness.WINDOWS:
                self.skipTest("under Wine: no mount namespace, and a file-size limit would stop Wine's own writes too")
            # No namespace to mount in: the file-size limit fails the write the same way.
            sys.stderr.write("full disk: no mount namespace, using RLIMIT_FSIZE instead\n")
            self.write_pairing_file(EARLIER, mode=0o600)
            code, stdout, stderr = self.run_with(["pair"], stdin=None, input=b"secret-key\n", preexec_fn=lambda:
                                                 resource.setrlimit(resource.RLIMIT_FSIZE, (0, resource.RLIM_INFINITY)))
            after = self.read_pairing_file()
            listing = sorted(os.listdir(self.pairing_folder))
        else:
            script = r'''
                set -e
                mount -t tmpfs -o size=64k,mode=0755 kelvora-full "$HOME"
                if [ -n "$WINE_PREFIX" ]; then
                    # Wine opens files in its server, found through /run/user when that exists: an empty one here
                    # makes the program start a server of its own inside this namespace, which sees the full disk.
                    mount -t tmpfs -o size=1m,mode=0755 kelvora-wine /run/user
                    mkdir -m 700 "/run/user/$(id -u)"
                fi
                mkdir -m 700 "$PAIRING_FOLDER"
                cp "$EARLIER" "$PAIRING_FILE"
                chmod 600 "$PAIRING_FILE"
                dd if=/dev/zero of="$HOME/filler" bs=1k 2>/dev/null || true
                set +e
                printf 'secret-key\n' | "$PROGRAM" pair >"$OUT/stdout" 2>"$OUT/stderr"
                echo $? >"$OUT/status"
                cp "$PAIRING_FILE" "$OUT/after"
                ls -A "$PAIRING_FOLDER" >"$OUT/listing"
                if [ -n "$WINE_PREFIX" ]; then
                    WINEPREFIX="$WINE_PREFIX" wineserver -k 2>/dev/null || true
                fi
            '''
            # The pairing file's places lie in the home directory, so on the tmpfs mounted over it.
            env = dict(self.env, EARLIER=earlier, OUT=out, PROGRAM=harness.PROGRAM, PAIRING_FOLDER=self.pairing_folder,
                       PAIRING_FILE=self.pairing_path, WINE_PREFIX=os.environ.get("KELVORA_WINE_PREFIX", "")
                       if harness.WINDOWS else "")
            subprocess.run([*runner, "sh", "-c", script], env=env, check=True, timeout=60)

            def read(name):
                with open(os.path.join(out, name), "rb") as handle:
                    return handle.read()

            code, stdout, stderr = int(read("status")), read("stdout"), read("stderr")
            after, listing = read("after"), read("listing").decode().split()
        self.assertEqual((code, stdout), (1, PROMPT), stderr)
        self.assertTrue(stderr.startswith(b"Error: write config: ") and stderr.endswith(b"\n"), stderr)
        self.assertEqual(stderr.count(b"\n"), 1, stderr)
        self.assertNotIn(b"secret-key", stderr)
        self.assertEqual(after, EARLIER)
        self.assertEqual(listing, ["config.json"])

    def test_pairing_file_that_is_a_dangling_link(self):
        os.makedirs(self.pairing_folder, mode=0o700)
        target = os.path.join(self.home, "missing", "target")
        os.symlink(target, self.pairing_path)
        self.assertEqual(self.run_with(["status"]), (0, NOT_PAIRED, b""))
        tree = os.path.join(self.scratch, "tree")
        os.mkdir(tree)
        self.assertEqual(self.run_with(["sync", tree]), (0, report(tree, 0, b"0 B", []) + PAIR_FIRST, b""))
        self.assertEqual(self.run_with(["logout"]), (0, b"Unpaired.\n", b""))
        self.assertFalse(os.path.lexists(self.pairing_path))

        # Pairing replaces the link with a file of its own and creates nothing where the link pointed.
        os.symlink(target, self.pairing_path)
        self.assertEqual(self.run_with(["pair"], stdin=None, input=b"new-key\n"), (0, PROMPT + PAIRED, b""))
        self.assertFalse(os.path.islink(self.pairing_path))
        self.assertIn(b'"api_key": "new-key"', self.read_pairing_file())
        self.assertFalse(os.path.lexists(os.path.dirname(target)))

    def test_pairing_file_that_is_a_directory(self):
        os.makedirs(os.path.join(self.pairing_path, "inside"))
        file = harness.native_bytes(self.pairing_path)
        self.assertFailed(self.run_with(["status"]), b"", b"Error: load config: read %s: " % file, b"Is a directory")
        tree = os.path.join(self.scratch, "tree")
        os.mkdir(tree)
        self.assertEqual(self.run_with(["sync", tree]), (0, report(tree, 0, b"0 B", []) + PAIR_FIRST, b""))
        self.assertFailed(self.run_with(["logout"]), b"", b"Error: remove config: remove %s: " % file, b"Is a directory")
        self.assertEqual(os.listdir(self.pairing_path), ["inside"])

    def test_config_directory_that_is_a_file(self):
        with open(self.pairing_folder, "wb") as handle:
            handle.write(b"not a folder")
        making = b"create directory" if harness.WINDOWS else b"mkdir"
        mkdir_error = b"Error: create config directory: %s %s: " % (making, harness.native_bytes(self.pairing_folder))
        self.assertFailed(self.run_with(["status"]), b"", mkdir_error, b"Not a directory")
        self.assertFailed(self.run_with(["pair"], stdin=None, input=b"k\n"), b"", mkdir_error, b"Not a directory")
        if harness.WINDOWS:
            # Windows reports a path through a file as a path that does not exist: nothing to remove.
            self.assertEqual(self.run_with(["logout"]), (0, b"Unpaired.\n", b""))
        else:
            self.assertFailed(self.run_with(["logout"]), b"", b"Error: remove config: remove %s: " % os.fsencode(
                self.pairing_path), b"Not a directory")
        tree = os.path.join(self.scratch, "tree")
        os.mkdir(tree)
        self.assertEqual(self.run_with(["sync", tree]), (0, report(tree, 0, b"0 B", []) + PAIR_FIRST, b""))
        with open(self.pairing_folder, "rb") as handle:
            self.assertEqual(handle.read(), b"not a folder")


class HomeFaults(FaultTest):
    def test_home_unset_or_empty(self):
        for value, cause in ((None, harness.HOME_VARIABLE + b" is not set"), ("", harness.HOME_VARIABLE + b" is empty")):
            env = dict(self.env)
            env.pop("HOME")
            if value is not None:
                env["HOME"] = value
            failure = b"Error: locate home directory: " + cause + b"\n"
            with self.subTest(home=value):
                self.assertEqual(self.run_with(["status"], env=env), (1, b"", failure))
                self.assertEqual(self.run_with(["pair"], stdin=None, input=b"k\n", env=env), (1, b"", failure))
                self.assertEqual(self.run_with(["logout"], env=env), (1, b"", failure))
                tree = os.path.join(self.scratch, "tree")
                os.makedirs(tree, exist_ok=True)
                self.assertEqual(self.run_with(["sync", tree], env=env),
                                 (0, report(tree, 0, b"0 B", []) + PAIR_FIRST, b""))

    def test_home_that_does_not_exist(self):
        missing = os.path.join(self.scratch, "gone", "home")
        env = dict(self.env, HOME=missing)
        # Reading needs nothing there; logout finds nothing to remove.
        self.assertEqual(self.run_with(["logout"], env=env), (0, b"Unpaired.\n", b""))
        self.assertFalse(os.path.exists(missing))
        # status and pair make the configuration folder with its parents, as for any missing folder on the way.
        self.assertEqual(self.run_with(["status"], env=env), (0, NOT_PAIRED, b""))
        self.assertTrue(os.path.isdir(harness.pairing_folder(missing)))


class StandardStreamFaults(FaultTest):
    def test_closed_standard_input(self):
        self.write_pairing_file(EARLIER, mode=0o600)
        code, out, err = self.run_with(["pair"], stdin=None, close_fds=True, preexec_fn=lambda: os.close(0))
        self.assertFailed((code, out, err), PROMPT, b"Error: read API key: ", b"Bad file descriptor")
        self.assertEqual(self.read_pairing_file(), EARLIER)

    def test_unwritable_standard_output_fails_the_command(self):
        self.write_pairing_file(EARLIER, mode=0o600)
        tree = os.path.join(self.scratch, "tree")
        os.mkdir(tree)
        cases = [["version"], ["--help"], ["status"], ["status", "--json"], ["sync", tree], ["sync", "--json", tree],
                 ["logout"]]
        for target, cause in (("closed", b"Bad file descriptor"), ("/dev/full", b"No space left on device")):
            for args in cases:
                with self.subTest(stdout=target, args=args):
                    self.write_pairing_file(EARLIER, mode=0o600)
                    if target == "closed":
                        code, out, err = self.run_with(args, stdout=None, preexec_fn=lambda: os.close(1))
                    else:
                        with open(target, "wb") as full:
                            code, out, err = self.run_with(args, stdout=full)
                    self.assertFailed((code, b"", err), b"", b"Error: write output: ", cause)

    def test_pairing_with_standard_output_closed_stores_exactly_the_record(self):
        # No file the program opens may take the closed descriptor and receive the prompt.
        code, _, err = self.run_with(["pair"], stdin=None, input=b"the-key\n", stdout=None,
                                     preexec_fn=lambda: os.close(1))
        self.assertEqual((code, err), (1, b"Error: write output: Bad file descriptor\n"))
        contents = self.read_pairing_file()
        self.assertTrue(contents.startswith(b'{\n  "api_key": "the-key",\n  "paired_at": "'), contents)
        self.assertTrue(contents.endswith(b'",\n  "depot": "default"\n}\n'), contents)
        self.assertEqual(contents.count(b"\n"), 5)

    def test_standard_error_closed_too(self):
        code, out, err = self.run_with(["status"], stdout=None, preexec_fn=lambda: (os.close(1), os.close(2)))
        self.assertEqual(code, 1)
        self.assertFalse(os.path.exists(self.pairing_path))

    def test_full_pipe_waits_for_the_reader(self):
        tree = os.path.join(self.scratch, "tree")
        os.mkdir(tree)
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        filled = 0
        try:
            while True:
                filled += os.write(write_end, b"x" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(write_end, True)
        process = subprocess.Popen([harness.PROGRAM, "sync", tree], stdout=write_end, stderr=subprocess.PIPE,
                                   env=self.env, cwd=self.scratch)
        os.close(write_end)
        time.sleep(0.3)
        self.assertIsNone(process.poll(), "the program did not wait for room in the pipe")
        received = b""
        while chunk := os.read(read_end, 65536):
            received += chunk
        os.close(read_end)
        self.assertEqual(process.wait(timeout=60), 0)
        self.assertEqual(process.stderr.read(), b"")
        process.stderr.close()
        self.assertEqual(received, b"x" * filled + report(tree, 0, b"0 B", []) + PAIR_FIRST)

    def test_pipe_without_reader_ends_the_program_by_sigpipe(self):
        self.write_pairing_file(EARLIER, mode=0o600)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            code, _, err = self.run_with(["status"], stdout=write_end)
        finally:
            os.close(write_end)
        # The conventional end for a writer whose reader went away, as for `kelvora-sync status | head -0`;
        # Windows has no such signal, and the program ends quietly with a failure status.
        self.assertEqual((code, err), (1 if harness.WINDOWS else -signal.SIGPIPE, b""))
        self.assertEqual(self.read_pairing_file(), EARLIER)


class InterruptedPairFaults(FaultTest):
    """A pair killed while it writes leaves its temporary file, holding the key; the next pair or logout removes
    it, but never the one that a pair running at the same time is still writing."""

    KEY = b"interrupted-secret-key"

    def setUp(self):
        super().setUp()
        self.env = self.traced_environment(HTTPS_PROXY="http://127.0.0.1:%d" % closed_port())

    def temporaries(self):
        return sorted(name for name in os.listdir(self.pairing_folder) if name.startswith("config.json."))

    def files_holding(self, key):
        found = []
        for name in os.listdir(self.pairing_folder):
            path = os.path.join(self.pairing_folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as handle:
                    if key in handle.read():
                        found.append(name)
        return found

    def start_held_pair(self, key, hold_seconds):
        """Starts pair with its first fsync (of the written temporary file) held back; returns the process once
        that file holds the key."""
        hold = "inject=fsync:delay_enter=%d:when=1" % int(hold_seconds * 1000000)
        # Under Wine the program is a process that the launcher starts, and its flush is its own fsync.
        follow = ["-f"] if harness.WINDOWS else []
        self.marker = "held-%d-%d" % (os.getpid(), time.monotonic_ns())
        process = subprocess.Popen(["strace", *follow, "-o", "/dev/null", "-e", "trace=fsync", "-e", hold,
                                    harness.PROGRAM, "pair"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=dict(self.env, KELVORA_TEST_RUN=self.marker),
                                   cwd=self.scratch)
        self.addCleanup(lambda: process.poll() is not None or (process.kill(), process.wait(30)))
        process.stdin.write(key + b"\n")
        process.stdin.close()
        process.stdin = None
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if os.path.isdir(self.pairing_folder) and [name for name in self.files_holding(key)
                                                       if name != "config.json"]:
                return process
            time.sleep(0.01)
        self.fail("the pair never wrote its temporary file")

    def kill_program(self, tracer):
        if harness.WINDOWS:
            os.kill(self.program_pid(tracer, self.marker), signal.SIGKILL)
        else:
            with open("/proc/%d/task/%d/children" % (tracer.pid, tracer.pid)) as handle:
                os.kill(int(handle.read().split()[0]), signal.SIGKILL)
        # The tracer itself would sit out the delay it was told to inject.
        tracer.kill()
        tracer.communicate(timeout=30)

    def plant_lookalikes(self):
        """Names near the temporary pattern that are not the program's own temporary files."""
        folder = os.fsencode(self.pairing_folder)
        with open(os.path.join(folder, b"config.json.keep"), "wb") as handle:
            handle.write(b"not a temporary")
        with open(os.path.join(folder, b"other.json.Ab12Cd"), "wb") as handle:
            handle.write(b"not ours")
        outside = os.path.join(self.scratch, "outside")
        with open(outside, "wb") as handle:
            handle.write(b"linked")
        os.symlink(outside, os.path.join(folder, b"config.json.LINK01"))
        os.mkdir(os.path.join(folder, b"config.json.DIR001"))
        os.mkfifo(os.path.join(folder, b"config.json.FIFO01"))
        return ["config.json.DIR001", "config.json.FIFO01", "config.json.LINK01", "config.json.keep",
                "other.json.Ab12Cd"]

    def test_pair_and_logout_remove_what_a_killed_pair_left(self):
        for cleaner in ("pair", "logout"):
            with self.subTest(cleaner=cleaner):
                shutil.rmtree(self.pairing_folder, ignore_errors=True)
                self.write_pairing_file(EARLIER, mode=0o600)
                kept = self.plant_lookalikes()
                self.kill_program(self.start_held_pair(self.KEY, 60))
                [left] = self.files_holding(self.KEY)
                self.assertRegex(left, r"^config\.json\.tmp-[0-9]+$" if harness.WINDOWS else r"^config\.json\.[A-Za-z0-9]{6}$")
                if cleaner == "pair":
                    self.assertEqual(self.run_with(["pair"], stdin=None, input=b"new-key\n"), (0, PROMPT + PAIRED, b""))
                    self.assertIn(b'"new-key"', self.read_pairing_file())
                    kept = sorted(kept + ["config.json"])
                else:
                    self.assertEqual(self.run_with(["logout"]), (0, b"Unpaired.\n", b""))
                self.assertEqual(sorted(os.listdir(self.pairing_folder)), kept)
                self.assertEqual(self.files_holding(self.KEY), [])
                self.assertTrue(os.path.exists(os.path.join(self.scratch, "outside")))

    def test_the_temporary_file_of_a_pair_still_writing_is_kept(self):
        self.write_pairing_file(EARLIER, mode=0o600)
        writer = self.start_held_pair(self.KEY, 5)
        [writing] = [name for name in self.files_holding(self.KEY) if name != "config.json"]
        self.assertEqual(self.run_with(["logout"]), (0, b"Unpaired.\n", b""))
        self.assertEqual(self.run_with(["pair"], stdin=None, input=b"other-key\n"), (0, PROMPT + PAIRED, b""))
        self.assertEqual(self.temporaries(), [writing])
        out, err = writer.communicate(timeout=60)
        self.assertEqual((writer.returncode, out, err), (0, PROMPT + PAIRED, b""))
        self.assertEqual(os.listdir(self.pairing_folder), ["config.json"])
        self.assertIn(b'"%s"' % self.KEY, self.read_pairing_file())

    def start_pair(self, marker):
        process = subprocess.Popen([harness.PROGRAM, "pair"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=dict(self.env, KELVORA_TEST_RUN=marker),
                                   cwd=self.scratch)
        self.addCleanup(lambda: process.poll() is not None or (process.kill(), process.wait(30)))
        process.stdin.write(self.KEY + b"\n")
        process.stdin.close()
        return process

    def program_pid(self, process, marker):
        """The process id of the program that `process` runs: under Wine the Windows program is a process of its
        own, which a kill of the launcher does not reach, found by the `marker` in its environment; None once the
        program has ended."""
        if not harness.WINDOWS:
            return process.pid if process.poll() is None else None
        entry = b"KELVORA_TEST_RUN=%s\0" % marker.encode()
        while process.poll() is None:
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as handle:
                        command = handle.read()
                    with open("/proc/%s/environ" % pid, "rb") as handle:
                        environment = handle.read()
                except OSError:
                    continue
                if b"kelvora-sync.exe" in command and b"launch_with_profile" not in command and entry in environment:
                    return int(pid)
            time.sleep(0.002)
        return None

    @staticmethod
    def is_running(pid):
        try:
            with open("/proc/%d/stat" % pid) as handle:
                return handle.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def test_kill_at_random_moments_then_logout_leaves_no_key(self):
        rounds = random.Random(12)
        os.makedirs(self.pairing_folder, mode=0o700)
        # The moments lie within a whole pair from the program's start: under Wine, that start alone takes longer
        # than a pair on Linux.
        marker = "whole-%d" % os.getpid()
        whole = self.start_pair(marker)
        self.program_pid(whole, marker)
        started = time.monotonic()
        self.assertEqual(whole.wait(timeout=30), 0)
        lasts = time.monotonic() - started
        killed = 0
        for index in range(40):
            marker = "round-%d-%d" % (os.getpid(), index)
            process = self.start_pair(marker)
            pid = self.program_pid(process, marker)
            started = time.monotonic()
            time.sleep(rounds.uniform(0, lasts))
            if pid is not None and self.is_running(pid):
                os.kill(pid, signal.SIGKILL)
                killed += 1
            elif pid is not None:
                # A busy machine may have slowed the pair timed first: the moments follow the quickest seen.
                lasts = min(lasts, time.monotonic() - started)
            process.wait(timeout=30)
        self.assertGreater(killed, 10)
        self.assertEqual(self.run_with(["logout"]), (0, b"Unpaired.\n", b""))
        self.assertEqual(os.listdir(self.pairing_folder), [])


class TrustFileFaults(harness.ServiceTest):
    """A trust file that is a FIFO would block its reader until a writer came, past every time limit."""

    UNREACHABLE = {
        "status": (b"Depot: team\nPaired at: 2001-02-03T04:05:06Z\nLast sync: never\nStorage used: 5 B of 2.0 TB\n"
                   + STATUS_UNREACHABLE),
        "pair": PROMPT + PAIRED,
        "sync": None,
    }

    def setUp(self):
        super().setUp()
        self.fifo = os.path.join(self.scratch, "fifo")
        os.mkfifo(self.fifo)
        self.tree = os.path.join(self.scratch, "tree")
        os.mkdir(self.tree)

    def assertUnreachableAtOnce(self, trust):
        env = self.environment(**{**self.svc.env(), **trust})
        for command, stdout in self.UNREACHABLE.items():
            with self.subTest(command=command, trust=trust):
                self.write_pairing_file(EARLIER, mode=0o600)
                args = ["sync", self.tree] if command == "sync" else [command]
                if stdout is None:
                    stdout = report(self.tree, 0, b"0 B", []) + SYNC_UNREACHABLE
                # Bounded: before, the run never ended.
                completed = subprocess.run([harness.PROGRAM, *args], input=b"new-key\n", capture_output=True,
                                           env=env, cwd=self.scratch, timeout=30)
                self.assertEqual((completed.returncode, completed.stdout, completed.stderr), (0, stdout, b""))
        self.assertEqual(self.svc.proxy_connects, [])

    def test_trust_file_that_is_a_fifo(self):
        self.assertUnreachableAtOnce({"SSL_CERT_FILE": self.fifo})

    def test_trust_folder_entry_that_is_a_fifo(self):
        # Named by the test CA's subject hash, the entry the TLS library opens to find the server's issuer.
        subject_hash = subprocess.run(["openssl", "x509", "-subject_hash", "-noout", "-in", self.svc.ca_file],
                                      capture_output=True, check=True, timeout=30).stdout.decode().strip()
        folder = os.path.join(self.scratch, "certs")
        os.mkdir(folder)
        os.symlink(self.fifo, os.path.join(folder, subject_hash + ".0"))
        self.assertUnreachableAtOnce({"SSL_CERT_FILE": None, "SSL_CERT_DIR": "/nonexistent:" + folder})


LOADER_FAILURE = re.compile(rb"([^\n]*: error while loading shared libraries: [^\n]*|"
                            rb"cannot allocate TLS data structures for initial thread)\n")


class MemoryFaults(FaultTest):
    """Memory that runs out ends a command as one error line and status 1, never an abort."""

    def assertEveryLimitEndsCleanly(self, args, stdout):
        """Runs `args` under address-space limits from 4 MB up in steps of 256 KB until a run completes: with status 0,
        `stdout` and nothing on standard error. Each run below it is one the loader could not start, or one that
        failed with the start of `stdout` and one error line saying that memory ran out; at least one failed so."""
        out_of_memory = 0
        for address_space in range(4 << 20, 64 << 20, 256 << 10):
            outcome = self.run_program(*args, env=self.env, address_space=address_space)
            code, out, err = outcome
            if code == 0:
                self.assertEqual(outcome, (0, stdout, b""), address_space)
                break
            # The loader, before the program runs, fails in one of two ways: a library it cannot map, or the
            # thread-local storage of the first thread.
            if code == 127 and re.fullmatch(LOADER_FAILURE, err):
                continue
            self.assertEqual(code, 1, (address_space, err))
            self.assertRegex(err, rb"\AError: ([^\n]*: )?out of memory\n\Z", address_space)
            self.assertEqual(out, stdout[:len(out)], address_space)
            out_of_memory += 1
        else:
            self.fail("%s did not complete under 64 MB" % args)
        self.assertGreater(out_of_memory, 0)

    def test_scan_of_a_deep_chain(self):
        root = self.deep_chain("tree", 10000, 10000)
        expected = report(root, 1, b"1.0 KB", [largest_line(1, b"1.0 KB", b"d/" * 9999 + b"f")]) + PAIR_FIRST
        self.assertEveryLimitEndsCleanly(["sync", "--dry-run", root], expected)

    def test_status_reading_the_largest_pairing_file(self):
        self.write_pairing_file(b'{"api_key": null, "depot": "' + b"d" * (1024 * 1024 - 64) + b'"}')
        self.assertEveryLimitEndsCleanly(["status"], NOT_PAIRED)


class TreeFaults(FaultTest):
    def test_folder_of_a_hundred_thousand_entries(self):
        tree = os.path.join(self.scratch, "wide")
        os.mkdir(tree)
        for n in range(100000):
            with open(os.path.join(tree, "f%06d" % n), "wb") as handle:
                if n % 10000 == 0:
                    handle.truncate(n + 1)
        largest = [largest_line(place, size, b"f%06d" % n) for place, (n, size) in enumerate(
            [(90000, b"87.9 KB"), (80000, b"78.1 KB"), (70000, b"68.4 KB"), (60000, b"58.6 KB"), (50000, b"48.8 KB"),
             (40000, b"39.1 KB"), (30000, b"29.3 KB"), (20000, b"19.5 KB"), (10000, b"9.8 KB"), (0, b"1 B")],
            start=1)]
        self.assertEqual(self.run_with(["sync", tree]),
                         (0, report(tree, 100000, b"439.5 KB", largest) + PAIR_FIRST, b""))

    def test_names_with_line_breaks_and_bytes_that_are_not_utf8(self):
        tree = os.path.join(self.scratch, "names")
        os.mkdir(tree)
        names = {b"two\nlines": 300, b"\xff\xfe latin-1 \xe9": 200, b"tab\tand \x1b escape": 100}
        for name, size in names.items():
            with open(os.path.join(os.fsencode(tree), name), "wb") as handle:
                handle.truncate(size)
        # Listed as they are, byte for byte, like every other name.
        lines = [largest_line(1, "300 B", b"two\nlines"), largest_line(2, "200 B", b"\xff\xfe latin-1 \xe9"),
                 largest_line(3, "100 B", b"tab\tand \x1b escape")]
        self.assertEqual(self.run_with(["sync", tree]), (0, report(tree, 3, b"600 B", lines) + PAIR_FIRST, b""))

    def test_tree_that_changes_during_the_walk(self):
        tree = os.path.join(self.scratch, "changing")
        busy = os.path.join(tree, "busy")
        os.makedirs(busy)
        for n in range(2000):
            open(os.path.join(tree, "steady%04d" % n), "wb").close()
        stop = threading.Event()

        def churn():
            n = 0
            while not stop.is_set():
                path = os.path.join(busy, "t%05d" % (n % 500))
                try:
                    if n % 2 == 0:
                        open(path, "wb").close()
                    else:
                        os.unlink(os.path.join(busy, "t%05d" % ((n - 1) % 500)))
                except FileNotFoundError:
                    pass
                n += 1

        worker = threading.Thread(target=churn)
        worker.start()
        outcomes = set()
        try:
            for _ in range(40):
                code, out, err = self.run_with(["sync", tree])
                if code == 0:
                    self.assertEqual(err, b"")
                    self.assertTrue(out.startswith(b"Scanning folder: %s\nFiles: " % harness.native_bytes(tree)),
                                    out)
                    self.assertTrue(out.endswith(b"\n" + DRY_RUN + PAIR_FIRST), out)
                    files = int(out.split(b"\n")[1].split(b": ")[1])
                    self.assertTrue(2000 <= files <= 2500, files)
                    outcomes.add("complete")
                else:
                    # An entry that vanished between listing and examining ends the walk, with its path named.
                    self.assertEqual((code, out), (1, b""), err)
                    self.assertRegex(err, rb"\AError: scan folder: (lstat|open) " + os.fsencode(busy) +
                                     rb"/t\d{5}: No such file or directory\n\Z")
                    outcomes.add("vanished")
        finally:
            stop.set()
            worker.join()
        sys.stderr.write("changing tree: outcomes seen %s\n" % sorted(outcomes))


if __name__ == "__main__":
    harness.main()
