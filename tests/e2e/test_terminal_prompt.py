import json
import os
import pty
import select
import signal
import subprocess
import termios
import time

import harness
import texts
from terminal import WAIT, Pane

PROMPT = texts.row(texts.PROMPT)
REACHABLE = texts.row(texts.REACHABLE)
END_OF_INPUT = texts.row(texts.END_OF_INPUT)
PAIR = '"$KELVORA_SYNC" pair'
# The keys that end the input at a terminal: Ctrl-D there, Ctrl+Z and Enter at a Windows console.
END_KEYS = [("key", "C-z"), ("key", "Enter")] if harness.WINDOWS else [("key", "C-d")]
# What the pane runs after the program: its status, the terminal's modes on one line, and a line read back.
AFTER = ('; echo "[exit $?]"\n'
         'echo "stty: $(stty -a | tr -s "; \\n" "  ")"\n'
         'read line; echo "got $line"\n'
         'sleep 60\n')


class KeyPromptTest(harness.ServiceTest):
    """The key prompt's edges as a person meets them at a terminal: end of input, a suspend, a paste of several
    lines."""

    def stored_key(self):
        return json.loads(self.read_pairing_file())["api_key"]

    def shell_pane(self):
        return Pane.shell(self, self.env)

    def start_pair(self, pane):
        pane.enter(PAIR)
        pane.wait_for(PROMPT)
        pane.wait_for_hidden_echo()

    def check_echo_afterwards(self, pane):
        """The terminal is in line mode with echo on again once the program is gone; returns the lines then."""
        lines = pane.wait_for("stty: ", joined=True)
        modes = next(line for line in lines if line.startswith("stty: ")).split()
        self.assertIn("echo", modes)
        self.assertIn("icanon", modes)
        pane.enter("typed-afterwards")
        lines = pane.wait_for("got typed-afterwards", joined=True)
        self.assertIn("typed-afterwards", lines)
        return lines

    def test_key_is_hidden_and_echo_comes_back(self):
        pane = Pane(self, PAIR + AFTER, self.env)
        pane.wait_for(PROMPT)
        pane.wait_for_hidden_echo()
        pane.enter("  hidden-key-42")
        self.assertEqual(pane.wait_for("[exit 0]")[:3], [PROMPT, REACHABLE, "[exit 0]"])
        self.assertEqual(self.stored_key(), "hidden-key-42")
        lines = self.check_echo_afterwards(pane)
        self.assertFalse([line for line in lines if "hidden-key" in line], lines)

    def test_echo_comes_back_after_a_signal_at_the_prompt(self):
        cases = [("ctrl-c", lambda pane: pane.press("C-c"), harness.CONTROL_C_STATUS),
                 ("sigterm", lambda pane: os.kill(self.program_pid(pane), signal.SIGTERM), 143),
                 ("sighup", lambda pane: os.kill(self.program_pid(pane), signal.SIGHUP), 129)]
        # SIGTERM and SIGHUP are POSIX signals, which Windows programs do not get.
        for name, send, status in cases[:1] if harness.WINDOWS else cases:
            with self.subTest(signal=name):
                pane = Pane(self, "trap ':' INT\n" + PAIR + AFTER, self.env)
                pane.wait_for(PROMPT)
                pane.wait_for_hidden_echo()
                pane.type("half-typed-key")
                time.sleep(0.2)
                send(pane)
                rows = pane.wait_for("[exit %d]" % status)
                self.assertFalse([row for row in rows if "half-typed" in row or "Error" in row], rows)
                # Wine's console, which Ctrl+C ends too, leaves the terminal raw: its modes tell nothing there. Nor
                # does Wine cancel the console read on Ctrl+C, as Windows does: there the control handler ends the
                # program, and the unit tests of readConsoleLineThrough show how a cancelled read ends it.
                if not harness.WINDOWS:
                    self.check_echo_afterwards(pane)
                self.assertFalse(os.path.exists(self.pairing_path))

    def finish_at_the_shell(self, pane):
        """Asks the shell for the program's status once it is back; returns the screen then."""
        pane.wait_until(lambda rows: rows[-1:] == ["prompt>"], "the shell prompt after the program")
        pane.enter('echo "[exit $?]"')
        return pane.wait_until(lambda rows: rows[-2:] == ["[exit 0]", "prompt>"], "the status at the shell")

    def test_end_of_input_at_the_prompt_is_reported_on_a_line_of_its_own(self):
        # A terminal hands over a typed key at the first Ctrl-D and ends the input at the second.
        after_key = [("text", "typed-key")] + END_KEYS * (1 if harness.WINDOWS else 2)
        # (what is done, what the pane runs, keys typed at the prompt, the screen afterwards)
        cases = [
            ("the end-of-input key", PAIR, END_KEYS, [PROMPT, END_OF_INPUT, "[exit 1]"]),
            ("input from /dev/null", PAIR + " < /dev/null", [], [PROMPT, END_OF_INPUT, "[exit 1]"]),
            ("the end-of-input key after a key", PAIR, after_key, [PROMPT, REACHABLE, "[exit 0]"]),
        ]
        for name, command, keys, screen in cases:
            with self.subTest(case=name):
                if keys and harness.WINDOWS:
                    self.skipTest("under Wine: Wine's console hands a program no Ctrl+Z from a terminal (a line of "
                                  "Ctrl+Z and Enter reads as an empty line), so the console's end of input cannot "
                                  "be typed")
                if os.path.exists(self.pairing_path):
                    os.remove(self.pairing_path)
                pane = Pane(self, command + '; echo "[exit $?]"; sleep 60\n', self.env)
                pane.wait_for(PROMPT)
                if keys:
                    pane.wait_for_hidden_echo()
                for kind, value in keys:
                    (pane.type if kind == "text" else pane.press)(value)
                self.assertEqual(pane.wait_for("[exit "), screen)
                self.assertEqual(os.path.exists(self.pairing_path), screen[-1] == "[exit 0]")
                if os.path.exists(self.pairing_path):
                    self.assertEqual(self.stored_key(), "typed-key")

    def test_the_prompt_is_shown_again_after_a_suspend(self):
        pane = self.shell_pane()
        self.start_pair(pane)
        pane.type("dropped-")
        pane.press("C-z")
        stopped = pane.wait_until(lambda rows: rows[-1:] == ["prompt>"], "the shell prompt after the suspend")
        self.assertEqual(stopped[-4:], ["prompt> " + PAIR, PROMPT, "[1]+  Stopped                 " + PAIR,
                                        "prompt>"])
        pane.enter("fg")
        shown = pane.wait_until(lambda rows: rows[-1:] == [PROMPT], "the prompt again")
        self.assertEqual(shown[-3:], ["prompt> fg", PAIR, PROMPT])
        pane.wait_for_hidden_echo()
        pane.enter("resumed-key")
        rows = self.finish_at_the_shell(pane)
        self.assertEqual(rows[-7:], ["prompt> fg", PAIR, PROMPT, REACHABLE, 'prompt> echo "[exit $?]"', "[exit 0]",
                                     "prompt>"])
        self.assertEqual(self.stored_key(), "resumed-key")

    def program_pid(self, pane):
        shell = pane.tmux("display-message", "-p", "#{pane_pid}").strip()
        with open("/proc/%s/task/%s/children" % (shell, shell)) as handle:
            return int(handle.read().split()[0])

    def run_state(self, pid):
        """The program's state letter and how often it has been switched to so far."""
        with open("/proc/%d/status" % pid) as handle:
            fields = dict(line.split(":", 1) for line in handle.read().splitlines() if ":" in line)
        switches = int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])
        return fields["State"].split()[0], switches

    def test_a_prompt_resumed_in_the_background_waits_to_be_brought_back(self):
        pane = self.shell_pane()
        self.start_pair(pane)
        pane.press("C-z")
        pane.wait_until(lambda rows: rows[-1:] == ["prompt>"], "the shell prompt after the suspend")
        pid = self.program_pid(pane)
        state, switches = self.run_state(pid)
        self.assertEqual(state, "T")
        pane.enter("bg")
        # Stopped again once it has run, as it sets the terminal, before it draws anything over the shell's prompt.
        # The shell is asked for its report only then: one it gives by itself (set -b) comes from a signal handler
        # that can deadlock the shell.
        deadline = time.monotonic() + WAIT
        while self.run_state(pid)[0] != "T" or self.run_state(pid)[1] == switches:
            if time.monotonic() > deadline:
                self.fail("the job did not stop again; the screen:\n" + "\n".join(pane.rows()))
            time.sleep(0.02)
        report = "[1]+  Stopped                 " + PAIR
        running = "[1]+  Running                 " + PAIR + " &"
        # The kernel shows the job stopped a moment before it tells the shell, so a shell that has not heard yet
        # still calls it running: it is asked again until it has.
        asked = 0
        while True:
            pane.enter("jobs")
            asked += 1
            stopped = pane.wait_until(lambda rows: rows.count("prompt> jobs") == asked and rows[-1:] == ["prompt>"],
                                      "the shell's answer to jobs")
            if stopped[-2:] == [report, "prompt>"] or asked == 5:
                break
            time.sleep(0.1)
        self.assertEqual(stopped[-2:], [report, "prompt>"], "the job stopped again; the screen:\n" + "\n".join(stopped))
        # The shell may also have reported the stop before the prompt that `jobs` was typed at.
        after = stopped[stopped.index("prompt> bg") + 1:]
        self.assertEqual([row for row in after if row and row != report],
                         ["[1]+ " + PAIR + " &"] + ["prompt> jobs", running] * (asked - 1) + ["prompt> jobs", "prompt>"])
        pane.enter("fg")
        shown = pane.wait_until(lambda rows: rows[-1:] == [PROMPT], "the prompt again")
        self.assertEqual(shown[-3:], ["prompt> fg", PAIR, PROMPT])
        self.assertEqual(shown.count(PROMPT), 2, "\n".join(shown))
        pane.wait_for_hidden_echo()
        pane.enter("resumed-key")
        self.finish_at_the_shell(pane)
        self.assertEqual(self.stored_key(), "resumed-key")

    def test_a_pair_started_in_the_background_takes_the_terminal_as_it_is_in_front(self):
        pane = self.shell_pane()
        # Started a moment after the shell is back at its prompt, as a person's `pair &` finds it: the shell's line
        # editor has the terminal then, without canonical mode and with CR left as it comes.
        command = '(sleep 0.5; exec "$KELVORA_SYNC" pair) &'
        pane.enter(command)
        pane.wait_until(lambda rows: rows[-1:] == ["prompt>"], "the shell prompt after the start")
        pid = self.program_pid(pane)
        deadline = time.monotonic() + WAIT
        while self.run_state(pid)[0] != "T":
            if time.monotonic() > deadline:
                self.fail("the program did not wait to be brought to the front; the screen:\n" +
                          "\n".join(pane.rows()))
            time.sleep(0.02)
        with open("/proc/%d/cmdline" % pid, "rb") as handle:
            self.assertEqual(handle.read().split(b"\0")[1:2], [b"pair"])
        pane.enter("fg")
        shown = pane.wait_until(lambda rows: rows[-1:] == [PROMPT], "the prompt in front")
        self.assertEqual(shown.count(PROMPT), 1, "\n".join(shown))
        pane.wait_for_hidden_echo()
        pane.enter("front-key")
        rows = self.finish_at_the_shell(pane)
        self.assertEqual(rows[-5:], [PROMPT, REACHABLE, 'prompt> echo "[exit $?]"', "[exit 0]", "prompt>"])
        self.assertEqual(self.stored_key(), "front-key")

    def test_a_prompt_whose_output_goes_to_a_file_shows_on_the_terminal(self):
        typed = [("text", "typed-key"), ("key", "Enter")]
        # (what the pane runs, keys typed at the prompt, the screen afterwards, the bytes of pair.log and err.log)
        cases = [
            (PAIR + " > pair.log", typed, [PROMPT, "[exit 0]"], texts.PROMPT + texts.REACHABLE, None),
            (PAIR + " > pair.log", END_KEYS, [PROMPT, END_OF_INPUT, "[exit 1]"], texts.PROMPT, None),
            # No terminal shows the prompt then: standard error keeps its bytes too.
            (PAIR + " > pair.log 2> err.log", typed, ["", "[exit 0]"], texts.PROMPT + texts.REACHABLE, b""),
        ]
        if harness.WINDOWS:
            # Wine's console hands a program no Ctrl+Z from a terminal, and with both output streams in files it
            # no longer treats the terminal as the program's console at all, so only the first case can be shown.
            cases = cases[:1]
        for command, keys, screen, log, errors in cases:
            with self.subTest(command=command, keys=keys):
                pane = Pane(self, command + '; echo "[exit $?]"; sleep 60\n', self.env)
                if errors is None:
                    pane.wait_for(PROMPT)
                pane.wait_for_hidden_echo()
                for kind, value in keys:
                    (pane.type if kind == "text" else pane.press)(value)
                self.assertEqual(pane.wait_for("[exit "), screen)
                with open(os.path.join(self.scratch, "pair.log"), "rb") as handle:
                    self.assertEqual(handle.read(), log)
                if errors is not None:
                    with open(os.path.join(self.scratch, "err.log"), "rb") as handle:
                        self.assertEqual(handle.read(), errors)

    def test_the_rest_of_a_pasted_text_does_not_reach_the_shell(self):
        for name, text in (("two lines", "pasted-key\ntouch leaked\n"),
                           ("a second line without its line break", "pasted-key\ntouch leaked"),
                           ("several lines", "pasted-key\ntouch leaked\ntouch leaked-too\n\n")):
            with self.subTest(paste=name):
                pane = self.shell_pane()
                self.start_pair(pane)
                pane.paste(text)
                rows = self.finish_at_the_shell(pane)
                # The terminal itself echoes each line break of the paste as it arrives, so blank rows may stand
                # before the outcome; nothing else of the paste shows, and the shell reads none of it.
                shown = [row for row in rows if row]
                self.assertEqual(shown, ["prompt> " + PAIR, PROMPT, REACHABLE, 'prompt> echo "[exit $?]"', "[exit 0]",
                                         "prompt>"])
                self.assertFalse(os.path.exists(os.path.join(self.scratch, "leaked")))
                self.assertEqual(self.stored_key(), "pasted-key")


# The program's parent on a pseudo-terminal of its own: it leads the terminal's session and runs the program in a
# process group of its own in the terminal's foreground, as a shell does, so that stop signals stop it, but it does
# nothing to the terminal afterwards, and leaves no signal ignored as Python does. Its exit status is the program's, or 128 and the signal that ended it.
LEADER = """
import fcntl, os, resource, signal, sys, termios
fcntl.ioctl(0, termios.TIOCSCTTY, 0)
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
ready, go = os.pipe()
pid = os.fork()
if pid == 0:
    os.setpgid(0, 0)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
    os.close(go)
    os.read(ready, 1)
    os.execv(sys.argv[1], sys.argv[1:])
os.setpgid(pid, pid)
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
os.tcsetpgrp(0, pid)
os.write(go, b"x")
_, status = os.waitpid(pid, 0)
os._exit(128 + os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status))
"""


class PseudoTerminalPromptTest(harness.ServiceTest):
    """Signals at the hidden key prompt on a pseudo-terminal without a shell: nothing puts the terminal back after
    the program."""

    def setUp(self):
        super().setUp()
        self.master, self.slave = pty.openpty()
        self.addCleanup(os.close, self.master)
        self.addCleanup(os.close, self.slave)
        self.leader = None
        self.addCleanup(self.end_leader)

    def end_leader(self):
        if self.leader is not None and self.leader.poll() is None:
            os.killpg(self.leader.pid, signal.SIGKILL)
            self.leader.wait()

    def start_pair(self):
        """Runs pair under LEADER, on the terminal as a shell leaves it, until its prompt shows and echo is off;
        returns the leader and the program's id. A leader still running from a failed case is ended first."""
        self.end_leader()
        modes = termios.tcgetattr(self.slave)
        modes[3] |= termios.ECHO | termios.ICANON
        termios.tcsetattr(self.slave, termios.TCSANOW, modes)
        self.leader = leader = subprocess.Popen(["python3", "-c", LEADER, harness.PROGRAM, "pair"], stdin=self.slave,
                                  stdout=self.slave, stderr=self.slave, env=self.env, cwd=self.scratch,
                                  start_new_session=True)
        self.read_until(texts.PROMPT)
        self.wait_for_echo(False)
        with open("/proc/%d/task/%d/children" % (leader.pid, leader.pid)) as handle:
            return leader, int(handle.read().split()[0])

    def read_until(self, text):
        """Reads what the program writes to the terminal until `text` shows."""
        seen = b""
        deadline = time.monotonic() + WAIT
        while text not in seen:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.master], [], [], left)[0]:
                self.fail("%r did not show; the terminal got %r" % (text, seen))
            seen += os.read(self.master, 4096)

    def echoes(self):
        return termios.tcgetattr(self.slave)[3] & termios.ECHO != 0

    def wait_for_echo(self, on):
        deadline = time.monotonic() + WAIT
        while self.echoes() != on:
            if time.monotonic() > deadline:
                self.fail("the terminal's echo stayed " + ("off" if on else "on"))
            time.sleep(0.02)

    def wait_for_state(self, pid, stopped):
        deadline = time.monotonic() + WAIT
        while True:
            with open("/proc/%d/stat" % pid) as handle:
                state = handle.read().rsplit(")", 1)[1].split()[0]
            if (state == "T") == stopped:
                return
            if time.monotonic() > deadline:
                self.fail("the program's state stayed " + state)
            time.sleep(0.02)

    def test_every_signal_that_ends_the_program_gives_the_terminal_back(self):
        for number in (signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2, signal.SIGPIPE, signal.SIGVTALRM,
                       signal.SIGXCPU, signal.SIGRTMIN, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGINT):
            with self.subTest(signal=signal.Signals(number).name):
                leader, pid = self.start_pair()
                os.kill(pid, number)
                self.assertEqual(leader.wait(timeout=WAIT), 128 + number)
                self.assertTrue(self.echoes(), "the program ended with echo off")
                self.assertFalse(os.path.exists(self.pairing_path))

    def test_every_stop_gives_the_terminal_back_and_a_resume_hides_the_typing_again(self):
        for number in (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU, signal.SIGSTOP):
            with self.subTest(signal=signal.Signals(number).name):
                leader, pid = self.start_pair()
                os.kill(pid, number)
                self.wait_for_state(pid, stopped=True)
                if number == signal.SIGSTOP:
                    # No handler sees this stop; a shell gives the terminal back itself, as the test does here.
                    modes = termios.tcgetattr(self.slave)
                    modes[3] |= termios.ECHO
                    termios.tcsetattr(self.slave, termios.TCSANOW, modes)
                self.assertTrue(self.echoes(), "the program stopped with echo off")
                os.kill(pid, signal.SIGCONT)
                self.read_until(texts.PROMPT)
                self.wait_for_echo(False)
                os.write(self.master, b"resumed-key\n")
                self.assertEqual(leader.wait(timeout=WAIT), 0)
                self.assertTrue(self.echoes())
                self.assertEqual(json.loads(self.read_pairing_file())["api_key"], "resumed-key")


if __name__ == "__main__":
    harness.main()
