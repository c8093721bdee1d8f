import json
import os
import socket
import subprocess

import harness
from texts import PAIR_FIRST, SYNC_UNREACHABLE, largest_line, report


def make_file(path, size):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as handle:
        handle.truncate(size)


class SyncReportTest(harness.ProgramTest):
    """The report itself; with no pairing file it ends with the pair-first line and asks nothing."""

    def tree(self, files, name="tree"):
        root = os.path.join(self.scratch, name)
        os.makedirs(root, exist_ok=True)
        for relative, size in files.items():
            make_file(os.path.join(root, os.fsdecode(relative)), size)
        return root

    def assertSync(self, argument, stdout, **options):
        self.assertRun(["sync", "--dry-run", argument], 0, stdout + PAIR_FIRST, **options)

    def test_layout_and_numbering(self):
        twelve = {b"f%02d" % n: n * 1000 for n in range(1, 13)}
        twelve_lines = [largest_line(place, size, b"f%02d" % n) for place, (n, size) in enumerate([
            (12, b"11.7 KB"), (11, b"10.7 KB"), (10, b"9.8 KB"), (9, b"8.8 KB"), (8, b"7.8 KB"), (7, b"6.8 KB"),
            (6, b"5.9 KB"), (5, b"4.9 KB"), (4, b"3.9 KB"), (3, b"2.9 KB")], start=1)]
        ten = {b"f%02d" % n: n for n in range(10)}
        ten_lines = [largest_line(place, b"%d B" % (10 - place), b"f%02d" % (10 - place)) for place in range(1, 11)]
        cases = [
            ("empty", {}, report(os.path.join(self.scratch, "empty"), 0, b"0 B", [])),
            ("one", {b"only.bin": 1536}, report(os.path.join(self.scratch, "one"), 1, b"1.5 KB",
                                                [largest_line(1, "1.5 KB", "only.bin")])),
            ("ten", ten, report(os.path.join(self.scratch, "ten"), 10, b"45 B", ten_lines)),
            ("twelve", twelve, report(os.path.join(self.scratch, "twelve"), 12, b"76.2 KB", twelve_lines)),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                self.assertSync(self.tree(files, name), expected)

    def test_order_separator_and_links_to_folders(self):
        root = self.tree({b"b": 7, b"B": 7, b"a": 7, b"A": 7, b"\xc3\xa9": 7, b"sub/inner": 7,
                          b"sub/deeper/big": 5 << 30, b"Sub/x": 7, b"target/hidden": 9 << 20, b"zero": 0})
        os.symlink("target", os.path.join(root, "link-to-dir"))
        os.symlink("..", os.path.join(root, "loop"))
        listed = [("5.0 GB", b"sub/deeper/big"), ("9.0 MB", b"target/hidden")]
        listed += [("7 B", name) for name in [b"A", b"B", b"Sub/x", b"a", b"b", b"sub/inner", b"\xc3\xa9"]]
        lines = [largest_line(place, size, harness.native_relative(os.fsdecode(name)))
                 for place, (size, name) in enumerate(listed + [("0 B", b"zero")], 1)]
        self.assertSync(root, report(root, 10, b"5.0 GB", lines))

    def test_links_to_files_and_special_files_are_not_counted(self):
        root = self.tree({b"file": 7})
        os.symlink("file", os.path.join(root, "link-to-file"))
        os.symlink("missing", os.path.join(root, "dangling"))
        os.mkfifo(os.path.join(root, "fifo"))
        listening = socket.socket(socket.AF_UNIX)
        self.addCleanup(listening.close)
        listening.bind(os.path.join(root, "sock"))
        self.assertSync(root, report(root, 1, b"7 B", [largest_line(1, "7 B", "file")]))

    def test_a_tree_deeper_than_the_classic_windows_path_limit(self):
        relative = "/".join("folder-level-%02d" % level for level in range(25)) + "/bottom.bin"
        root = self.tree({relative.encode(): 2048, b"top.bin": 1})
        self.assertGreater(len(harness.native_path(os.path.join(root, relative))), 260)
        lines = [largest_line(1, "2.0 KB", harness.native_relative(relative)), largest_line(2, "1 B", "top.bin")]
        self.assertSync(root, report(root, 2, b"2.0 KB", lines))

    def test_folder_argument_that_is_a_link_to_a_folder_yields_no_files(self):
        root = self.tree({b"inside": 10})
        link = os.path.join(self.scratch, "link")
        os.symlink(root, link)
        self.assertSync(link, report(link, 0, b"0 B", []))

    def test_path_forms_in_the_scanning_line(self):
        root = self.tree({b"sub/f": 1})
        sub = os.path.join(root, "sub")
        cases = [
            ("tree", root, self.scratch),
            ("tree/", root, self.scratch),
            ("./tree//sub/", sub, self.scratch),
            ("..", root, sub),
            ("../sub/../..", self.scratch, sub),
            (".", sub, sub),
            (root + "/./sub/..", root, self.scratch),
        ]
        for argument, shown, cwd in cases:
            with self.subTest(argument):
                path = "f" if shown == sub else ("sub/f" if shown == root else "tree/sub/f")
                line = largest_line(1, "1 B", harness.native_relative(path))
                self.assertSync(argument, report(shown, 1, b"1 B", [line]), cwd=cwd)

    def test_file_argument_and_missing_folder(self):
        self.tree({b"notes.txt": 3})
        cases = [
            ("tree/notes.txt", b"Error: tree/notes.txt is not a folder\n"),
            ("./tree/../tree/notes.txt/", b"Error: ./tree/../tree/notes.txt/ is not a folder\n"),
            ("/dev/null", b"Error: /dev/null is not a folder\n"),
        ] + ([("NUL", b"Error: NUL is not a folder\n")] if harness.WINDOWS else [])
        for argument, stderr in cases:
            with self.subTest(argument):
                self.assertRun(["sync", argument], 1, b"", stderr)
        causes = [("tree/missing", b"No such file or directory"), ("tree/notes.txt/x", b"Not a directory")]
        for argument, cause in causes:
            with self.subTest(argument):
                shown = harness.native_bytes(os.path.join(self.scratch, argument))
                self.assertRunWithCause(["sync", argument], 1, b"", b"Error: open folder: stat %s: " % shown, cause)

    def test_a_trailing_double_quote_of_the_folder(self):
        # cmd hands `sync "tree\"` over as `tree"`: the backslash escapes the closing quote. No Windows name holds a
        # double quote, so there it is the backslash typed; on Linux it is a character of the name.
        root = self.tree({b"notes.txt": 3})
        if not harness.WINDOWS:
            quoted = self.tree({b"inside": 2}, 'tree"')
            self.assertSync('tree"', report(quoted, 1, b"2 B", [largest_line(1, "2 B", "inside")]))
            return
        listed = report(root, 1, b"3 B", [largest_line(1, "3 B", "notes.txt")])
        for argument in ('tree"', harness.native_path(root) + '"'):
            with self.subTest(argument):
                self.assertSync(argument, listed)
        self.assertRun(["sync", 'tree\\notes.txt"'], 1, b"", b"Error: tree\\notes.txt\\ is not a folder\n")

    def test_unreadable_subdirectory_abandons_the_whole_preview(self):
        root = self.tree({b"a-first": 1, b"locked/secret": 2, b"z-last": 3})
        for folder, _, names in os.walk(root):
            harness.hand_to_unprivileged(folder, *[os.path.join(folder, n) for n in names])
        os.chmod(os.path.join(root, "locked"), 0)
        self.assertRun(["sync", root], 1, b"", b"Error: scan folder: open %s: %s\n" % (
            harness.native_bytes(os.path.join(root, "locked")), harness.PERMISSION_DENIED), unprivileged=True)

    def test_unreadable_folder_itself(self):
        outer = os.path.join(self.scratch, "outer")
        root = self.tree({b"f": 1}, "outer/inner")
        harness.hand_to_unprivileged(outer, root)
        os.chmod(outer, 0o600)
        shown = harness.native_bytes(root)
        self.assertRun(["sync", root], 1, b"", b"Error: open folder: stat %s: %s\n" % (shown, harness.PERMISSION_DENIED),
                       unprivileged=True)
        os.chmod(outer, 0o711)
        os.chmod(root, 0o300)
        # Wine opens a folder to read its attributes, so there a folder that may not be read fails at the first look.
        step = b"open folder: stat" if harness.WINDOWS else b"scan folder: open"
        self.assertRun(["sync", root], 1, b"", b"Error: %s %s: %s\n" % (step, shown, harness.PERMISSION_DENIED),
                       unprivileged=True)

    def test_first_failure_is_the_one_a_serial_walk_meets_first(self):
        files = {b"m%03d/f%02d" % (folder, index): index for folder in range(150) for index in range(12)}
        files.update({b"B/locked/f": 1, b"a/deep/er/locked/f": 1, b"a/searchless/y": 1, b"a/searchless/X": 1,
                      b"a/searchless/z": 1, b"b-locked/f": 1, b"zz/locked/f": 1})
        root = self.tree(files)
        for folder, _, names in os.walk(root):
            harness.hand_to_unprivileged(folder, *[os.path.join(folder, n) for n in names])
        for locked in ["B/locked", "a/deep/er/locked", "b-locked", "zz/locked"]:
            os.chmod(os.path.join(root, locked), 0)
        # Listed but not searchable: on Linux every name in it fails to be examined, the lowest one first; Windows
        # lists names with what it knows of them, so there the folder itself fails to be listed.
        os.chmod(os.path.join(root, "a/searchless"), 0o444)
        searchless = ("open", "a/searchless") if harness.WINDOWS else ("lstat", "a/searchless/X")
        cases = [("B/locked", "open", "B/locked"), ("a/deep/er/locked", "open", "a/deep/er/locked"),
                 ("a/searchless", *searchless), ("b-locked", "open", "b-locked"), ("zz/locked", "open", "zz/locked")]
        for opened_after, operation, failed in cases:
            with self.subTest(failed):
                expected = b"Error: scan folder: %s %s: %s\n" % (
                    operation.encode(), harness.native_bytes(os.path.join(root, failed)), harness.PERMISSION_DENIED)
                seen = {self.run_program("sync", root, unprivileged=True) for _ in range(25)}
                self.assertEqual(seen, {(1, b"", expected)})
            os.chmod(os.path.join(root, opened_after), 0o755)

    def assertSyncUnderLimit(self, limit, root, expected):
        """sync of `root` gives exactly `expected` under a limit of `limit` open files (None: the limit as it is)."""
        limited = ["prlimit", "--nofile=%d" % limit] if limit is not None else []
        finished = subprocess.run(limited + [harness.PROGRAM, "sync", root], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=self.environment(), timeout=60)
        self.assertEqual((finished.returncode, finished.stdout, finished.stderr), (0, expected, b""))

    def test_deep_chain_past_path_max_under_descriptor_limits_down_to_the_smallest(self):
        # Its deepest paths are five times PATH_MAX, and it is far deeper than any of the limits. The side folders
        # of every tenth level wait while the walk is below them. With a limit of 6 the walk has three descriptors:
        # the least it runs with.
        root = self.deep_chain("tree", 10000, 1000, side_every=10)
        lines = [largest_line(place, b"%d.0 KB" % (11 - place), b"d/" * (10999 - 1000 * place) + b"f")
                 for place in range(1, 11)]
        self.assertGreater(len(os.path.join(root, "d/" * 9999 + "f")), 4 * os.pathconf("/", "PC_PATH_MAX"))
        for limit in (6, 8, 14, 64, None):
            with self.subTest(limit=limit):
                self.assertSyncUnderLimit(limit, root, report(root, 10, b"55.0 KB", lines) + PAIR_FIRST)


class SyncSessionTest(harness.ServiceTest):
    """After the report, exactly one line tells what the service said about an upload session."""

    def setUp(self):
        super().setUp()
        self.root = os.path.join(self.scratch, "tree")
        make_file(os.path.join(self.root, "f"), 2048)
        self.report = report(self.root, 1, b"2.0 KB", [largest_line(1, "2.0 KB", "f")])

    def assertOutcome(self, line):
        self.assertRun(["sync", "--dry-run", self.root], 0, self.report + line + b"\n", env=self.env)

    def test_not_paired_prints_the_pair_first_line_and_asks_nothing(self):
        for contents in [None, b"not json", b'{"depot": "x"}', b'{"api_key": " \\t "}']:
            with self.subTest(contents=contents):
                if contents is not None:
                    self.write_pairing_file(contents)
                self.assertOutcome(PAIR_FIRST.rstrip(b"\n"))
                self.assertEqual(self.svc.proxy_connects, [])

    def test_each_reply_gives_its_line(self):
        self.write_pairing_file(b'{"api_key": "k3y"}')
        cases = [
            (200, b"Upload session granted."),
            (401, b"Upload session refused: subscription required (https://kelvora.example/pricing.html)"),
            (403, b"Unexpected API response (403), will retry on next run"),
            (500, b"Unexpected API response (500), will retry on next run"),
        ]
        for status, line in cases:
            with self.subTest(status=status):
                self.svc.primary.respond("/v1/session", status=status)
                self.assertOutcome(line)
                request = self.svc.primary.requests[-1]
                self.assertEqual((request["method"], request["path"], request["headers"].get("authorization")),
                                 ("GET", "/v1/session", "Bearer k3y"))

    def test_unreachable_service(self):
        self.write_pairing_file(b'{"api_key": "k3y"}')
        self.svc.unreachable()
        self.assertOutcome(SYNC_UNREACHABLE.rstrip(b"\n"))

    def test_key_with_surrounding_blanks_is_sent_as_stored(self):
        self.write_pairing_file(json.dumps({"api_key": "  k3y \t"}).encode())
        self.assertOutcome(b"Upload session granted.")
        self.assertEqual(self.svc.primary.requests[-1]["headers"].get("authorization"), "Bearer   k3y \t")


if __name__ == "__main__":
    harness.main()
