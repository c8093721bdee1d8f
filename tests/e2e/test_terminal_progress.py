import json
import os
import re
import shlex
import signal
import subprocess
import time

import harness
from texts import PAIR_FIRST, numbered_tree_largest, report_lines, row
from terminal import SHOW_STATUS, SLOW_WALK, TERMINAL_SETTINGS, Pane, slow_walk, wrapped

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

    def test_a_json_report_leaves_the_terminal_only_the_progress_line(self):
        pane = Pane(self, self.sync.replace(" sync ", " sync --json ") + ' > report.json; echo "[exit $?]"; sleep 60\n',
                    self.env)
        seen = self.watch_progress(pane, "[exit 0]")
        self.assertTrue(seen, "no progress line appeared")
        self.assertEqual(pane.rows(), ["[exit 0]"])
        with open(os.path.join(self.scratch, "report.json"), "rb") as handle:
            report = json.loads(handle.read())
        self.assertEqual((report["folder"], report["file_count"], report["session"]),
                         (harness.native_path(self.root), FILES, "not_paired"))

    def test_the_folder_name_never_drives_the_terminal(self):
        # Windows names hold no control characters below U+0020, but DEL and the C1 controls, such as U+009B (the
        # one-character CSI), are names there. Wine's console renders the screen itself, so there the screen is what
        # is compared.
        if harness.WINDOWS:
            name, shown = "t\u009b2J\u007free", "t?2J?ree"
        else:
            name, shown = "t\x1b[2J\x1b]0;title\x07ree", "t?[2J?]0;title?ree"
        os.rename(self.root, os.path.join(self.scratch, name))
        pane = Pane(self, self.sync.replace(" sync tree", " sync t*ree") + '; echo "[exit $?]"; sleep 60\n', self.env,
                    width=100)
        recorded = pane.record()
        seen = self.watch_progress(pane, "[exit 0]")
        self.assertTrue(seen, "no progress line appeared")
        safe = harness.native_path(os.path.join(self.scratch, shown))
        self.assertTrue(all(re.fullmatch(COUNTS + " in " + re.escape(safe), row) for row in seen), seen)
        if not harness.WINDOWS:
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
        cases = [("C-c", ["Interrupted."]), (signal.SIGTERM, [signal.strsignal(signal.SIGTERM)]),
                 (signal.SIGHUP, [signal.strsignal(signal.SIGHUP)])]
        # SIGTERM and SIGHUP are POSIX signals, which Windows programs do not get.
        for ending, said in cases[:1] if harness.WINDOWS else cases:
            with self.subTest(ending=str(ending)):
                pane = Pane(self, "trap ':' INT\n" + self.sync + SHOW_STATUS + '; sleep 60\n', self.env)
                pane.wait_until(lambda rows: any(PROGRESS.match(row) for row in rows), "a progress line", wait=30)
                if ending == "C-c":
                    pane.press("C-c")
                else:
                    os.kill(self.scanning_pid(pane), ending)
                status = "[exit %d]" % (harness.CONTROL_C_STATUS if ending == "C-c" else 128 + ending)
                rows = pane.wait_for(status)
                if harness.WINDOWS:
                    # As Ctrl+C ends Wine's threads all at once, the tracer that slows the walk may say a word of its
                    # own on the terminal ("strace: dispatch_event: ..."): it is not the program's.
                    rows = [row for row in rows if not row.startswith("strace: ")]
                self.assertEqual(rows, said + [status])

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

    def test_blanks_or_control_sequences_as_the_terminal_takes_them(self):
        # A terminal without control sequences gets blanks, and no escape; Wine's console renders the screen itself,
        # so there the screen is what is compared.
        for name, setting in TERMINAL_SETTINGS:
            with self.subTest(setting=name):
                pane = Pane(self, setting + "\n" + self.sync + '; echo "[exit $?]"; sleep 60\n', self.env)
                recorded = pane.record()
                seen = self.watch_progress(pane, "[exit 0]")
                self.assertTrue(seen, "no progress line appeared")
                self.assertEqual(pane.rows(), self.expected_report() + ["[exit 0]"])
                if not harness.WINDOWS:
                    self.assertNotIn(b"\x1b", recorded())
                    self.assertRegex(recorded(), rb"\r\d+ files?, ")


if __name__ == "__main__":
    harness.main(at_once=True)
