import calendar
import os
import re
import resource
import shutil
import stat
import subprocess
import time

import harness
from texts import EMPTY_KEY, END_OF_INPUT, PAIRED, PROMPT, REACHABLE
PAIRED_AT = re.compile(rb'^\{\n  "api_key": (".*"),\n  "paired_at": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)",\n'
                       rb'  "depot": "default"\n\}\n\Z', re.S)
EARLIER = (b'{\n  "api_key": "old-key",\n  "paired_at": "2001-02-03T04:05:06Z",\n  "depot": "team",\n'
           b'  "last_sync": "2001-02-04T00:00:00Z",\n  "storage_used_bytes": 5,\n  "storage_limit_bytes": 9\n}\n')


class PairTest(harness.ServiceTest):
    def setUp(self):
        super().setUp()
        previous = os.umask(0o022)
        self.addCleanup(os.umask, previous)

    def assertOnlyPairingFile(self):
        self.assertEqual(os.listdir(self.pairing_folder), ["config.json"])

    def assertRefusedLeavesTheFile(self, cases):
        """Each (stdin, stderr) of `cases` fails the pair after the prompt, with no pairing file and with one,
        leaving the folder or the file as it was and sending nothing."""
        for existing in (None, EARLIER):
            shutil.rmtree(self.pairing_folder, ignore_errors=True)
            if existing is not None:
                self.write_pairing_file(existing, mode=0o644)
            for stdin, message in cases:
                with self.subTest(existing=existing is not None, stdin=stdin):
                    code, out, err = self.run_program("pair", stdin=stdin, env=self.env)
                    self.assertEqual((code, out, err), (1, PROMPT, message))
                    if existing is None:
                        self.assertEqual(os.listdir(self.pairing_folder), [])
                    else:
                        self.assertEqual(self.read_pairing_file(), existing)
                        self.assertEqual(stat.S_IMODE(os.stat(self.pairing_path).st_mode), 0o644)
        self.assertEqual(self.svc.proxy_connects, [])

    def pair(self, stdin, **options):
        """Pairs successfully; returns the stored api_key member as written (JSON text)."""
        before = int(time.time())
        code, out, err = self.run_program("pair", stdin=stdin, env=self.env, **options)
        after = time.time()
        self.assertEqual((code, out, err), (0, PROMPT + REACHABLE, b""))
        written = PAIRED_AT.match(self.read_pairing_file())
        self.assertIsNotNone(written, self.read_pairing_file())
        paired_at = calendar.timegm(time.strptime(written.group(2).decode(), "%Y-%m-%dT%H:%M:%SZ"))
        self.assertTrue(before <= paired_at <= after, (before, written.group(2), after))
        # Wine turns the owner-only DACL into mode bits of its own (0770) and reports a DACL made from those.
        if not harness.WINDOWS:
            self.assertEqual(stat.S_IMODE(os.stat(self.pairing_path).st_mode), 0o600)
            self.assertEqual(stat.S_IMODE(os.stat(self.pairing_folder).st_mode), 0o700)
        self.assertOnlyPairingFile()
        return written.group(1)

    def test_stores_the_trimmed_first_line(self):
        cases = [
            (b"k3y-1\n", b'"k3y-1"'),
            (b"k3y-2", b'"k3y-2"'),
            (b"  \t k3y-3 \r\n", b'"k3y-3"'),
            (b"k3y-4\r", b'"k3y-4"'),
            (b"first\nsecond\n", b'"first"'),
            ("\u3000\u2003k3y-5\u00a0\u0085\n".encode(), b'"k3y-5"'),
            ("\ufeffk3y-6\u200b\n".encode(), '"\ufeffk3y-6\u200b"'.encode()),
            (b'a&b<c>"d\\e\n', b'"a\\u0026b\\u003cc\\u003e\\"d\\\\e"'),
            (b"k3y inner blanks\n", b'"k3y inner blanks"'),
        ]
        for stdin, stored in cases:
            with self.subTest(stdin=stdin):
                self.assertEqual(self.pair(stdin), stored)

    def test_a_long_line_is_read_whole(self):
        key = b"L" * 60000 + b"-end"
        self.assertEqual(self.pair(key + b"\n" + b"next line"), b'"' + key + b'"')

    def test_the_ping_is_sent_without_the_key(self):
        self.pair(b"secret-key\n")
        self.assertEqual([(r["method"], r["path"]) for r in self.svc.primary.requests], [("GET", "/v1/ping")])
        self.assertNotIn("authorization", self.svc.primary.requests[0]["headers"])

    def test_unreachable_service_still_pairs(self):
        self.svc.unreachable()
        code, out, err = self.run_program("pair", stdin=b"k3y\n", env=self.env)
        self.assertEqual((code, out, err), (0, PROMPT + PAIRED, b""))
        self.assertIsNotNone(PAIRED_AT.match(self.read_pairing_file()))

    def test_pairing_replaces_the_whole_file_and_narrows_it(self):
        self.write_pairing_file(EARLIER, mode=0o644)
        self.assertEqual(self.pair(b"new-key\n"), b'"new-key"')

    def test_pairing_replaces_a_read_only_file(self):
        # On Windows (and under Wine) a file without write permission carries the read-only attribute.
        self.write_pairing_file(EARLIER, mode=0o400)
        self.assertEqual(self.pair(b"new-key\n"), b'"new-key"')

    def test_pairing_twice_keeps_the_second(self):
        self.pair(b"first-key\n")
        self.assertEqual(self.pair(b"second-key\n"), b'"second-key"')

    def test_no_key_leaves_the_file_untouched(self):
        cases = [
            (b"", END_OF_INPUT),
            (b"\n", EMPTY_KEY),
            (b"   ", EMPTY_KEY),
            (b" \t\r\n", EMPTY_KEY),
            ("\u3000\u2028\n".encode(), EMPTY_KEY),
            (b"L" * 70000 + b"\n", b"Error: read API key: the line is longer than 65536 bytes\n"),
            (b"L" * 70000, b"Error: read API key: the line is longer than 65536 bytes\n"),
        ]
        self.assertRefusedLeavesTheFile(cases)

    def test_a_key_with_a_control_character_is_refused(self):
        refused = b"Error: API key contains a control character, which cannot be sent\n"
        cases = [b"abc\rdef\n", b"abc\x00def\n", b"abc\x1b[2Jdef\n", b"abc\x7fdef\n", b"abc\x01def",
                 b"abc\x0bdef\n"]
        self.assertRefusedLeavesTheFile([(stdin, refused) for stdin in cases])
        self.assertEqual(self.pair(b"abc\tdef\n"), b'"abc\\tdef"')

    def test_unreadable_input_is_a_read_error(self):
        folder = os.open(self.scratch, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, folder)
        completed = subprocess.run([harness.PROGRAM, "pair"], stdin=folder, capture_output=True, env=self.env,
                                   cwd=self.scratch, timeout=60)
        self.assertEqual((completed.returncode, completed.stdout), (1, PROMPT), completed.stderr)
        self.assertErrorWithCause(completed.stderr, b"Error: read API key: ", b"Is a directory")
        self.assertFalse(os.path.exists(self.pairing_path))

    def test_home_that_is_a_file_fails_before_the_prompt(self):
        home = os.path.join(self.scratch, "plain-file")
        open(home, "w").close()
        code, out, err = self.run_program("pair", stdin=b"k3y\n", env=self.environment(HOME=home, **self.svc.env()))
        self.assertEqual((code, out), (1, b""))
        self.assertTrue(err.startswith(b"Error: create config directory: "), err)

    def test_pairing_file_path_that_is_a_directory(self):
        os.makedirs(os.path.join(self.pairing_path, "inside"))
        code, out, err = self.run_program("pair", stdin=b"secret-key\n", env=self.env)
        self.assertEqual((code, out), (1, PROMPT))
        self.assertTrue(err.startswith(b"Error: write config: ") and err.endswith(b"\n"), err)
        self.assertNotIn(b"secret-key", err)
        self.assertEqual(os.listdir(self.pairing_folder), ["config.json"])
        self.assertEqual(os.listdir(self.pairing_path), ["inside"])
        self.assertEqual(self.svc.proxy_connects, [])

    def test_pairing_in_a_shared_folder_leaves_the_copies_of_other_users(self):
        if harness.WINDOWS:
            files = harness.StaleCopiesByName(self.pairing_folder, EARLIER)
            self.assertEqual(self.run_program("pair", stdin=b"new-key\n", env=self.env), (0, PROMPT + REACHABLE, b""))
            self.assertEqual(files.left(), sorted(files.LOOK_ALIKES + ["config.json", "config.json.tmp-99"]))
            self.assertEqual(PAIRED_AT.match(self.read_pairing_file()).group(1), b'"new-key"')
            files.others_part(self)
            return
        # Each pairs in turn as the user, with a copy of the other's beside the pairing file.
        for unprivileged, user, other in harness.SharedPairingFolder.turns(self):
            with self.subTest(user=user):
                files = harness.SharedPairingFolder(self.pairing_folder, user, other, EARLIER)
                code, out, err = self.run_program("pair", stdin=b"new-key\n", env=self.env, unprivileged=unprivileged)
                self.assertEqual((code, out, err), (0, PROMPT + REACHABLE, b""))
                self.assertEqual(sorted(os.listdir(self.pairing_folder)), ["config.json", "config.json.Other1"])
                self.assertEqual(PAIRED_AT.match(self.read_pairing_file()).group(1), b'"new-key"')
                self.assertEqual(os.stat(self.pairing_path).st_uid, user)
                self.assertEqual(files.others_copy(), (other, EARLIER))

    def test_failed_write_keeps_the_previous_file(self):
        for limit in (0, 20):
            with self.subTest(file_size_limit=limit):
                self.write_pairing_file(EARLIER, mode=0o644)

                def limit_file_size():
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))

                completed = subprocess.run([harness.PROGRAM, "pair"], input=b"secret-key\n", capture_output=True,
                                           env=self.env, cwd=self.scratch, timeout=60, preexec_fn=limit_file_size)
                self.assertEqual((completed.returncode, completed.stdout), (1, PROMPT), completed.stderr)
                self.assertTrue(completed.stderr.startswith(b"Error: write config: "), completed.stderr)
                self.assertNotIn(b"secret-key", completed.stderr)
                self.assertEqual(self.read_pairing_file(), EARLIER)
                self.assertEqual(stat.S_IMODE(os.stat(self.pairing_path).st_mode), 0o644)
                self.assertOnlyPairingFile()


if __name__ == "__main__":
    harness.main()
