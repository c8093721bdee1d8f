import sys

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
        # Two attempts of 8 seconds, and the start of the program; waiting for a closed request adds seconds.
        self.assertGreater(seconds, 15.5)
        self.assertLess(seconds, 17.5)

    def test_the_limit_striking_while_the_body_is_read_keeps_the_reply(self):
        self.svc.primary.respond("/v1/ping", body=b'{"version":"2.1"}', stall=True)
        code, out, seconds = self.probe("ping")
        self.assertEqual((code, out), (0, "reachable version=[2.1]\n"))
        self.assertGreater(seconds, 7.5)
        self.assertEqual(self.svc.secondary.requests, [])


if __name__ == "__main__":
    harness.main(at_once=True)
