import os
import re
import shlex
import time

import harness
from texts import PAIR_FIRST, numbered_tree_largest, report_lines, row
from terminal import SLOW_WALK, Pane, wrapped

FILES = 2000
PROGRESS = re.compile(r"^Scanned \d")


class TerminalProgressTest(harness.ProgramTest):
    """The scan's progress line in a tmux pane: narrow, shrunk mid-scan, behind a background job, on a dumb
    terminal."""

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

    def test_a_narrow_pane_shows_the_line_cut_to_its_width(self):
        pane = Pane(self, self.sync + '; echo "[exit $?]"; sleep 60\n', self.env, width=20)
        seen = self.watch_progress(pane, "[exit 0]")
        self.assertTrue(seen, "no progress line appeared")
        self.assertTrue(all(len(row) <= 19 for row in seen), seen)
        self.assertEqual(pane.rows(history=True), wrapped(self.expected_report() + ["[exit 0]"], 20))

    def test_a_pane_shrunk_mid_scan_keeps_no_rows_of_the_old_line(self):
        if harness.WINDOWS:
            self.skipTest("under Wine: Wine's console keeps the width it started with when the pane shrinks")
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
        if harness.WINDOWS:
            self.skipTest("under Wine: a Windows console has no job control, so there is no background job")
        pane = Pane.shell(self, self.env)
        started = time.monotonic()
        pane.enter(self.sync + " > report.txt &")
        pane.wait_until(lambda rows: rows[-1:] == ["prompt>"], "a fresh shell prompt")
        pane.assert_never_shows("Scanned", until=started + 2.0)
        pane.enter('wait; echo "[done $?]"')
        rows = pane.wait_for("[done 0]", wait=60)
        self.assertFalse([row for row in rows if "Scanned" in row], "\n".join(rows))
        self.assertGreater(time.monotonic() - started, 2.0, "the scan was too quick to show a progress line")
        with open(os.path.join(self.scratch, "report.txt")) as handle:
            self.assertEqual(handle.read(), "\n".join(self.expected_report()) + "\n")

    def test_a_terminal_without_control_sequences_gets_blanks(self):
        if harness.WINDOWS:
            self.skipTest("under Wine: the Windows build asks the console whether it takes control sequences, "
                          "not TERM")
        for setting in ("export TERM=dumb", "unset TERM"):
            with self.subTest(setting=setting):
                pane = Pane(self, setting + "\n" + self.sync + '; echo "[exit $?]"; sleep 60\n', self.env)
                recorded = pane.record()
                seen = self.watch_progress(pane, "[exit 0]")
                self.assertTrue(seen, "no progress line appeared")
                self.assertEqual(pane.rows(), self.expected_report() + ["[exit 0]"])
                self.assertNotIn(b"\x1b", recorded())
                self.assertIn(b"\rScanned ", recorded())


if __name__ == "__main__":
    harness.main()
