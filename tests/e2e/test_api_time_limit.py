import sys
import time

import harness
import service
from probe import ProbeTest


class TimeLimitTest(ProbeTest):
    def test_a_hanging_primary_is_given_up_after_the_limit(self):
        self.svc.primary.mode = "hang"
        self.svc.secondary.respond("/v1/ping", body=b'{"version":"backup"}')
        code, out, seconds = self.probe("ping")
        self.assertEqual((code, out), (0, "reachable version=[backup]\n"))
        self.assertGreater(seconds, 7.5)
        self.assertLess(seconds, 20)
        self.assertEqual(self.svc.proxy_connects, [f"{service.PRIMARY_HOST}:443", f"{service.SECONDARY_HOST}:443"])

    def test_each_attempt_ends_within_the_limit_and_a_small_margin(self):
        self.svc.primary.mode = "hang"
        self.svc.secondary.mode = "hang"
        code, out, seconds = self.probe("ping")
        self.assertEqual((code, out), (1, "unreachable\n"))
        sys.stderr.write("both hosts hanging: %.1f s\n" % seconds)
        # Timed where the service sees them, so that how long the program takes to start on a busy machine does not
        # count: the primary's attempt until the program turns to the secondary (Wine's WinHTTP keeps the socket of a
        # request it has given up open until the process ends), the secondary's until the program gives it up.
        # A closed request waited for would count.
        (primary,), (secondary,) = self.svc.primary.hangs, self.svc.secondary.hangs
        # The service looks for a closed connection every tenth of a second, and may not have yet.
        noticed_by = time.monotonic() + 2
        while secondary[1] is None and time.monotonic() < noticed_by:
            time.sleep(0.02)
        self.assertIsNotNone(secondary[1])
        for attempt in (secondary[0] - primary[0], secondary[1] - secondary[0]):
            self.assertGreater(attempt, 7.5)
            self.assertLess(attempt, 9.0)

    def test_the_limit_striking_while_the_body_is_read_keeps_the_reply(self):
        self.svc.primary.respond("/v1/ping", body=b'{"version":"2.1"}', stall=True)
        code, out, seconds = self.probe("ping")
        self.assertEqual((code, out), (0, "reachable version=[2.1]\n"))
        self.assertGreater(seconds, 7.5)
        self.assertEqual(self.svc.secondary.requests, [])


if __name__ == "__main__":
    harness.main(at_once=True)
