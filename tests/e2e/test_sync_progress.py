import os
import re
import shlex
import subprocess
import time

import harness
from texts import PAIR_FIRST, numbered_tree_largest, report_lines

FILES = 1500
# On two CPUs the walk runs on two threads, counting for one progress line; each status call is held
# back for two milliseconds, so the walk takes seconds. Under Wine, Wine's start-up is slowed too.
TWO_CPUS = ",".join(str(cpu) for cpu in sorted(os.sched_getaffinity(0))[:2])
SLOW_WALK = ["taskset", "-c", TWO_CPUS, "strace", "-f", "-o", "/dev/null", "-e", "trace=newfstatat", "-e",
             "inject=newfstatat:delay_exit=2000"]
PROGRESS = re.compile(r"(\d+) files?, \d")


class SyncProgressTest(harness.ProgramTest):
    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.scratch, "tree")
        harness.make_numbered_tree(self.root, FILES, 30)
        self.env = self.traced_environment()
        self.command = SLOW_WALK + [harness.PROGRAM, "sync", self.root]

    def expected_report(self):
        largest = numbered_tree_largest(FILES, 30)
        return report_lines(self.root, FILES, "1.1 MB", largest) + [PAIR_FIRST.rstrip(b"\n")]

    def test_no_progress_line_when_standard_error_is_a_pipe(self):
        started = time.monotonic()
        finished = subprocess.run(self.command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env,
                                  timeout=60)
        self.assertGreater(time.monotonic() - started, 1.0, "the walk was not slow enough to show progress")
        self.assertEqual((finished.returncode, finished.stdout, finished.stderr),
                         (0, b"\n".join(self.expected_report()) + b"\n", b""))

    def test_progress_line_on_a_terminal_is_erased_before_the_report(self):
        server = ["tmux", "-L", "kelvora-progress-%d" % os.getpid(), "-f", "/dev/null"]
        self.addCleanup(subprocess.run, server + ["kill-server"], stderr=subprocess.DEVNULL, timeout=10)
        environment = ["env", "-i"] + ["%s=%s" % item for item in self.env.items()]
        shell = shlex.join(environment + self.command) + '; echo "[exit $?]"; sleep 60'
        subprocess.run(server + ["new-session", "-d", "-x", "200", "-y", "50", "sh", "-c", shell], check=True,
                       timeout=10)
        seen = []
        screen = []
        deadline = time.monotonic() + (60 if harness.WINDOWS else 30)
        while time.monotonic() < deadline:
            captured = subprocess.run(server + ["capture-pane", "-p"], stdout=subprocess.PIPE, check=True,
                                      timeout=10).stdout
            screen = captured.rstrip(b"\n").split(b"\n")
            seen += [int(match.group(1)) for match in PROGRESS.finditer(captured.decode("utf-8", "replace"))]
            if b"[exit 0]" in screen or any(line.startswith(b"[exit") for line in screen):
                break
            time.sleep(0.05)
        self.assertTrue(seen, "no progress line appeared")
        self.assertTrue(all(0 < count <= FILES for count in seen), seen)
        self.assertEqual(screen, self.expected_report() + [b"[exit 0]"])


if __name__ == "__main__":
    harness.main()
