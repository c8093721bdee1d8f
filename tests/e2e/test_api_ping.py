import json

import harness
from probe import ProbeTest


class PingReplyTest(ProbeTest):
    def test_every_reply_counts_and_only_a_version_text_is_read(self):
        padded = b'{"version":"2.1","padding":"' + b"x" * 5000 + b'"}'
        exact = b'{"version":"2.1","padding":"' + b"x" * (4096 - 30) + b'"}'
        self.assertEqual(len(exact), 4096)
        cases = [
            (500, b'{"version":"2.1"}', "2.1"),
            (200, b"", ""),
            (200, b"<html>not json</html>", ""),
            (200, b'["2.1"]', ""),
            (200, b'{"version":2.1}', ""),
            (200, b'{"version":null}', ""),
            (200, b'{"version":"2.1"} trailing', ""),
            (200, b' \r\n{"version":"2.1"}\n ', "2.1"),
            (200, padded, ""),
            (200, exact, "2.1"),
            (200, b'{"Version":"2.1"}', "2.1"),
            (200, b'{"VERSION":"3"}', "3"),
            (200, b'{"version":2,"Version":"2.1"}', "2.1"),
            (200, b'{"other":{"version":"9"},"version":"2.1"}', "2.1"),
            (200, b'{"pad":1e400,"neg":-1e999,"version":"2.1"}', "2.1"),
            (200, b'{"big":' + b"9" * 400 + b',"version":"2.1"}', "2.1"),
            (200, b'{"version":1e400,"Version":"2.1"}', "2.1"),
            (200, b'{"version":"2.1\\ud800"}', "2.1\ufffd"),
            (200, b'{"version":"2.1\xff\xfe"}', "2.1\ufffd\ufffd"),
            (404, b"not found", ""),
        ]
        for status, body, version in cases:
            with self.subTest(status=status, body=body[:40]):
                self.svc.primary.respond("/v1/ping", status=status, body=body)
                self.assertPing(version)
        self.assertEqual(self.svc.secondary.requests, [])

    def test_a_body_that_ends_with_the_connection_is_read(self):
        self.svc.primary.respond("/v1/ping", body=b'{"version":"2.1"}', headers={"Content-Length": None})
        self.assertPing("2.1")

    def test_a_reset_after_the_headers_still_counts_as_the_reply(self):
        self.svc.primary.respond("/v1/ping", body=b'{"version":"2.1"}', stall=0.5)
        self.assertPing("2.1")
        self.assertEqual(self.svc.secondary.requests, [])

    def test_a_long_body_is_not_read_to_its_end(self):
        self.svc.primary.respond("/v1/ping", body=json.dumps({"version": "2.1", "pad": "y" * 2_000_000}).encode())
        self.assertPing("")

    def test_ping_sends_no_credentials_and_no_agent_of_its_own(self):
        self.assertPing("test")
        [request] = self.svc.primary.requests
        self.assertEqual((request["method"], request["path"]), ("GET", "/v1/ping"))
        self.assertNotIn("authorization", request["headers"])
        self.assertNotIn("cookie", request["headers"])
        self.assertNotIn("user-agent", request["headers"])


class SessionReplyTest(ProbeTest):
    def test_the_status_code_is_returned_whatever_the_body(self):
        for status, body in ((200, b'{"error":"denied"}'), (401, b""), (403, b"forbidden"), (500, b"x" * 10000)):
            with self.subTest(status=status):
                self.svc.primary.respond("/v1/session", status=status, body=body)
                self.assertSession("key", status)

    def test_the_key_travels_exactly_as_stored(self):
        for key in ("kv_live_123", " spaced key\t", "caf\u00e9", "a=b&c"):
            with self.subTest(key=key):
                self.svc.primary.requests.clear()
                self.assertSession(key, 200)
                [request] = self.svc.primary.requests
                self.assertEqual(request["path"], "/v1/session")
                self.assertEqual(request["headers"].get("authorization").encode("latin-1"),
                                 b"Bearer " + key.encode())

    def test_an_empty_key_sends_no_authorization(self):
        self.assertSession("", 200)
        [request] = self.svc.primary.requests
        self.assertNotIn("authorization", request["headers"])

    def test_a_key_with_a_control_character_sends_nothing(self):
        for key in ("abc\r\nX-Injected: 1", "abc\n", "a\x1bb", "a\x7fb"):
            with self.subTest(key=key):
                self.assertUnreachable("session", key)
        self.assertEqual(self.svc.primary.requests + self.svc.secondary.requests, [])
        self.assertEqual(self.svc.proxy_connects, [])


if __name__ == "__main__":
    harness.main()
