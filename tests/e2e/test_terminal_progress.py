import os
import re
import shlex
import signal
import subprocess
import time

import harness
from texts import PAIR_FIRST, numbered_tree_largest, report_lines, row
from terminal import SLOW_WALK, Pane, slow_walk, wrapped

FILES = 2000
# A progress row, however narrow the pane.
PROGRESS = re.compile(r"^\d+ fi")
COUNTS = r"\d+ files?, \d+(\.\d)? [KMG]?B"


class TerminalProgressTest(harness.ProgramTest):
    """The scan's progress line in a tmux pane: narrow, shrunk mid-scan, behind a background job, on a dumb
    terminal; and none on a pipe."""

    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.scratch, "tree")
        harness.make_numbered_tree(self.root, FILES, 40)
        self.env = self.traced_environment()
        self.sync = shlex.join(SLOW_WALK) + ' "$KELVORA_SYNC" sync tree'

    def expected_report(self):
        lines = report_lines(self.root, FILES, "1.9 MB", numbered_tree_largest(FILES, 40))
        return [line.decode() for line in lines] + [row(PAIR_FIRST)]

    def watch_progress(self, pane, until):
        """Polls the pane until the line `until` shows; returns every progress row seen. At no moment may more than
        one progress row be on the screen."""
        seen = []
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            rows = pane.rows()
            progress = [row for row in rows if PROGRESS.match(row)]
            self.assertLessEqual(len(progress), 1, "\n".join(rows))
            seen += progress
            if until in rows:
                return seen
            time.sleep(0.03)
        self.fail("the scan did not end; the screen:\n" + "\n".join(pane.rows()))

    def test_the_counts_come_first_and_a_narrow_pane_cuts_the_folder(self):
        folder = re.escape(harness.native_path(self.root))
        # (pane width, CPUs, what every progress row shows); the tree's path is over 25 columns long. A narrow pane
        # shortens the folder from its start, then leaves it out, then the size, as "1000 files, 978.1 KB" takes 20
        # columns: a number or its unit is never cut. On two CPUs the scan runs on two threads, whose counts make one
        # line.
        cases = [(80, 1, COUNTS + " in " + folder), (80, 2, COUNTS + " in " + folder),
                 (45, 1, COUNTS + r" in \.\.\..{13,}" + re.escape(folder[-4:])),
                 (40, 1, COUNTS + r" in \.\.\..{8,}" + re.escape(folder[-4:])),
                 (30, 1, COUNTS + r" in \.\.\..*" + re.escape(folder[-1:])),
                 (20, 1, r"\d+ files?(, \d+(\.\d)? [KMG]?B)?")]
        for width, cpus, shown in cases:
            with self.subTest(width=width, cpus=cpus):
                sync = shlex.join(slow_walk(cpus)) + ' "$KELVORA_SYNC" sync tree'
                pane = Pane(self, sync + '; echo "[exit $?]"; sleep 60\n', self.env, width=width)
                seen = self.watch_progress(pane, "[exit 0]")
                self.assertTrue(seen, "no progress line appeared")
                self.assertTrue(all(re.fullmatch(shown, row) and len(row) < width for row in seen), seen)
                self.assertTrue(all(0 < int(row.split(" ")[0]) <= FILES for row in seen), seen)
                self.assertEqual(pane.rows(history=True), wrapped(self.expected_report() + ["[exit 0]"], width))

    def test_no_progress_line_when_standard_error_is_a_pipe(self):
        started = time.monotonic()
        finished = subprocess.run(SLOW_WALK + [harness.PROGRAM, "sync", "tree"], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=self.env, cwd=self.scratch, timeout=60)
        self.assertGreater(time.monotonic() - started, 1.0, "the walk was not slow enough to show progress")
        self.assertEqual((finished.returncode, finished.stdout, finished.stderr),
                         (0, "\n".join(self.expected_report()).encode() + b"\n", b""))

    def test_the_folder_name_never_drives_the_terminal(self):
        hostile = os.path.join(self.scratch, "t\x1b[2J\x1b]0;title\x07ree")
        os.rename(self.root, hostile)
        pane = Pane(self, self.sync.replace(" sync tree", " sync t*ree") + '; echo "[exit $?]"; sleep 60\n', self.env,
                    width=100)
        recorded = pane.record()
        seen = self.watch_progress(pane, "[exit 0]")
        self.assertTrue(seen, "no progress line appeared")
        safe = os.path.join(self.scratch, "t?[2J?]0;title?ree")
        self.assertTrue(all(re.fullmatch(COUNTS + " in " + re.escape(safe), row) for row in seen), seen)
        self.assertNotIn(b"\x1b[2J", recorded())
        self.assertNotIn(b"\x07", recorded())

    def test_a_pane_shrunk_mid_scan_keeps_no_rows_of_the_old_line(self):
        # Earlier output fills the pane, so the line is drawn at its bottom, where a terminal's lines usually are.
        pane = Pane(self, 'seq 1 40; ' + self.sync + '; echo "[exit $?]"; sleep 60\n', self.env, width=80)
        pane.wait_until(lambda rows: any(PROGRESS.match(row) and len(row) > 20 for row in rows),
                        "a progress line wider than 20 columns", wait=30)
        pane.resize(12)
        seen = self.watch_progress(pane, "[exit 0]")
        self.assertTrue(any(len(row) <= 11 for row in seen), seen)
        lines = pane.rows(joined=True, history=True)
        self.assertEqual(lines[lines.index("40") + 1:], self.expected_report() + ["[exit 0]"])

    def test_a_background_job_draws_nothing_over_the_shell(self):
        pane = Pane.shell(self, self.env)
        started = time.monotonic()
        pane.enter(self.sync + " > report.txt &")
        pane.wait_until(lambda rows: rows[-1:] == ["prompt>"], "a fresh shell prompt")
        pane.assert_never_shows(" files, ", until=started + 2.0)
        pane.enter('wait; echo "[done $?]"')
        rows = pane.wait_for("[done 0]", wait=60)
        self.assertFalse([row for row in rows if PROGRESS.match(row)], "\n".join(rows))
        self.assertGreater(time.monotonic() - started, 2.0, "the scan was too quick to show a progress line")
        with open(os.path.join(self.scratch, "report.txt")) as handle:
            self.assertEqual(handle.read(), "\n".join(self.expected_report()) + "\n")

    def test_a_signal_that_ends_the_scan_takes_the_line_away_first(self):
        # (what ends the scan, the rows it leaves: the shell names the signal, Ctrl-C gets the program's word)
        cases = [(signal.SIGTERM, [signal.strsignal(signal.SIGTERM)]), (signal.SIGHUP, [signal.strsignal(signal.SIGHUP)]),
                 ("C-c", ["Interrupted."])]
        for ending, said in cases:
            with self.subTest(ending=str(ending)):
                pane = Pane(self, "trap ':' INT\n" + self.sync + '; echo "[exit $?]"; sleep 60\n', self.env)
                pane.wait_until(lambda rows: any(PROGRESS.match(row) for row in rows), "a progress line", wait=30)
                if ending == "C-c":
                    pane.press("C-c")
                else:
                    os.kill(self.scanning_pid(pane), ending)
                status = "[exit %d]" % (128 + (signal.SIGINT if ending == "C-c" else ending))
                self.assertEqual(pane.wait_for(status), said + [status])

    def scanning_pid(self, pane):
        """The program, a descendant of the pane's shell under the tracer."""
        pids = [pane.tmux("display-message", "-p", "#{pane_pid}").strip()]
        while pids:
            pid = pids.pop()
            if os.path.realpath("/proc/%s/exe" % pid) == os.path.realpath(harness.PROGRAM):
                return int(pid)
            with open("/proc/%s/task/%s/children" % (pid, pid)) as handle:
                pids += handle.read().split()
        self.fail("the program is not running")

    def test_a_terminal_without_control_sequences_gets_blanks(self):
        for setting in ("export TERM=dumb", "unset TERM"):
            with self.subTest(setting=setting):
                pane = Pane(self, setting + "\n" + self.sync + '; echo "[exit $?]"; sleep 60\n', self.env)
                recorded = pane.record()
                seen = self.watch_progress(pane, "[exit 0]")
                self.assertTrue(seen, "no progress line appeared")
                self.assertEqual(pane.rows(), self.expected_report() + ["[exit 0]"])
                self.assertNotIn(b"\x1b", recorded())
                self.assertRegex(recorded(), rb"\r\d+ files?, ")


if __name__ == "__main__":
    harness.main()
