"""A tmux pane on a private server, for meeting the program at a terminal as a person does."""
import fcntl
import os
import shlex
import shutil
import struct
import subprocess
import termios
import time

import harness

WAIT = 10.0


def slow_walk(cpus=1):
    """The command that runs a program after it on `cpus` CPUs, so that a scan runs on as many threads, with every
    status call held back for 1.5 ms: a scan of a few thousand files takes seconds."""
    chosen = ",".join(str(cpu) for cpu in sorted(os.sched_getaffinity(0))[:cpus])
    return ["taskset", "-c", chosen, "strace", "-f", "-o", "/dev/null", "-e", "trace=newfstatat", "-e",
            "inject=newfstatat:delay_exit=1500"]


SLOW_WALK = slow_walk()
# How a pane's script sets the terminal so that it takes no control sequences, or takes them, with a name for each.
# On Linux TERM tells the program. The Windows build asks its console instead, which Wine starts without them (as
# every other test under Wine shows) and the launcher sets to take them, as Windows Terminal's does; what reaches the
# pane there is Wine's console's own rendering of the screen, whatever the program wrote.
TERMINAL_SETTINGS = ([("virtual-terminal processing", "export KELVORA_WINE_VIRTUAL_TERMINAL=1")] if harness.WINDOWS else
                     [("TERM=dumb", "export TERM=dumb"), ("no TERM", "unset TERM")])
# What a pane's script runs right after the program: its exit status, as "[exit N]". Under Wine it waits first for the
# program's console to be gone: Wine's console, a process of its own on the pane's terminal, may still be writing the
# program's last lines after Ctrl+C has ended the program, and the status would come before them. One that has ended
# counts as gone though nobody has reaped it, as where the tests run as a PID namespace's first process (pgrep cannot
# leave such a one out: it ignores its -r with -t).
SHOW_STATUS = '; echo "[exit $?]"' if not harness.WINDOWS else (
    '; status=$?; while ps -o stat=,comm= -t "$(tty | cut -c6-)" | grep -Eq "^[^Z][^ ]* +conhost\\.exe$"; do '
    'sleep 0.05; done; echo "[exit $status]"')
# An interactive shell whose prompt a test can wait for.
SHELL = "export PS1='prompt> '\nexec bash --norc --noprofile -i\n"


def wrapped(lines, width):
    """`lines` as a terminal `width` columns wide shows them, each long line over several rows. Compared with a pane's
    rows unjoined, as Wine's console breaks a long line into rows itself, which tmux then cannot join."""
    rows = []
    for line in lines:
        rows += [line[start:start + width].rstrip(" ") for start in range(0, max(len(line), 1), width)]
    return rows


class Pane:
    """One pane of a tmux server of its own, running `script` with sh; the server is stopped at the test's end.
    `utf8`: tmux takes the terminal for UTF-8 whatever the locale, so that the screen keeps the characters that are not
    ASCII."""

    def __init__(self, test, script, environment, width=80, height=24, utf8=False):
        if shutil.which("tmux") is None:
            test.fail("tmux is not installed (scripts/install-deps --test installs it)")
        self.test = test
        self.utf8 = utf8
        test.panes = getattr(test, "panes", 0) + 1
        self.socket = os.path.join(test.scratch, "tmux-%d.sock" % test.panes)
        test.addCleanup(self.tmux, "kill-server", check=False)
        exports = "".join("export %s=%s\n" % (name, shlex.quote(value)) for name, value in environment.items())
        path = self.socket[:-len(".sock")] + ".sh"
        with open(path, "w") as handle:
            handle.write(exports + "export KELVORA_SYNC=%s\ncd %s\n" % (shlex.quote(harness.PROGRAM),
                                                                      shlex.quote(test.scratch)) + script)
        self.tmux("new-session", "-d", "-x", str(width), "-y", str(height), "sh " + shlex.quote(path))

    @classmethod
    def shell(cls, test, environment):
        """A pane running SHELL, once its prompt shows."""
        pane = cls(test, SHELL, environment)
        pane.wait_for("prompt>")
        return pane

    def tmux(self, *args, check=True):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm", "LC_ALL": "C"}
        utf8 = ["-u"] if self.utf8 else []
        return subprocess.run(["tmux", *utf8, "-S", self.socket, "-f", "/dev/null", *args], env=env, check=check,
                              capture_output=True, timeout=WAIT).stdout.decode(errors="replace")

    def rows(self, joined=False, history=False):
        """The rows shown, or the lines when `joined` (wrapped rows joined), without trailing blanks or empty
        rows at the bottom."""
        args = ["capture-pane", "-p"] + (["-J"] if joined else []) + (["-S", "-"] if history else [])
        lines = [line.rstrip(" ") for line in self.tmux(*args).split("\n")]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def wait_until(self, check, what, wait=WAIT, joined=False):
        """Polls the rows until `check(rows)` is true; returns those rows."""
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            rows = self.rows(joined=joined)
            if check(rows):
                return rows
            time.sleep(0.05)
        self.test.fail("%s did not happen; the screen:\n%s\n%s" % (what, "\n".join(self.rows()),
                                                                 self.terminal_state()))

    def terminal_state(self):
        """The pane terminal's modes and every process that has it open, for a failure's message: a second reader of
        the terminal takes what is typed from the program."""
        tty = self.tmux("display-message", "-p", "#{pane_tty}", check=False).strip()
        if not tty:
            return "(the pane is gone)"
        modes = subprocess.run(["stty", "-a", "-F", tty], capture_output=True, timeout=WAIT).stdout.decode()
        holders = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                descriptors = [fd for fd in os.listdir("/proc/%s/fd" % pid)
                               if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == tty]
                with open("/proc/%s/cmdline" % pid, "rb") as handle:
                    command = handle.read().replace(b"\0", b" ").decode(errors="replace").strip()
                with open("/proc/%s/wchan" % pid) as handle:
                    waits_in = handle.read()
            except OSError:  # gone meanwhile, or another user's
                continue
            if descriptors:
                holders.append("%s (descriptors %s, waits in %s): %s" % (pid, ",".join(descriptors), waits_in, command))
        try:
            descriptor = os.open(tty, os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
            try:
                waiting = "%d bytes" % struct.unpack("i", fcntl.ioctl(descriptor, termios.FIONREAD, b"\0" * 4))[0]
            finally:
                os.close(descriptor)
        except OSError as failure:
            waiting = "unknown (%s)" % failure.strerror
        return "the terminal %s, %s\ntyped and not read: %s\nopen in:\n%s" % (tty, modes.strip(), waiting,
                                                                             "\n".join(holders))

    def wait_for(self, text, wait=WAIT, joined=False):
        return self.wait_until(lambda rows: any(text in row for row in rows), repr(text) + " on the screen", wait,
                               joined)

    def assert_never_shows(self, text, until):
        """Polls the rows until the monotonic time `until`, failing as soon as a row holds `text`."""
        while time.monotonic() < until:
            rows = self.rows()
            self.test.assertFalse([row for row in rows if text in row], "\n".join(rows))
            time.sleep(0.03)

    def type(self, text):
        self.tmux("send-keys", "-l", text)

    def press(self, key):
        self.tmux("send-keys", key)

    def enter(self, line):
        """Types `line` and presses Enter."""
        self.type(line)
        self.press("Enter")

    def paste(self, text):
        """Pastes `text` as a terminal does, line feeds sent as carriage returns."""
        self.tmux("set-buffer", "--", text)
        self.tmux("paste-buffer")

    def wait_for_hidden_echo(self):
        """Waits until the pane's terminal stops echoing what is typed but its line breaks, as the key prompt sets
        it."""
        # Wine's console echoes by itself, and makes the terminal raw only some milliseconds after the program's
        # first output shows: what is typed before, while the terminal still reads lines, never reaches the program.
        wanted = [b"-icanon"] if harness.WINDOWS else [b"-echo", b"echonl"]
        tty = self.tmux("display-message", "-p", "#{pane_tty}").strip()
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            modes = subprocess.run(["stty", "-a", "-F", tty], capture_output=True, timeout=WAIT).stdout.split()
            if all(mode in modes for mode in wanted):
                return
            time.sleep(0.05)
        self.test.fail("the terminal kept echoing")

    def resize(self, width):
        self.tmux("resize-window", "-x", str(width))

    def record(self):
        """Starts copying everything written to the pane into a file; returns a function that reads it."""
        path = self.socket[:-len(".sock")] + ".out"
        open(path, "wb").close()
        self.tmux("pipe-pane", "-o", "cat >> " + shlex.quote(path))

        def recorded():
            with open(path, "rb") as handle:
                return handle.read()
        return recorded
