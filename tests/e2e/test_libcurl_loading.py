import glob
import os
import subprocess

import harness
from texts import STATUS_UNREACHABLE, SYNC_UNREACHABLE
from probe import PROBE

PAIRING = b'{"api_key": "k3y", "paired_at": "2026-12-01T10:20:30Z", "depot": "default"}\n'


def libc_path():
    """The C library this Python runs on: a real library that has none of libcurl's functions."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if os.path.basename(path).startswith("libc.so"):
                return path
    raise AssertionError("no libc.so in /proc/self/maps")


class LibcurlLoadingTest(harness.ServiceTest):
    """libcurl is loaded on the first request, so commands that send nothing never map it."""

    def setUp(self):
        super().setUp()
        self.tree = os.path.join(self.scratch, "tree")
        os.mkdir(self.tree)
        for number in range(10):
            with open(os.path.join(self.tree, f"f{number}"), "wb") as handle:
                handle.write(b"x" * number)
        self.runs = 0

    def loaded_libraries(self, *args, **env):
        """Runs the program under the loader's trace; returns (exit status, stdout, trace text)."""
        self.runs += 1
        trace = os.path.join(self.scratch, f"trace-{self.runs}")
        code, out, _ = self.run_program(*args, env=self.environment(
            LD_DEBUG="libs", LD_DEBUG_OUTPUT=trace, **self.svc.env(), **env))
        text = "".join(open(name, errors="replace").read() for name in glob.glob(trace + ".*"))
        self.assertIn("libstdc++.so.6", text)
        return code, out, text

    def test_commands_that_send_nothing_do_not_map_libcurl(self):
        for args in (["--version"], ["--help"], ["version"], ["logout"], ["status"], ["sync", self.tree],
                     ["sync", "--dry-run", self.tree], ["sync", os.path.join(self.scratch, "missing")],
                     ["pair", "extra"]):
            with self.subTest(args=args):
                _, _, trace = self.loaded_libraries(*args)
                self.assertNotIn("libcurl", trace)
        self.assertEqual(self.svc.proxy_connects, [])

    def test_a_request_maps_libcurl(self):
        self.write_pairing_file(PAIRING)
        code, out, trace = self.loaded_libraries("sync", self.tree)
        self.assertEqual(code, 0)
        self.assertTrue(out.endswith(b"\nUpload session granted.\n"), out)
        self.assertIn("libcurl.so.4", trace)

    def test_a_library_that_cannot_be_used_leaves_the_service_unreachable(self):
        folder = os.path.join(self.scratch, "lib")
        os.mkdir(folder)
        os.symlink(libc_path(), os.path.join(folder, "libcurl.so.4"))
        self.write_pairing_file(PAIRING)
        env = self.environment(LD_LIBRARY_PATH=folder, **self.svc.env())

        code, out, err = self.run_program("status", env=env)
        self.assertEqual((code, err), (0, b""))
        self.assertTrue(out.endswith(b"\n" + STATUS_UNREACHABLE), out)
        code, out, err = self.run_program("sync", self.tree, env=env)
        self.assertEqual((code, err), (0, b""))
        self.assertTrue(out.endswith(b"\n" + SYNC_UNREACHABLE), out)
        self.assertEqual(self.svc.proxy_connects, [])

        if PROBE:
            probed = subprocess.run([PROBE, "ping"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                                    cwd=self.scratch, timeout=60)
            self.assertEqual(probed.stdout, b"unreachable\n")
            self.assertRegex(probed.stderr, rb"^load libcurl\.so\.4: .*undefined symbol: curl_\w+\n$")


if __name__ == "__main__":
    harness.main()
