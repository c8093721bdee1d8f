import os

import harness
import service
from texts import PAIRED, PROMPT, REACHABLE, STATUS_UNREACHABLE, SYNC_UNREACHABLE, largest_line, report

# The most bytes of header the program reads of one reply, status line and line ends included.
HEADER_LIMIT = 64 * 1024
PAIRING = b'{"api_key": "k3y", "paired_at": "2026-12-01T10:20:30Z"}'
RECORD = b"Depot: default\nPaired at: 2026-12-01T10:20:30Z\nLast sync: never\nStorage used: 0 B of 2.0 TB\n"


class ReplyLimitTest(harness.ServiceTest):
    """A reply whose header the program will not read whole is a failed attempt: the next address is tried, and with
    none left the command says the service is unreachable, exit status 0. A header block within the limit is read
    as any other."""

    def setUp(self):
        super().setUp()
        self.tree = os.path.join(self.scratch, "tree")
        os.mkdir(self.tree)
        with open(os.path.join(self.tree, "one.bin"), "wb") as handle:
            handle.truncate(1536)
        self.report = report(self.tree, 1, b"1.5 KB", [largest_line(1, b"1.5 KB", b"one.bin")])

    def commands(self, answered):
        """(name, arguments, standard input, path asked, what standard output holds) of each networked command, for
        a service that answers (`answered`, with the version 2.1 and the session granted) or not."""
        return [
            ("status", ["status"], b"", "/v1/ping",
             RECORD + (b"API: reachable (service 2.1)\n" if answered else STATUS_UNREACHABLE)),
            ("sync", ["sync", "--dry-run", self.tree], b"", "/v1/session",
             self.report + (b"Upload session granted.\n" if answered else SYNC_UNREACHABLE)),
            ("pair", ["pair"], b"k3y\n", "/v1/ping", PROMPT + (REACHABLE if answered else PAIRED)),
        ]

    def run_command(self, name, args, stdin, stdout):
        if name != "pair":
            self.write_pairing_file(PAIRING)
        self.assertRun(args, 0, stdout, b"", stdin=stdin, env=self.env)

    def test_a_header_that_never_ends_is_a_failed_attempt(self):
        for kind in ("line", "lines"):
            for name, args, stdin, path, stdout in self.commands(answered=False):
                with self.subTest(kind=kind, command=name):
                    self.svc.primary.flood_headers(path, kind)
                    self.svc.secondary.mode = "refuse"
                    self.run_command(name, args, stdin, stdout)
                    self.assertEqual(self.svc.proxy_connects[-2:],
                                     [f"{service.PRIMARY_HOST}:443", f"{service.SECONDARY_HOST}:443"])

    def test_a_header_that_never_ends_hands_over_to_the_secondary(self):
        for name, args, stdin, path, stdout in self.commands(answered=True):
            with self.subTest(command=name):
                self.svc.primary.flood_headers(path, "line")
                self.svc.secondary.respond("/v1/ping", body=b'{"version":"2.1"}')
                self.run_command(name, args, stdin, stdout)
                self.assertEqual(self.svc.secondary.requests[-1]["path"], path)

    def test_a_header_block_within_the_limit_is_the_answer(self):
        # (the size of the primary's header block, whether the primary's reply is the answer)
        cases = [(HEADER_LIMIT - 1, True), (HEADER_LIMIT, True), (HEADER_LIMIT + 1, False)]
        if harness.WINDOWS:
            # The limit is the libcurl client's; WinHTTP keeps a header limit of its own, further out.
            cases = cases[:2]
        for size, answered in cases:
            for name, args, stdin, path, stdout in self.commands(answered=answered):
                with self.subTest(size=size, command=name):
                    body = b'{"version":"2.1"}' if path == "/v1/ping" else b""
                    self.svc.primary.respond_with_header_block(path, size, body=body)
                    self.svc.secondary.mode = "refuse"
                    self.run_command(name, args, stdin, stdout)


if __name__ == "__main__":
    harness.main(at_once=True)
