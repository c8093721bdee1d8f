import os

import harness
from texts import NOT_PAIRED, STATUS_UNREACHABLE
AS_PAIR_WRITES = b'{\n  "api_key": "k3y",\n  "paired_at": "2026-12-01T10:20:30Z",\n  "depot": "default"\n}\n'
AS_PAIR_SHOWS = (b"Depot: default\nPaired at: 2026-12-01T10:20:30Z\nLast sync: never\n"
                 b"Storage used: 0 B of 2.0 TB\n")


class StatusTest(harness.ServiceTest):
    def assertStatus(self, stdout, stderr=b"", status=0):
        self.assertRun(["status"], status, stdout, stderr, env=self.env)

    def assertNoRequest(self):
        self.assertEqual((self.svc.proxy_connects, self.svc.primary.requests, self.svc.secondary.requests),
                         ([], [], []))

    def test_not_paired_sends_nothing(self):
        cases = [
            None,
            b"null\n",
            b"{}",
            b'{"api_key": ""}',
            b'{"api_key": " \\t\\r\\n\\u3000", "depot": "team"}',
            b'{"api_key": null, "paired_at": "2026-12-01T10:20:30Z"}',
            b'{"apikey": "not-the-key-member"}',
        ]
        for contents in cases:
            with self.subTest(contents=contents):
                if contents is not None:
                    self.write_pairing_file(contents)
                self.assertStatus(NOT_PAIRED)
                self.assertTrue(os.path.isdir(self.pairing_folder))
                self.assertNoRequest()

    def test_record_lines_with_defaults(self):
        cases = [
            (AS_PAIR_WRITES, AS_PAIR_SHOWS),
            (b'{"api_key": "k3y"}',
             b"Depot: default\nPaired at: unknown\nLast sync: never\nStorage used: 0 B of 2.0 TB\n"),
            (b'{"API_KEY": " k3y ", "depot": " ", "paired_at": " x ", "last_sync": "2026-12-02T00:00:00Z",'
             b' "storage_used_bytes": 1536, "storage_limit_bytes": 1073741824}',
             b"Depot:  \nPaired at:  x \nLast sync: 2026-12-02T00:00:00Z\nStorage used: 1.5 KB of 1.0 GB\n"),
            (b'{"api_key": "k3y", "storage_used_bytes": -5, "storage_limit_bytes": -1}',
             b"Depot: default\nPaired at: unknown\nLast sync: never\nStorage used: -5 B of -1 B\n"),
            (b'{"api_key": "k3y", "depot": "Caf\xc3\xa9 team", "storage_limit_bytes": 0}',
             "Depot: Caf\u00e9 team\nPaired at: unknown\nLast sync: never\nStorage used: 0 B of 2.0 TB\n".encode()),
        ]
        for contents, shown in cases:
            with self.subTest(contents=contents):
                self.write_pairing_file(contents)
                self.assertStatus(shown + b"API: reachable (service test)\n")

    def test_service_version(self):
        self.write_pairing_file(AS_PAIR_WRITES)
        cases = [
            (200, b'{"version": "2.1"}', b"2.1"),
            (500, b'{"Version": "3.0-beta"}', b"3.0-beta"),
            (200, b"", b"unknown"),
            (200, b"not json", b"unknown"),
            (200, b'{"version": 2}', b"unknown"),
            (200, b'{"version": ""}', b"unknown"),
        ]
        for code, body, version in cases:
            with self.subTest(body=body):
                self.svc.primary.respond("/v1/ping", status=code, body=body)
                self.assertStatus(AS_PAIR_SHOWS + b"API: reachable (service " + version + b")\n")

    def test_the_ping_carries_no_key(self):
        self.write_pairing_file(AS_PAIR_WRITES)
        self.assertStatus(AS_PAIR_SHOWS + b"API: reachable (service test)\n")
        self.assertEqual([(r["method"], r["path"]) for r in self.svc.primary.requests], [("GET", "/v1/ping")])
        self.assertNotIn("authorization", self.svc.primary.requests[0]["headers"])

    def test_unreachable_service(self):
        self.write_pairing_file(AS_PAIR_WRITES)
        self.svc.unreachable()
        self.assertStatus(AS_PAIR_SHOWS + STATUS_UNREACHABLE)

    def test_unusable_pairing_file_fails(self):
        for contents in (b"", b"{", b"\xef\xbb\xbf{}", b"[]", b'{"api_key": 5}', b'{"storage_used_bytes": 1.5}',
                         b'{"api_key": "k3y"} trailing'):
            with self.subTest(contents=contents):
                self.write_pairing_file(contents)
                code, out, err = self.run_program("status", env=self.env)
                self.assertEqual((code, out), (1, b""))
                self.assertTrue(err.startswith(b"Error: load config: ") and err.count(b"\n") == 1, err)
                self.assertNoRequest()

    def test_unreadable_pairing_file_fails(self):
        self.write_pairing_file(AS_PAIR_WRITES)
        harness.hand_to_unprivileged(self.pairing_path)
        os.chmod(self.pairing_path, 0o200)
        os.chmod(self.home, 0o755)
        os.chmod(self.pairing_folder, 0o755)
        code, out, err = self.run_program("status", env=self.env, unprivileged=True)
        self.assertEqual((code, out), (1, b""))
        self.assertTrue(err.startswith(b"Error: load config: ") and err.endswith(harness.PERMISSION_DENIED + b"\n"), err)
        self.assertNoRequest()

    def test_home_that_is_a_file_fails(self):
        home = os.path.join(self.scratch, "plain-file")
        open(home, "w").close()
        code, out, err = self.run_program("status", env=self.environment(HOME=home, **self.svc.env()))
        self.assertEqual((code, out), (1, b""))
        self.assertTrue(err.startswith(b"Error: create config directory: "), err)


if __name__ == "__main__":
    harness.main()
