import json
import os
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
JOB_CONTROL_SKIP = "a Windows console has no job control: Ctrl+Z is an ordinary key there, so there is no suspend"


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
        if harness.WINDOWS:
            self.skipTest("under Wine: " + JOB_CONTROL_SKIP)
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
        if harness.WINDOWS:
            self.skipTest("under Wine: " + JOB_CONTROL_SKIP)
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
        pane.enter("jobs")
        report = "[1]+  Stopped                 " + PAIR
        stopped = pane.wait_until(lambda rows: rows[-2:] == [report, "prompt>"], "the job stopped again")
        # The shell may also have reported the stop before the prompt that `jobs` was typed at.
        after = stopped[stopped.index("prompt> bg") + 1:]
        self.assertEqual([row for row in after if row and row != report], ["[1]+ " + PAIR + " &", "prompt> jobs",
                                                                           "prompt>"])
        pane.enter("fg")
        shown = pane.wait_until(lambda rows: rows[-1:] == [PROMPT], "the prompt again")
        self.assertEqual(shown[-3:], ["prompt> fg", PAIR, PROMPT])
        self.assertEqual(shown.count(PROMPT), 2, "\n".join(shown))
        pane.wait_for_hidden_echo()
        pane.enter("resumed-key")
        self.finish_at_the_shell(pane)
        self.assertEqual(self.stored_key(), "resumed-key")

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


if __name__ == "__main__":
    harness.main()
