"""Names, pairing-file texts and service replies that hold control characters or bytes that are not UTF-8:
a pipe gets them byte for byte, a terminal (a tmux pane) shows each such character or byte as '?'."""
import os

import harness
from terminal import Pane
from texts import PAIR_FIRST, largest_line, report_lines

# Name, size: the sizes fix the order of the listing.
HOSTILE_FILES = [
    (b"\x1b[2J", 6),
    (b"forged\nFiles: 999", 5),
    (b"\x1b]0;pwned\x07", 4),
    (b"c1-\xc2\x9b31m", 3),
    (b"raw-\x9b\xff", 2),
    (b"caf\xc3\xa9", 1),
]
SHOWN_FILES = ["?[2J", "forged?Files: 999", "?]0;pwned?", "c1-?31m", "raw-??", "caf\u00e9"]
HOSTILE_FOLDER = b"tree\x1b[31m"
HOSTILE_RECORD = (b'{"api_key":"k","depot":"\\u001b[2Jteam","paired_at":"2026\\r\\nLast sync: forged",'
                  b'"last_sync":"\\u009b31m\\u007f x"}')
HOSTILE_PING = b'{"version":"2.1\\u001b]0;title\\u0007\\nforged"}'
PIPED_STATUS = (b"Depot: \x1b[2Jteam\nPaired at: 2026\r\nLast sync: forged\nLast sync: \xc2\x9b31m\x7f x\n"
                b"Storage used: 0 B of 2.0 TB\nAPI: reachable (service 2.1\x1b]0;title\x07\nforged)\n")
SHOWN_STATUS = ["Depot: ?[2Jteam", "Paired at: 2026??Last sync: forged", "Last sync: ?31m? x",
                "Storage used: 0 B of 2.0 TB", "API: reachable (service 2.1?]0;title??forged)"]
MISSING_FOLDER = b"gone\x1b[2J"
FILE_AS_FOLDER = b"file\x1b]0;t\x07\nX"
SHOWN_FILE_AS_FOLDER = "file?]0;t??X"
if harness.WINDOWS:
    # Windows names hold no control characters below U+0020, but DEL and the C1 controls, such as U+009B (the
    # one-character CSI), are names there as hostile to a terminal.
    HOSTILE_FILES = [(b"csi-\xc2\x9b2J", 4), (b"del-\x7f", 3), (b"\xc2\x9b]0;pwned\x7f", 2), (b"caf\xc3\xa9", 1)]
    SHOWN_FILES = ["csi-?2J", "del-?", "?]0;pwned?", "caf\u00e9"]
    HOSTILE_FOLDER = b"tree\xc2\x9b31m"
    MISSING_FOLDER = b"gone\xc2\x9b2J"
    FILE_AS_FOLDER = b"file\x7f\xc2\x9bX"
    SHOWN_FILE_AS_FOLDER = "file??X"


def on_screen(text):
    """`text` as a pane shows it: each control character, C1 and DEL included, as '?'."""
    return "".join("?" if ord(char) < 0x20 or 0x7F <= ord(char) < 0xA0 else char for char in text)


class HostileTextTest(harness.ServiceTest):
    WAIT = 20.0

    def setUp(self):
        super().setUp()
        self.root = os.path.join(os.fsencode(self.scratch), HOSTILE_FOLDER)
        os.mkdir(self.root)
        for name, size in HOSTILE_FILES:
            with open(os.path.join(self.root, name), "wb") as handle:
                handle.write(b"x" * size)
        with open(os.path.join(os.fsencode(self.scratch), FILE_AS_FOLDER), "wb"):
            pass
        os.mkdir(self.pairing_folder, 0o700)
        self.svc.primary.respond("/v1/ping", body=HOSTILE_PING)

    def run_in_terminal(self, *args):
        """Runs the program in a fresh tmux pane; returns the lines on the screen before its exit line."""
        # Every byte of an argument as an octal escape, so that the script itself holds none of them.
        quoted = ['"$(printf \'%s\')"' % "".join("\\%03o" % byte for byte in arg) for arg in args]
        pane = Pane(self, '"$KELVORA_SYNC" %s\necho "[exit $?]"\nsleep 60\n' % " ".join(quoted), self.env,
                    width=200, height=50, utf8=True)
        screen = pane.wait_until(lambda rows: any(row.startswith("[exit ") for row in rows),
                                 "the program's end in the pane", wait=self.WAIT)
        return screen[:next(index for index, row in enumerate(screen) if row.startswith("[exit ")) + 1]

    def sync_report(self, root, names, sizes):
        largest = [largest_line(place, b"%d B" % size, name) for place, (name, size) in enumerate(zip(names, sizes), 1)]
        return report_lines(root, len(sizes), "%d B" % sum(sizes), largest) + [PAIR_FIRST.rstrip(b"\n")]

    def test_sync_report_names(self):
        sizes = [size for _, size in HOSTILE_FILES]
        native_root = harness.native_bytes(os.fsdecode(self.root))
        piped = self.sync_report(native_root, [name for name, _ in HOSTILE_FILES], sizes)
        self.assertRun(["sync", "--dry-run", self.root], 0, b"\n".join(piped) + b"\n", env=self.env)
        shown_root = on_screen(os.fsdecode(native_root)).encode()
        shown = self.sync_report(shown_root, [name.encode() for name in SHOWN_FILES], sizes)
        self.assertEqual(self.run_in_terminal(b"sync", b"--dry-run", self.root),
                         [line.decode() for line in shown] + ["[exit 0]"])

    def test_status_texts_from_the_pairing_file_and_the_service(self):
        self.write_pairing_file(HOSTILE_RECORD)
        self.assertRun(["status"], 0, PIPED_STATUS, env=self.env)
        self.assertEqual(self.run_in_terminal(b"status"), SHOWN_STATUS + ["[exit 0]"])

    def test_folder_errors(self):
        missing = os.path.join(os.fsencode(self.scratch), MISSING_FOLDER)
        stat = b"Error: open folder: stat " + harness.native_bytes(os.fsdecode(missing)) + b": "
        self.assertRunWithCause(["sync", MISSING_FOLDER], 1, b"", stat, b"No such file or directory", env=self.env)
        self.assertRun(["sync", FILE_AS_FOLDER], 1, b"", b"Error: " + FILE_AS_FOLDER + b" is not a folder\n",
                       env=self.env)
        shown_missing = on_screen(harness.native_path(os.fsdecode(missing)))
        failed, status = self.run_in_terminal(b"sync", MISSING_FOLDER)
        self.assertEqual(status, "[exit 1]")
        # Under Wine the cause is Windows' own wording.
        prefix = f"Error: open folder: stat {shown_missing}: "
        self.assertTrue(failed.startswith(prefix) if harness.WINDOWS else
                        failed == prefix + "No such file or directory", failed)
        self.assertEqual(self.run_in_terminal(b"sync", FILE_AS_FOLDER),
                         [f"Error: {SHOWN_FILE_AS_FOLDER} is not a folder", "[exit 1]"])


if __name__ == "__main__":
    harness.main()
