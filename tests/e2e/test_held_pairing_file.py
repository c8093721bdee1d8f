"""A pairing file that another process holds open for a moment, as an antivirus scanner, the indexer or a backup
does on Windows, where an open file cannot be renamed or deleted unless its opener allows it."""
import os
import socket
import subprocess
import time

import harness
from texts import PAIRED, PROMPT, UNPAIRED
EARLIER = b'{\n  "api_key": "old",\n  "paired_at": "2026-12-02T09:05:07Z",\n  "depot": "default"\n}\n'


class HeldPairingFileTest(harness.ProgramTest):
    def setUp(self):
        super().setUp()
        if not harness.WINDOWS:
            self.skipTest("only Windows keeps an open file from being renamed or deleted")
        self.write_pairing_file(EARLIER)

    def hold(self, milliseconds):
        """Holds the pairing file from a Windows process of its own; returns once it is held."""
        command = harness.windows_tool("hold_file", harness.native_path(self.pairing_path), str(milliseconds))
        holder = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: (holder.kill(), holder.wait(), holder.stdout.close(), holder.stderr.close()))
        self.assertEqual(holder.stdout.readline().rstrip(), b"held", holder.stderr.read() if holder.poll() else b"")
        return holder

    def test_a_file_held_for_a_moment_is_still_removed_and_replaced(self):
        self.hold(500)
        self.assertRun(["logout"], 0, UNPAIRED)
        self.assertFalse(os.path.exists(self.pairing_path))

        self.write_pairing_file(EARLIER)
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            unreachable = "http://127.0.0.1:%d" % probe.getsockname()[1]
        self.hold(500)
        self.assertRun(["pair"], 0, PROMPT + PAIRED, stdin=b"new-key\n", env=self.environment(HTTPS_PROXY=unreachable))
        self.assertIn(b'"api_key": "new-key"', self.read_pairing_file())
        self.assertEqual(sorted(os.listdir(self.pairing_folder)), ["config.json"])

    def test_a_file_held_longer_fails_after_a_second(self):
        self.hold(60000)
        file = harness.native_bytes(self.pairing_path)
        unreachable = self.environment(HTTPS_PROXY="http://127.0.0.1:9")
        cases = [(["logout"], b"", b"", b"Error: remove config: remove %s: " % file),
                 (["pair"], b"new-key\n", PROMPT, b"Error: write config: rename %s: " % file)]
        for args, stdin, stdout, prefix in cases:
            with self.subTest(args[0]):
                started = time.monotonic()
                code, out, err = self.run_program(*args, stdin=stdin, env=unreachable)
                seconds = time.monotonic() - started
                self.assertEqual((code, out), (1, stdout), err)
                self.assertErrorWithCause(err, prefix, b"")
                self.assertGreaterEqual(seconds, 1.0)
                self.assertEqual(self.read_pairing_file(), EARLIER)
                # The replacement that could not take the file's place, holding the key, is gone too.
                self.assertEqual(os.listdir(self.pairing_folder), ["config.json"])


if __name__ == "__main__":
    harness.main()
