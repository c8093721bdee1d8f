"""status --json and sync --json: one JSON object on standard output, read with a JSON parser (Python's and jq) and
compared as values; everything else as without --json."""
import base64
import json
import os
import re
import shutil
import subprocess

import harness
from texts import NOT_PAIRED, PAIR_FIRST

AS_PAIR_WRITES = b'{\n  "api_key": "k3y",\n  "paired_at": "2026-12-01T10:20:30Z",\n  "depot": "default"\n}\n'
NOT_PAIRED_STATUS = {"paired": False, "pair_command": "kelvora-sync pair", "site_url": "https://kelvora.example"}
TWO_TIB = 2 ** 41
MANUAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "kelvora-sync.1")


def paired_status(**members):
    """The status object of a paired computer: that of a file as pair writes it, with `members` in place."""
    status = {"paired": True, "depot": "default", "paired_at": "2026-12-01T10:20:30Z", "last_sync": None,
              "storage_used_bytes": 0, "storage_quota_bytes": TWO_TIB, "api": "reachable", "service_version": "test"}
    status.update(members)
    return status


def sync_report(folder, files, total, largest, session="not_paired", **members):
    """The sync object; `largest`: (relative path with "/", size) pairs; `members` follow the session."""
    report = {"folder": harness.native_path(folder), "file_count": files, "total_bytes": total,
              "largest_files": [{"path": harness.native_relative(path), "size_bytes": size} for path, size in largest],
              "uploaded": False, "session": session}
    if session == "not_paired":
        report["pair_command"] = "kelvora-sync pair"
    report.update(members)
    return report


def parsed(test, out):
    """`out` as one JSON object and a line break, parsed; checks that it is UTF-8 without a raw control character
    and that jq reads it as the same value."""
    test.assertTrue(out.endswith(b"}\n"), out)
    text = out.decode("utf-8")
    raw = [c for c in text if c != "\n" and (ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f)]
    test.assertEqual(raw, [], out)
    value = json.loads(text, parse_constant=lambda name: test.fail("not JSON: " + name))
    if shutil.which("jq") is None:
        test.fail("jq is not installed (scripts/install-deps --test installs it)")
    read = subprocess.run(["jq", "-c", "."], input=out, capture_output=True, timeout=30)
    test.assertEqual((read.returncode, read.stderr), (0, b""))
    # jq before 1.7 holds every number as a double, so beyond 2 ** 53 only the double nearest the integer can match.
    test.assertEqual(json.loads(read.stdout, parse_int=float), json.loads(text, parse_int=float))
    return value


class JSONTest(harness.ServiceTest):
    def assertJSON(self, args, expected, **options):
        """The program exits 0 with an empty standard error and `expected` as its JSON object."""
        options.setdefault("env", self.env)
        code, out, err = self.run_program(*args, **options)
        self.assertEqual((code, err), (0, b""), out)
        self.assertEqual(parsed(self, out), expected)

    def assertNoRequest(self):
        self.assertEqual((self.svc.proxy_connects, self.svc.primary.requests, self.svc.secondary.requests),
                         ([], [], []))

    def tree(self, files, name="tree"):
        """A folder `name` (str or bytes) in the scratch folder holding `files`, relative bytes paths with "/" and
        sizes; returns its path, of the type of `name`."""
        root = os.path.join(os.fsencode(self.scratch), os.fsencode(name))
        os.makedirs(root, exist_ok=True)
        for relative, size in files.items():
            path = os.path.join(root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as handle:
                handle.truncate(size)
        return root if isinstance(name, bytes) else os.fsdecode(root)


class StatusJSONTest(JSONTest):
    def test_not_paired_sends_nothing(self):
        for contents in [None, b"null\n", b'{"api_key": " \\t\\r\\n\\u3000", "depot": "team"}']:
            with self.subTest(contents=contents):
                if contents is not None:
                    self.write_pairing_file(contents)
                self.assertJSON(["status", "--json"], NOT_PAIRED_STATUS)
                self.assertTrue(os.path.isdir(self.pairing_folder))
                self.assertNoRequest()

    def test_the_record_as_stored(self):
        cases = [
            (AS_PAIR_WRITES, paired_status()),
            (b'{"api_key": "k3y"}', paired_status(paired_at=None)),
            (b'{"api_key": "k3y", "depot": "team", "paired_at": "2026-12-01T10:20:30Z", "last_sync": '
             b'"2026-12-02T00:00:00Z", "storage_used_bytes": 1536, "storage_limit_bytes": -1}',
             paired_status(depot="team", last_sync="2026-12-02T00:00:00Z", storage_used_bytes=1536,
                           storage_quota_bytes=-1)),
            (b'{"API_KEY": " k3y ", "depot": " ", "paired_at": " x ", "storage_used_bytes": 9223372036854775807,'
             b' "storage_limit_bytes": 1073741824}',
             paired_status(depot=" ", paired_at=" x ", storage_used_bytes=2 ** 63 - 1, storage_quota_bytes=2 ** 30)),
            (b'{"api_key":"k","depot":"\\u001b[2Jteam \\"q\\" \\\\","paired_at":"2026\\r\\nLast sync: forged",'
             b'"last_sync":"\\u009b31m\\u007f caf\\u00e9 \\u0000"}',
             paired_status(depot='\x1b[2Jteam "q" \\', paired_at="2026\r\nLast sync: forged",
                           last_sync="\x9b31m\x7f caf\u00e9 \x00")),
        ]
        for contents, expected in cases:
            with self.subTest(contents=contents):
                self.write_pairing_file(contents)
                self.assertJSON(["status", "--json"], expected)

    def test_service_version(self):
        self.write_pairing_file(AS_PAIR_WRITES)
        cases = [
            (200, b'{"version": "2.1"}', "2.1"),
            (500, b'{"Version": "3.0-beta"}', "3.0-beta"),
            (200, b'{"version": "2.1\\u001b]0;title\\u0007\\nforged"}', "2.1\x1b]0;title\x07\nforged"),
            (200, b"", None),
            (200, b'{"version": 2}', None),
            (200, b'{"version": ""}', None),
        ]
        for code, body, version in cases:
            with self.subTest(body=body):
                self.svc.primary.respond("/v1/ping", status=code, body=body)
                self.assertJSON(["status", "--json", "--json"], paired_status(service_version=version))

    def test_unreachable_service(self):
        self.write_pairing_file(AS_PAIR_WRITES)
        self.svc.unreachable()
        self.assertJSON(["status", "--json"], paired_status(api="unreachable", service_version=None))

    def test_failures_print_nothing_on_standard_output(self):
        for contents in (b"", b"{", b'{"api_key": 5}'):
            with self.subTest(contents=contents):
                self.write_pairing_file(contents)
                code, out, err = self.run_program("status", "--json", env=self.env)
                self.assertEqual((code, out), (1, b""))
                self.assertTrue(err.startswith(b"Error: load config: ") and err.count(b"\n") == 1, err)
                self.assertNoRequest()

    def test_without_json_the_text_report_is_unchanged(self):
        self.assertRun(["status"], 0, NOT_PAIRED, env=self.env)


class SyncJSONTest(JSONTest):
    def test_listing(self):
        twelve = {b"f%02d" % n: n * 1000 for n in range(1, 13)}
        equal = {b"b": 7, b"B": 7, b"a": 7, b"A": 7, b"\xc3\xa9": 7, b"sub/inner": 7, b"zero": 0}
        cases = [
            ("empty", {}, 0, 0, []),
            ("twelve", twelve, 12, 78000, [("f%02d" % n, n * 1000) for n in range(12, 2, -1)]),
            ("equal", equal, 7, 42,
             [(name, 7) for name in ["A", "B", "a", "b", "sub/inner", "\u00e9"]] + [("zero", 0)]),
            ("big", {b"d/huge": 5 << 40, b"tiny": 1}, 2, (5 << 40) + 1, [("d/huge", 5 << 40), ("tiny", 1)]),
        ]
        for name, files, count, total, largest in cases:
            with self.subTest(name):
                root = self.tree(files, name)
                self.assertJSON(["sync", "--json", root], sync_report(root, count, total, largest))
        self.assertNoRequest()

    def test_json_anywhere_among_the_arguments_any_number_of_times(self):
        root = self.tree({b"f": 3})
        expected = sync_report(root, 1, 3, [("f", 3)])
        for args in (["--json", "tree"], ["tree", "--json"], ["--dry-run", "--json", "tree", "--json", "--dry-run"],
                     ["", "--json", "tree"]):
            with self.subTest(args=args):
                self.assertJSON(["sync", *args], expected, cwd=self.scratch)

    def test_names_in_subfolders_with_the_native_separator(self):
        # The case the Windows build shows under Wine: backslashes in the folder and the paths, escaped in JSON,
        # and a name outside ASCII as UTF-8.
        root = self.tree({"photos/caf\u00e9/beach.jpg".encode(): 4096, b"notes.txt": 1536}, "M\u00e9dia")
        self.assertJSON(["sync", "--dry-run", "--json", root],
                        sync_report(root, 2, 5632, [("photos/caf\u00e9/beach.jpg", 4096), ("notes.txt", 1536)]))

    def test_names_that_are_not_utf8(self):
        root = self.tree({b"raw-\x9b\xff": 3, b"caf\xe9/x": 2, b"ok": 1}, b"tree\xff")
        expected = {"folder": root.decode("utf-8", "replace"), "folder_base64": base64.b64encode(root).decode(),
                    "file_count": 3, "total_bytes": 6, "largest_files": [
                        {"path": "raw-\ufffd\ufffd", "path_base64": "cmF3LZv/", "size_bytes": 3},
                        {"path": "caf\ufffd/x", "path_base64": "Y2Fm6S94", "size_bytes": 2},
                        {"path": "ok", "size_bytes": 1}],
                    "uploaded": False, "session": "not_paired", "pair_command": "kelvora-sync pair"}
        self.assertJSON(["sync", "--json", root], expected)

    def test_names_with_control_characters_and_quotes(self):
        names = {b"\x1b[2J": 6, b"forged\nFiles: 999": 5, b'say "hi" \\ \t': 4, b"c1-\xc2\x9b31m\x7f": 3}
        root = self.tree(names, b"tree\x1b[31m")
        code, out, err = self.run_program("sync", "--json", root, env=self.env)
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(parsed(self, out), sync_report(os.fsdecode(root), 4, 18, [
            ("\x1b[2J", 6), ("forged\nFiles: 999", 5), ('say "hi" \\ \t', 4), ("c1-\x9b31m\x7f", 3)]))
        for escape in (rb"\u001b[2J", rb"forged\nFiles: 999", rb'say \"hi\" \\ \t', rb"c1-\u009b31m\u007f"):
            self.assertIn(escape, out)

    def test_failures_print_nothing_on_standard_output(self):
        self.tree({b"notes.txt": 3})
        self.assertRun(["sync", "--json", "tree/notes.txt"], 1, b"", b"Error: tree/notes.txt is not a folder\n",
                       env=self.env)
        shown = harness.native_bytes(os.path.join(self.scratch, "missing"))
        self.assertRunWithCause(["sync", "missing", "--json"], 1, b"", b"Error: open folder: stat %s: " % shown,
                                b"No such file or directory", env=self.env)

    def test_each_session_outcome(self):
        root = self.tree({b"f": 2048})
        self.write_pairing_file(b'{"api_key": "k3y"}')
        cases = [
            (200, "granted", {}),
            (401, "refused", {"pricing_url": "https://kelvora.example/pricing.html"}),
            (403, "unexpected", {"status_code": 403}),
            (503, "unexpected", {"status_code": 503}),
        ]
        for status, session, members in cases:
            with self.subTest(status=status):
                self.svc.primary.respond("/v1/session", status=status)
                self.assertJSON(["sync", "--json", root], sync_report(root, 1, 2048, [("f", 2048)], session, **members))
                request = self.svc.primary.requests[-1]
                self.assertEqual((request["method"], request["path"], request["headers"].get("authorization")),
                                 ("GET", "/v1/session", "Bearer k3y"))
        self.svc.unreachable()
        self.assertJSON(["sync", "--json", root], sync_report(root, 1, 2048, [("f", 2048)], "unreachable"))

    def test_not_paired_asks_nothing(self):
        root = self.tree({b"f": 1})
        for contents in [None, b"not json", b'{"api_key": " \\t "}']:
            with self.subTest(contents=contents):
                if contents is not None:
                    self.write_pairing_file(contents)
                self.assertJSON(["sync", "--json", root], sync_report(root, 1, 1, [("f", 1)]))
                self.assertNoRequest()

    def test_without_json_the_text_report_is_unchanged(self):
        root = self.tree({})
        code, out, err = self.run_program("sync", root, env=self.env)
        self.assertEqual((code, err), (0, b""))
        self.assertTrue(out.startswith(b"Scanning folder: ") and out.endswith(PAIR_FIRST), out)


def roff_text(line):
    """A line of an example in the manual as it reads on the page."""
    escapes = {r"\-": "-", r"\e": "\\", r"\(ti": "~", r"\(aq": "'", r"\(dq": '"', r"\&": ""}
    shown = re.sub(r"\\\[u([0-9A-F]{4})\]", lambda match: chr(int(match.group(1), 16)), line)
    for escape, text in escapes.items():
        shown = shown.replace(escape, text)
    return shown


def manual_json_examples():
    """The manual's examples of --json: {command line: the output below it}."""
    with open(MANUAL, encoding="utf-8") as handle:
        page = handle.read()
    examples = {}
    for block in re.findall(r"^\.EX\n(.*?)^\.EE\n", page, re.M | re.S):
        lines = [roff_text(line) for line in block.splitlines()]
        if lines[0].startswith("$ kelvora-sync ") and "--json" in lines[0] and len(lines) > 1:
            examples[lines[0][2:]] = "".join(line + "\n" for line in lines[1:])
    return examples


class ManualExamplesTest(JSONTest):
    """The manual's examples of --json are the program's own output, for the tree and pairing they describe; only
    the folder that the program names differs, as the test's tree lies elsewhere."""

    def setUp(self):
        super().setUp()
        self.examples = manual_json_examples()

    def assertExample(self, command, args, folder=None):
        """The example of `command` parses and is the output of the program run with `args`, byte for byte but for
        `folder`, the tree's path, in place of the example's."""
        example = self.examples.pop(command)
        shown = parsed(self, example.encode())
        code, out, err = self.run_program(*args, env=self.env)
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(parsed(self, out)["folder" if folder else "paired"], folder or True)
        text = out.decode()
        if folder is not None:
            text = text.replace(json.dumps(folder), json.dumps(shown["folder"]), 1)
        self.assertEqual(text, example)

    def test_examples(self):
        self.write_pairing_file(b'{\n  "api_key": "k3y",\n  "paired_at": "2026-12-02T09:30:00Z",\n'
                                b'  "depot": "default"\n}\n')
        self.svc.primary.respond("/v1/ping", body=b'{"version": "2.1"}')
        self.assertExample("kelvora-sync status --json", ["status", "--json"])
        media = self.tree({b"holiday.mp4": 1288490189, b"photos/beach.jpg": 67108864, b"notes.txt": 1536}, "Media")
        self.assertExample("kelvora-sync sync --json ~/Media", ["sync", "--json", media], media)
        os.remove(self.pairing_path)
        inbox = self.tree({"r\u00e9sum\u00e9.txt".encode("latin-1"): 2048}, "Inbox")
        self.assertExample("kelvora-sync sync --json ~/Inbox", ["sync", "--json", inbox], inbox)
        self.assertEqual(self.examples, {}, "examples of --json that no test runs")


if __name__ == "__main__":
    harness.main()
