"""The release artifacts that ./scripts/package writes: the Debian package, the Windows zip and its checksum.
Two runs from the same commit, in build trees of their own, give the same bytes."""
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def package(builds, output):
    completed = subprocess.run([os.path.join(ROOT, "scripts", "package"), output],
                               env=dict(os.environ, KELVORA_PACKAGE_BUILD_DIR=builds),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=1500)
    if completed.returncode != 0:
        raise AssertionError(completed.stderr.decode(errors="replace"))
    return sorted(os.listdir(output))


def pe_file_header(program):
    """The link time and the number of symbols in the PE file header; 0 when none was written."""
    with open(program, "rb") as handle:
        image = handle.read()
    header = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[header:header + 4] == b"PE\0\0"
    time_stamp, _, symbols = struct.unpack_from("<III", image, header + 8)
    return time_stamp, symbols


class ReleaseTest(unittest.TestCase):
    work = ""
    outputs = []

    @classmethod
    def setUpClass(cls):
        if not shutil.which("x86_64-w64-mingw32-g++-posix"):
            raise unittest.SkipTest("the MinGW-w64 toolchain is not installed: run scripts/install-deps --windows")
        cls.work = tempfile.mkdtemp(prefix="kelvora-release-")
        # The second build sits at another depth, so that no build path can hide in the bytes.
        cls.outputs = [os.path.join(cls.work, "first", "dist"), os.path.join(cls.work, "second", "deeper", "dist")]
        cls.listings = [package(os.path.dirname(output), output) for output in cls.outputs]

    @classmethod
    def tearDownClass(cls):
        if cls.work:
            shutil.rmtree(cls.work, ignore_errors=True)

    def artifact(self, suffix, run=0):
        names = [name for name in self.listings[run] if name.endswith(suffix)]
        self.assertEqual(len(names), 1, self.listings[run])
        return os.path.join(self.outputs[run], names[0])

    def test_two_builds_of_one_commit_give_the_same_bytes(self):
        self.assertEqual(self.listings[0], self.listings[1])
        for name in self.listings[0]:
            with self.subTest(name), open(os.path.join(self.outputs[0], name), "rb") as first, \
                    open(os.path.join(self.outputs[1], name), "rb") as second:
                self.assertTrue(first.read() == second.read(), name + " differs between the two builds")

    def test_windows_zip_and_its_checksum(self):
        archive = self.artifact("_windows-x64.zip")
        folder = os.path.basename(archive)[:-len(".zip")]
        expected = [folder + "/LICENSE", folder + "/README.md", folder + "/kelvora-sync.exe"]
        if os.path.exists(os.path.join(ROOT, "completions", "kelvora-sync.ps1")):
            expected.insert(0, folder + "/kelvora-sync.ps1")
        with zipfile.ZipFile(archive) as contents:
            self.assertEqual(sorted(contents.namelist()), sorted(expected))
            with open(os.path.join(ROOT, "LICENSE"), "rb") as licence:
                self.assertEqual(contents.read(folder + "/LICENSE"), licence.read())
            program = contents.read(folder + "/kelvora-sync.exe")
        with open(self.artifact(".zip.sha256"), encoding="ascii") as checksum:
            with open(archive, "rb") as handle:
                digest = hashlib.sha256(handle.read()).hexdigest()
            self.assertEqual(checksum.read(), "%s  %s\n" % (digest, os.path.basename(archive)))

        extracted = os.path.join(self.work, "kelvora-sync.exe")
        with open(extracted, "wb") as handle:
            handle.write(program)
        self.assertEqual(pe_file_header(extracted), (0, 0))
        sections = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", extracted], stdout=subprocess.PIPE,
                                  check=True).stdout.decode()
        self.assertNotIn(".debug", sections)
        self.assertNotIn(".symtab", sections)
        self.assertIn(".rsrc", sections)
        self.assertIn(b'level="asInvoker"', program)
        self.assertIn(b"<longPathAware", program)
        self.assertIn("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}".encode(), program)
        version = subprocess.run(["sed", "-n", "s/^CMAKE_PROJECT_VERSION:STATIC=//p",
                                  os.path.join(self.work, "first", "build-release", "CMakeCache.txt")],
                                 stdout=subprocess.PIPE, check=True).stdout.decode().strip()
        for text in ("ProductName", "kelvora-sync", "ProductVersion", version, "LegalCopyright"):
            self.assertIn(text.encode("utf-16-le"), program)

    def test_release_folder_holds_no_test_programs(self):
        release = os.path.join(self.work, "first", "build-release-windows")
        programs = sorted(name for name in os.listdir(release) if name.endswith(".exe"))
        self.assertEqual(programs, ["kelvora-sync.exe"])
        self.assertFalse(os.path.exists(os.path.join(release, "test-tools")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
