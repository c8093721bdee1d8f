import json
import os
import subprocess
import sys

import harness
import service
from texts import STATUS_UNREACHABLE

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "silent_name_server.py")
# The name server is asked once and waits half a minute, far past the time limit of an attempt.
RESOLV_CONF = b"nameserver 127.0.0.1\noptions timeout:30 attempts:1\n"
NAMESPACE = ["unshare", "--map-root-user", "--net", "--mount"]
RECORD = b"Depot: default\nPaired at: 2026-12-01T10:20:30Z\nLast sync: never\nStorage used: 0 B of 2.0 TB\n"


class SilentNameServerTest(harness.ProgramTest):
    """The time limit of an attempt holds while the system resolver waits for a name server that never answers: the
    program runs in a network namespace of its own, where /etc/resolv.conf names a silent server on loopback."""

    def setUp(self):
        super().setUp()
        tried = subprocess.run(NAMESPACE + ["true"], capture_output=True, timeout=30)
        if tried.returncode != 0:
            self.skipTest("the kernel gives this user no private network namespace (unshare: %s)"
                          % tried.stderr.decode(errors="replace").strip())
        self.resolv_conf = os.path.join(self.scratch, "resolv.conf")
        with open(self.resolv_conf, "wb") as handle:
            handle.write(RESOLV_CONF)
        self.write_pairing_file(b'{"api_key": "k3y", "paired_at": "2026-12-01T10:20:30Z"}')

    def run_in_namespace(self, no_proxy):
        """Runs status there with the hosts of `no_proxy` reached directly, by name; returns the fixture's
        outcome."""
        env = self.environment(NO_PROXY=no_proxy, PYTHONDONTWRITEBYTECODE="1")
        completed = subprocess.run(NAMESPACE + [sys.executable, FIXTURE, self.resolv_conf, "--", harness.PROGRAM,
                                                "status"], capture_output=True, env=env, cwd=self.scratch,
                                   timeout=150)
        self.assertEqual(completed.returncode, 0, completed.stderr.decode(errors="replace"))
        return json.loads(completed.stdout)

    def test_each_attempt_ends_within_its_limit_while_the_name_server_is_silent(self):
        # (the hosts looked up by name, what status prints, the tunnels asked for, the least and most seconds)
        cases = [
            (service.PRIMARY_HOST, RECORD + b"API: reachable (service backup)\n",
             [f"{service.SECONDARY_HOST}:443"], 7.5, 9.5),
            (f"{service.PRIMARY_HOST},{service.SECONDARY_HOST}", RECORD + STATUS_UNREACHABLE, [], 15.5, 17.5),
        ]
        for no_proxy, stdout, connects, least, most in cases:
            with self.subTest(direct=no_proxy):
                outcome = self.run_in_namespace(no_proxy)
                shown = (outcome["status"], outcome["stdout"].encode("latin-1"), outcome["stderr"].encode("latin-1"))
                self.assertEqual(shown, (0, stdout, b""))
                self.assertEqual(outcome["connects"], connects)
                sys.stderr.write("silent name server, %s looked up: %.1f s\n" % (no_proxy, outcome["seconds"]))
                self.assertGreater(outcome["seconds"], least)
                self.assertLess(outcome["seconds"], most)


if __name__ == "__main__":
    harness.main()
