"""What the scripts ask apt to install, seen through stand-ins for dpkg-query, apt-get and sudo that report every
package missing and record the install line without installing anything."""
import os
import shlex
import stat
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

# What the program that ./scripts/run builds needs on a minimal Debian besides its build: the trust store, without
# which it can verify no server.
RUN_PACKAGES = ["cmake", "g++", "make", "pkg-config", "nlohmann-json3-dev", "libutf8proc-dev",
                "libcurl4-openssl-dev", "ca-certificates"]


class InstallListTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="kelvora-install-deps-")
        self.addCleanup(self.work.cleanup)
        self.stubs = os.path.join(self.work.name, "bin")
        os.mkdir(self.stubs)
        self.record = os.path.join(self.work.name, "apt-get.args")
        # apt-get update succeeds; install writes its arguments one to a line and fails, which stops the script
        # before it builds or fetches anything.
        self.stub("dpkg-query", "exit 1")
        self.stub("sudo", 'exec "$@"')
        self.stub("apt-get", 'for word in "$@"; do [[ $word == install ]] && break; done\n'
                             '[[ $word == install ]] || exit 0\n'
                             f'printf "%s\\n" "$@" > {shlex.quote(self.record)}\n'
                             'echo "E: not installing in a test" >&2\n'
                             'exit 100')

    def stub(self, name, body):
        path = os.path.join(self.stubs, name)
        with open(path, "w", encoding="utf-8") as script:
            script.write("#!/usr/bin/env bash\n" + body + "\n")
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)

    def installed_by(self, *command):
        """The packages that `command` asks apt-get to install, and the names in its "Installing" line."""
        env = dict(os.environ, PATH=self.stubs + os.pathsep + os.environ.get("PATH", os.defpath))
        completed = subprocess.run(command, cwd=ROOT, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(completed.returncode, 1, completed.stderr)
        with open(self.record, encoding="utf-8") as record:
            words = record.read().splitlines()
        packages = words[words.index("--no-install-recommends") + 1:]
        named = completed.stderr.decode().splitlines()[0]
        self.assertEqual(named, f"Installing {len(packages)} Debian packages: {' '.join(packages)}")
        return packages

    def test_the_run_command_installs_the_build_and_the_trust_store(self):
        self.assertEqual(self.installed_by(os.path.join(ROOT, "scripts", "run"), "--version"), RUN_PACKAGES)

    def test_every_set_installs_the_trust_store_and_names_each_package_once(self):
        for options in ([], ["--test"], ["--package"], ["--bench"], ["--windows"], ["--test", "--windows"],
                        ["--test", "--windows", "--bench", "--package"]):
            with self.subTest(options=options):
                packages = self.installed_by(os.path.join(ROOT, "scripts", "install-deps"), *options)
                self.assertIn("ca-certificates", packages)
                self.assertEqual(len(packages), len(set(packages)), packages)


if __name__ == "__main__":
    unittest.main(verbosity=2)
