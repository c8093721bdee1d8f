import os
import shutil
import subprocess

import harness
import service
from texts import STATUS_UNREACHABLE

PAIRING = b'{"api_key": "k3y", "paired_at": "2026-12-01T10:20:30Z"}'
RECORD = b"Depot: default\nPaired at: 2026-12-01T10:20:30Z\nLast sync: never\nStorage used: 0 B of 2.0 TB\n"
REACHABLE = RECORD + b"API: reachable (service test)\n"
PRIMARY = f"{service.PRIMARY_HOST}:443"
SECONDARY = f"{service.SECONDARY_HOST}:443"
# libcurl's own trust on Debian, which the program uses when SSL_CERT_FILE and SSL_CERT_DIR are not set.
SYSTEM_FOLDER = "/etc/ssl/certs"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


class TrustByNeedTest(harness.ServiceTest):
    """Without SSL_CERT_FILE, a hashed trust folder serves a chain's issuers alone, so that the bundle's hundred and
    more certificates are not parsed on every run; what the folder refuses is tried with the bundle as well. The
    trusted set stays the one of the bundle and folder together: every case answers as it would with both."""

    def setUp(self):
        super().setUp()
        if shutil.which("strace") is None:
            self.fail("strace is not installed (scripts/install-deps --test installs it)")
        self.write_pairing_file(PAIRING)
        self.folders = 0

    def hashed_folder(self, *cas):
        """A new folder holding the certificates of `cas` (files of the stand-in's) under their hashed names."""
        self.folders += 1
        folder = os.path.join(self.scratch, "certs-%d" % self.folders)
        os.mkdir(folder)
        for ca in cas:
            digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", ca], capture_output=True,
                                    check=True, timeout=30).stdout.decode().strip()
            shutil.copy(ca, os.path.join(folder, digest + ".0"))
        return folder

    def traced_status(self, command_prefix=(), **env):
        """Runs status under strace; returns (exit status, stdout, stderr, the files it opened)."""
        trace = os.path.join(self.scratch, "opened")
        command = [*command_prefix, "strace", "-f", "-qq", "-e", "trace=open,openat", "-e", "signal=none", "-o",
                   trace, harness.PROGRAM, "status"]
        completed = subprocess.run(command, capture_output=True, timeout=60, cwd=self.scratch,
                                   env=self.traced_environment(**{**self.svc.env(), **env}))
        with open(trace) as handle:
            opened = [line.split('"')[1] for line in handle if '"' in line and "= -1" not in line]
        return completed.returncode, completed.stdout, completed.stderr, opened

    def test_a_folder_that_serves_the_chain_spares_the_bundle(self):
        folder = self.hashed_folder(self.svc.ca_file)
        code, out, err, opened = self.traced_status(SSL_CERT_FILE=None, SSL_CERT_DIR=folder)
        self.assertEqual((code, out, err), (0, REACHABLE, b""))
        self.assertNotIn(SYSTEM_BUNDLE, opened)
        self.assertIn(os.path.join(folder, os.listdir(folder)[0]), opened)
        self.assertEqual(self.svc.proxy_connects, [PRIMARY])

    def test_a_chain_the_folder_refuses_is_tried_with_the_bundle_within_the_attempt(self):
        folder = self.hashed_folder(self.svc.other_ca_file)
        code, out, err, opened = self.traced_status(SSL_CERT_FILE=None, SSL_CERT_DIR=folder)
        # The system's bundle does not hold the test CA either.
        self.assertEqual((code, out, err), (0, RECORD + STATUS_UNREACHABLE, b""))
        self.assertEqual(opened.count(SYSTEM_BUNDLE), 2)
        self.assertEqual(self.svc.proxy_connects, [PRIMARY, PRIMARY, SECONDARY, SECONDARY])

    def test_a_bundle_given_or_a_folder_without_hashed_names_is_loaded_as_it_is(self):
        empty = os.path.join(self.scratch, "empty")
        os.mkdir(empty)
        # (SSL_CERT_FILE, SSL_CERT_DIR, what status shows, the bundle of libcurl's read, the tunnels)
        cases = [
            (self.svc.ca_file, self.hashed_folder(self.svc.ca_file), REACHABLE, False, [PRIMARY]),
            (self.svc.other_ca_file, self.hashed_folder(self.svc.ca_file), REACHABLE, False, [PRIMARY]),
            (None, empty, RECORD + STATUS_UNREACHABLE, True, [PRIMARY, SECONDARY]),
        ]
        for file, folder, stdout, bundle, connects in cases:
            with self.subTest(file=file, folder=folder):
                self.svc.proxy_connects.clear()
                code, out, err, opened = self.traced_status(SSL_CERT_FILE=file, SSL_CERT_DIR=folder)
                self.assertEqual((code, out, err), (0, stdout, b""))
                self.assertEqual(SYSTEM_BUNDLE in opened, bundle)
                if file is not None:
                    self.assertIn(file, opened)
                self.assertEqual(self.svc.proxy_connects, connects)

    def test_the_platform_trust_answers_as_bundle_and_folder_together(self):
        # In a mount namespace of its own, a folder of the test's stands at libcurl's own place, holding a bundle
        # and hashed names, and neither variable is set: whichever of the two trusts the test CA, the service is
        # reached, and only when neither does is it not.
        namespace = ["unshare", "--map-root-user", "--mount"]
        tried = subprocess.run(namespace + ["true"], capture_output=True, timeout=30)
        if tried.returncode != 0:
            self.skipTest("the kernel gives this user no mount namespace of its own (unshare: %s)"
                          % tried.stderr.decode(errors="replace").strip())
        # (whose certificate the bundle holds, whose the hashed names are, what status shows, bundle read,
        # tunnels)
        cases = [
            ("ca", "ca", REACHABLE, False, [PRIMARY]),
            ("ca", "other-ca", REACHABLE, True, [PRIMARY, PRIMARY]),
            ("other-ca", "ca", REACHABLE, False, [PRIMARY]),
            ("ca", None, REACHABLE, True, [PRIMARY]),
            ("other-ca", "other-ca", RECORD + STATUS_UNREACHABLE, True, [PRIMARY, PRIMARY, SECONDARY, SECONDARY]),
        ]
        files = {"ca": self.svc.ca_file, "other-ca": self.svc.other_ca_file}
        for bundle, hashed, stdout, read, connects in cases:
            with self.subTest(bundle=bundle, hashed=hashed):
                self.svc.proxy_connects.clear()
                folder = self.hashed_folder(*([files[hashed]] if hashed else []))
                shutil.copy(files[bundle], os.path.join(folder, os.path.basename(SYSTEM_BUNDLE)))
                mounted = ["sh", "-c", 'mount --bind "$0" "$1" && shift && exec "$@"', folder, SYSTEM_FOLDER]
                code, out, err, opened = self.traced_status(namespace + mounted, SSL_CERT_FILE=None,
                                                            SSL_CERT_DIR=None)
                self.assertEqual((code, out, err), (0, stdout, b""))
                self.assertEqual(SYSTEM_BUNDLE in opened, read)
                self.assertEqual(self.svc.proxy_connects, connects)


if __name__ == "__main__":
    harness.main()
