"""Runs the built program as a user would: its own temporary HOME, exact bytes and exit status."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))

PROGRAM = os.environ.get("KELVORA_SYNC", "")
NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]


class ProgramTest(unittest.TestCase):
    """Gives each test a fresh HOME (self.home) inside its own scratch folder (self.scratch)."""

    def setUp(self):
        if not PROGRAM:
            self.skipTest("KELVORA_SYNC is not set")
        self.scratch = tempfile.mkdtemp(prefix="kelvora-e2e-")
        os.chmod(self.scratch, 0o755)
        self.home = os.path.join(self.scratch, "home")
        os.mkdir(self.home)
        self.addCleanup(self.removeScratch)

    def removeScratch(self):
        for folder, dirs, _ in os.walk(self.scratch):
            for name in dirs:
                path = os.path.join(folder, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o700)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def environment(self, **overrides):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home, "LC_ALL": "C"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        for name, value in overrides.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def run_program(self, *args, stdin=b"", env=None, as_nobody=False, cwd=None, timeout=60):
        """Runs the program; returns (exit status, stdout bytes, stderr bytes)."""
        command = [PROGRAM, *args]
        if as_nobody:
            command = NOBODY + command
        completed = subprocess.run(
            command,
            input=stdin,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=env if env is not None else self.environment(),
            cwd=cwd or self.scratch,
            timeout=timeout,
        )
        return completed.returncode, completed.stdout, completed.stderr

    def assertRun(self, args, status, stdout=b"", stderr=b"", **options):
        code, out, err = self.run_program(*args, **options)
        self.assertEqual((code, out, err), (status, stdout, stderr))


def main():
    unittest.main(verbosity=2)
