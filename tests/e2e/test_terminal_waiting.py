import concurrent.futures
import os
import re
import signal
import subprocess
import time

import harness
import texts
from terminal import SHOW_STATUS, TERMINAL_SETTINGS, Pane, wrapped

PAIRED_FILE = b'{"api_key": "stored-key"}\n'
RECORD = ["Depot: default", "Paired at: unknown", "Last sync: never", "Storage used: 0 B of 2.0 TB"]
UNREACHABLE = texts.row(texts.STATUS_UNREACHABLE)
# The waiting lines with the seconds waited so far as N; seconds() reads them from a row.
FIRST = "N s of 8 s: Contacting the service..."
SECOND = "N s of 8 s: No answer; trying the secondary address..."
WAITED = re.compile(r"^(\d+) s of 8 s")
INTERRUPTED_ALONE = "Interrupted."
SAVED_FIRST = "N s of 8 s: API key saved. Contacting the service..."
SAVED_SECOND = "N s of 8 s: API key saved. No answer; trying the secondary address..."
PROMPT = texts.row(texts.PROMPT)
PAIRED = texts.row(texts.PAIRED)
INTERRUPTED = "Interrupted. The API key is saved; check the service with: kelvora-sync status"
# The program may draw the line once a request has waited half a second by its clock, which has a granularity of a
# few milliseconds.
QUIET = 0.45
# Each address is given up after its time limit.
LIMIT = 8.0
# The pane's script waits for this file, so that a recording of the pane starts before the program does.
GATE = "while [ ! -e go ]; do sleep 0.05; done\n"


class WaitingPane(Pane):
    """A Pane whose rows show the seconds of a waiting line as N, so that whole screens can be compared."""

    def rows(self, joined=False, history=False):
        return [WAITED.sub("N s of 8 s", row) for row in super().rows(joined, history)]


def seconds(rows):
    """The seconds that the waiting line among `rows` shows, or None."""
    found = [WAITED.search(row) for row in rows]
    return next((int(match.group(1)) for match in found if match), None)


class WaitingTest(harness.ServiceTest):
    """What the program says while the service keeps it waiting: a transient line on a terminal, nothing on a
    pipe."""

    def setUp(self):
        super().setUp()
        self.tree = os.path.join(self.scratch, "tree")
        os.mkdir(self.tree)

    def sync_report(self):
        return [line.decode() for line in texts.report_lines(self.tree, 0, "0 B", [])]

    def open_gate(self):
        open(os.path.join(self.scratch, "go"), "w").close()

    def end_hangs(self):
        """Lets both addresses fail at once, as they would at their time limits."""
        self.svc.primary.end_hang()
        self.svc.secondary.end_hang()

    def wait_for_request(self):
        """Waits until the program has asked the proxy for the primary host, so that its request is under way."""
        deadline = time.monotonic() + 10
        while not self.svc.proxy_connects:
            if time.monotonic() > deadline:
                self.fail("the program sent no request")
            time.sleep(0.02)
        return time.monotonic()

    def test_both_hosts_hanging_show_what_status_waits_for_and_then_erase_it(self):
        self.write_pairing_file(PAIRED_FILE)
        self.svc.primary.mode = self.svc.secondary.mode = "hang"
        launched = time.monotonic()
        pane = WaitingPane(self, '"$KELVORA_SYNC" status; echo "[exit $?]"; sleep 60\n', self.env)
        self.assertEqual(pane.wait_for(FIRST), RECORD + [FIRST])
        self.assertGreater(time.monotonic() - launched, QUIET, "the line came before the request had waited")
        self.assertEqual(pane.wait_for(SECOND, wait=LIMIT + 10), RECORD + [SECOND])
        self.assertGreater(time.monotonic() - launched, LIMIT, "the primary address was given up before its limit")
        self.svc.secondary.end_hang()
        done = pane.wait_for("[exit 0]", wait=LIMIT + 10)
        self.assertEqual(done, RECORD + [UNREACHABLE, "[exit 0]"])
        self.assertEqual(pane.rows(history=True), done)
        self.assertEqual(len(self.svc.proxy_connects), 2)

    def test_a_narrow_pane_keeps_the_seconds_and_shortens_the_words(self):
        self.write_pairing_file(PAIRED_FILE)
        for width, cut in ((20, "N s of 8 s: Cont..."), (30, "N s of 8 s: Contacting the..."), (45, FIRST)):
            with self.subTest(width=width):
                self.svc.primary.mode = "hang"
                pane = WaitingPane(self, '"$KELVORA_SYNC" sync tree; echo "[exit $?]"; sleep 60\n', self.env,
                                   width=width)
                shown = pane.wait_until(lambda rows: cut in rows, "the line fitted to %d columns" % width)
                self.assertEqual(shown, wrapped(self.sync_report() + [cut], width))
                self.svc.primary.end_hang()
                done = pane.wait_for("[exit 0]", wait=LIMIT + 10)
                self.assertEqual(done, wrapped(self.sync_report() + ["Upload session granted.", "[exit 0]"], width))
                self.assertEqual(pane.rows(history=True), done)

    def test_a_pane_shrunk_while_waiting_keeps_no_rows_of_the_old_line(self):
        self.write_pairing_file(PAIRED_FILE)
        self.svc.primary.mode = self.svc.secondary.mode = "hang"
        pane = WaitingPane(self, '"$KELVORA_SYNC" status; echo "[exit $?]"; sleep 60\n', self.env)
        pane.wait_for(FIRST)
        pane.resize(20)
        # The shrunk pane pushes the rows above into its scrollback, which is read as well.
        first, second = "N s of 8 s: Cont...", "N s of 8 s: No..."
        pane.wait_until(lambda rows: rows[-1:] == [first], "the line cut to the narrower pane", joined=True)
        self.assertEqual(pane.rows(joined=True, history=True), RECORD + [first])
        self.svc.primary.end_hang()
        pane.wait_until(lambda rows: rows[-1:] == [second], "the second line cut to the pane",
                        wait=LIMIT + 10, joined=True)
        self.assertEqual(pane.rows(joined=True, history=True), RECORD + [second])
        self.svc.secondary.end_hang()
        pane.wait_for("[exit 0]", wait=LIMIT + 10, joined=True)
        self.assertEqual(pane.rows(joined=True, history=True), RECORD + [UNREACHABLE, "[exit 0]"])

    def test_a_background_job_draws_nothing_until_it_is_brought_to_the_foreground(self):
        self.write_pairing_file(PAIRED_FILE)
        self.svc.primary.mode = self.svc.secondary.mode = "hang"
        pane = WaitingPane.shell(self, self.env)
        pane.enter('"$KELVORA_SYNC" status > status.txt &')
        requested = self.wait_for_request()
        pane.wait_until(lambda rows: rows[-1:] == ["prompt>"], "a fresh shell prompt")
        # Long enough after the request began that a program in the foreground would have drawn the line.
        pane.assert_never_shows("s of 8 s", until=requested + 1.5)
        pane.enter("fg")
        shown = pane.wait_until(lambda rows: rows[-1:] in ([FIRST], [SECOND]), "the line in the foreground")
        self.assertEqual(shown[-3:-1], ["prompt> fg", '"$KELVORA_SYNC" status > status.txt'])
        self.end_hangs()
        pane.wait_until(lambda rows: rows[-1:] == ["prompt>"], "the shell prompt after the job", wait=2 * LIMIT + 10)
        pane.enter('echo "[done $?]"')
        rows = pane.wait_for("[done 0]")
        self.assertFalse([row for row in rows if "s of 8 s" in row], "\n".join(rows))
        self.assertEqual(rows[-5:], ["prompt> fg", '"$KELVORA_SYNC" status > status.txt', 'prompt> echo "[done $?]"',
                                     "[done 0]", "prompt>"])
        with open(os.path.join(self.scratch, "status.txt")) as handle:
            self.assertEqual(handle.read(), "\n".join(RECORD + [UNREACHABLE]) + "\n")

    def test_a_suspend_takes_the_line_away_and_a_resume_draws_it_again(self):
        self.write_pairing_file(PAIRED_FILE)
        self.svc.primary.mode = self.svc.secondary.mode = "hang"
        pane = WaitingPane.shell(self, self.env)
        pane.enter('"$KELVORA_SYNC" status')
        pane.wait_for(FIRST)
        pane.press("C-z")
        stopped = pane.wait_until(lambda rows: rows[-1:] == ["prompt>"], "the shell prompt after the suspend")
        # The shell starts its report on a new row, past where the terminal echoed ^Z; the line and the ^Z are gone.
        self.assertEqual(stopped[-8:], ['prompt> "$KELVORA_SYNC" status'] + RECORD +
                         ["", '[1]+  Stopped                 "$KELVORA_SYNC" status', "prompt>"])
        pane.enter("fg")
        shown = pane.wait_until(lambda rows: rows[-1:] in ([FIRST], [SECOND]), "the line after the resume")
        self.assertEqual(shown[-3:-1], ["prompt> fg", '"$KELVORA_SYNC" status'])
        self.end_hangs()
        rows = pane.wait_until(lambda rows: rows[-1:] == ["prompt>"], "the shell prompt after the job",
                               wait=2 * LIMIT + 10)
        self.assertEqual(rows[-4:], ["prompt> fg", '"$KELVORA_SYNC" status', UNREACHABLE, "prompt>"])

    def test_blanks_or_control_sequences_as_the_terminal_takes_them(self):
        # A terminal without control sequences gets blanks, and no escape; Wine's console renders the screen itself,
        # so there the screen is what is compared.
        self.write_pairing_file(PAIRED_FILE)
        self.svc.secondary.mode = "refuse"
        for name, setting in TERMINAL_SETTINGS:
            with self.subTest(setting=name):
                self.svc.primary.mode = "hang"
                pane = WaitingPane(self, setting + "\n" + GATE + '"$KELVORA_SYNC" status; echo "[exit $?]"; sleep 60\n',
                            self.env)
                recorded = pane.record()
                self.open_gate()
                self.assertEqual(pane.wait_for(FIRST), RECORD + [FIRST])
                self.svc.primary.end_hang()
                done = pane.wait_for("[exit 0]", wait=LIMIT + 10)
                self.assertEqual(done, RECORD + [UNREACHABLE, "[exit 0]"])
                os.remove(os.path.join(self.scratch, "go"))
                if harness.WINDOWS:
                    continue
                written = recorded()
                self.assertNotIn(b"\x1b", written)
                self.assertRegex(written, re.compile(re.escape(("\r" + FIRST + "\r").encode()).replace(b"N", rb"\d")))
                # The secondary address may be shown for a moment before its refusal comes in.
                erased = rb"\r( {%d}| {%d})\r" % (len(FIRST), len(SECOND))
                self.assertRegex(written, re.compile(erased + re.escape(UNREACHABLE.encode())))

    def test_pipes_get_the_exact_bytes_however_long_the_wait(self):
        self.write_pairing_file(PAIRED_FILE)
        self.svc.primary.mode = "hang"
        report = ("\n".join(self.sync_report()) + "\nUpload session granted.\n").encode()
        status = ("\n".join(RECORD) + "\nAPI: reachable (service test)\n").encode()
        pair = texts.PROMPT + texts.REACHABLE
        # The three wait out the time limit at once; pair pairs a home of its own, so that the others read the
        # pairing file written above whenever they read it.
        pair_home = os.path.join(self.scratch, "pair-home")
        os.mkdir(pair_home)
        cases = ((["status"], b"", status, self.env), (["sync", "tree"], b"", report, self.env),
                 (["pair"], b"stored-key\n", pair, dict(self.env, HOME=pair_home)))
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            runs = [pool.submit(self.timed_run, args, stdin, env) for args, stdin, _, env in cases]
        for (args, _, stdout, _), run in zip(cases, runs):
            with self.subTest(command=args[0]):
                waited, outcome = run.result()
                self.assertEqual(outcome, (0, stdout, b""))
                self.assertGreater(waited, LIMIT)

    def test_pair_says_the_key_is_saved_while_it_waits(self):
        self.svc.primary.mode = self.svc.secondary.mode = "hang"
        pane = WaitingPane(self, '"$KELVORA_SYNC" pair; echo "[exit $?]"; sleep 60\n', self.env)
        pane.wait_for(PROMPT)
        pane.wait_for_hidden_echo()
        pane.enter("typed-key")
        self.assertEqual(pane.wait_for(SAVED_FIRST), [PROMPT, SAVED_FIRST])
        self.assertIn(b'"api_key": "typed-key"', self.read_pairing_file())
        self.svc.primary.end_hang()
        self.assertEqual(pane.wait_for(SAVED_SECOND, wait=LIMIT + 10), [PROMPT, SAVED_SECOND])
        self.svc.secondary.end_hang()
        done = pane.wait_for("[exit 0]", wait=LIMIT + 10)
        self.assertEqual(done, [PROMPT, PAIRED, "[exit 0]"])
        self.assertEqual(pane.rows(history=True), done)

    def test_pair_interrupted_while_waiting_says_the_key_is_saved(self):
        self.svc.primary.mode = self.svc.secondary.mode = "hang"
        pane = WaitingPane(self, "trap ':' INT\n" + '"$KELVORA_SYNC" pair' + SHOW_STATUS + '; sleep 60\n', self.env)
        pane.wait_for(PROMPT)
        pane.wait_for_hidden_echo()
        pane.enter("typed-key")
        self.assertEqual(pane.wait_for(SAVED_FIRST), [PROMPT, SAVED_FIRST])
        pane.press("C-c")
        interrupted = "[exit %d]" % harness.CONTROL_C_STATUS
        self.assertEqual(pane.wait_for(interrupted), [PROMPT, INTERRUPTED, interrupted])
        self.assertIn(b'"api_key": "typed-key"', self.read_pairing_file())

    def test_the_line_counts_the_seconds_each_address_has_waited(self):
        self.write_pairing_file(PAIRED_FILE)
        self.svc.primary.mode = self.svc.secondary.mode = "hang"
        pane = Pane(self, '"$KELVORA_SYNC" status; echo "[exit $?]"; sleep 60\n', self.env)
        counted = {FIRST: [], SECOND: []}
        deadline = time.monotonic() + 2 * LIMIT + 10
        while time.monotonic() < deadline and "[exit 0]" not in pane.rows():
            rows = pane.rows()
            waited = seconds(rows)
            line = FIRST if rows and rows[-1].endswith("Contacting the service...") else SECOND
            if waited is not None and waited not in counted[line][-1:]:
                counted[line].append(waited)
            time.sleep(0.03)
        # Redrawn as each second passes, from where each address began, never past its time limit.
        for line, shown in counted.items():
            self.assertGreaterEqual(len(shown), 2, counted)
            self.assertEqual(shown, sorted(shown), counted)
            self.assertLessEqual(shown[-1], LIMIT, counted)
        self.assertLess(counted[SECOND][0], counted[FIRST][-1], counted)
        self.assertEqual(pane.rows(), RECORD + [UNREACHABLE, "[exit 0]"])

    def test_ctrl_c_while_waiting_says_so_on_a_terminal_only(self):
        self.write_pairing_file(PAIRED_FILE)
        self.svc.primary.mode = self.svc.secondary.mode = "hang"
        # (command, the screen before the waiting line)
        for args, before in ((["status"], RECORD), (["sync", "tree"], self.sync_report())):
            with self.subTest(command=args[0]):
                pane = WaitingPane(self, "trap ':' INT\n" + '"$KELVORA_SYNC" ' + " ".join(args) + SHOW_STATUS +
                                   "; sleep 60\n", self.env)
                pane.wait_for(FIRST)
                pane.press("C-c")
                status = "[exit %d]" % harness.CONTROL_C_STATUS
                self.assertEqual(pane.wait_for(status), before + [INTERRUPTED_ALONE, status])
        # SIGINT is a POSIX signal, which a Windows program never receives.
        if harness.WINDOWS:
            return
        with self.subTest(command="status, standard error a pipe"):
            self.svc.proxy_connects.clear()
            program = subprocess.Popen([harness.PROGRAM, "status"], stdout=subprocess.PIPE,
                                               stderr=subprocess.PIPE, env=self.env, cwd=self.scratch)
            self.wait_for_request()
            program.send_signal(signal.SIGINT)
            stdout, stderr = program.communicate(timeout=10)
            self.assertEqual((program.returncode, stdout, stderr),
                             (-signal.SIGINT, ("\n".join(RECORD) + "\n").encode(), b""))

    def test_a_signal_that_ends_the_program_takes_the_line_away_first(self):
        self.write_pairing_file(PAIRED_FILE)
        self.svc.primary.mode = self.svc.secondary.mode = "hang"
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGALRM,
                       signal.SIGPIPE, signal.SIGRTMIN):
            with self.subTest(signal=signal.Signals(number).name):
                pane = WaitingPane(self, 'ulimit -c 0; "$KELVORA_SYNC" status; echo "[exit $?]"; sleep 60\n',
                                   self.env)
                pane.wait_for(FIRST)
                os.kill(self.program_pid(pane), number)
                status = "[exit %d]" % (128 + number)
                # The shell names the signal on the row the line took, as it names any but SIGPIPE.
                said = [] if number == signal.SIGPIPE else [signal.strsignal(number)]
                self.assertEqual(pane.wait_for(status), RECORD + said + [status])

    def timed_run(self, args, stdin, env):
        """run_program(*`args`) with `stdin` and `env`; returns the seconds it took and what run_program returns."""
        started = time.monotonic()
        outcome = self.run_program(*args, stdin=stdin, env=env)
        return time.monotonic() - started, outcome

    def program_pid(self, pane):
        shell = pane.tmux("display-message", "-p", "#{pane_pid}").strip()
        with open("/proc/%s/task/%s/children" % (shell, shell)) as handle:
            return int(handle.read().split()[0])


if __name__ == "__main__":
    harness.main(at_once=True)
