"""The release artifacts that ./scripts/package writes: the Debian package, the Windows zip and its checksum.
Two runs from the same commit, in build trees of their own, give the same bytes."""
import concurrent.futures
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def package(builds, output, umask):
    completed = subprocess.run([os.path.join(ROOT, "scripts", "package"), output],
                               env=dict(os.environ, KELVORA_PACKAGE_BUILD_DIR=builds),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=1500, umask=umask)
    if completed.returncode != 0:
        raise AssertionError(completed.stderr.decode(errors="replace"))
    return sorted(os.path.relpath(os.path.join(folder, name), output)
                  for folder, _, names in os.walk(output) for name in names)


def version_string(program, key):
    """The value of `key` in the version resource of `program`: UTF-16 text after the key, its end and padding."""
    start = program.index((key + "\0").encode("utf-16-le"))
    start += len(key) * 2 + 2
    while program[start:start + 2] == b"\0\0":
        start += 2
    end = start
    while program[end:end + 2] != b"\0\0":
        end += 2
    return program[start:end].decode("utf-16-le")


def manifest_fields(path):
    """The `key: value` fields of a flat YAML file, list items ("- key: value") and their members included."""
    fields = {}
    with open(path, encoding="utf-8") as handle:
        for line in handle:
            key, _, value = line.strip().lstrip("- ").partition(": ")
            if value:
                fields[key] = value
    return fields


def pe_file_header(program):
    """The link time and the number of symbols in the PE file header; 0 when none was written."""
    with open(program, "rb") as handle:
        image = handle.read()
    header = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[header:header + 4] == b"PE\0\0"
    time_stamp, _, symbols = struct.unpack_from("<III", image, header + 8)
    return time_stamp, symbols


def pe_subsystem_version(program):
    """The major and minor subsystem version in the PE optional header: the oldest Windows the program claims to run
    on."""
    header = struct.unpack_from("<I", program, 0x3C)[0]
    assert program[header:header + 4] == b"PE\0\0"
    return struct.unpack_from("<HH", program, header + 24 + 48)


class ReleaseTest(unittest.TestCase):
    work = ""
    outputs = []

    @classmethod
    def setUpClass(cls):
        if not shutil.which("x86_64-w64-mingw32-g++-posix"):
            raise unittest.SkipTest("the MinGW-w64 toolchain is not installed: run scripts/install-deps --windows")
        cls.work = tempfile.mkdtemp(prefix="kelvora-release-")
        # The second build sits at another depth, so that no build path can hide in the bytes, and runs under
        # another umask, so that no mode does.
        cls.outputs = [os.path.join(cls.work, "first", "dist"), os.path.join(cls.work, "second", "deeper", "dist")]
        # The two builds share nothing, so they run at the same time.
        with concurrent.futures.ThreadPoolExecutor(len(cls.outputs)) as pool:
            cls.listings = list(pool.map(lambda output, umask: package(os.path.dirname(output), output, umask),
                                         cls.outputs, (0o022, 0o077)))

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
        # Explorer and Task Manager show the description as the program's name.
        self.assertEqual(version_string(program, "FileDescription"), "kelvora-sync")
        # Windows 10, as the manifest and the build's headers say.
        self.assertEqual(pe_subsystem_version(program), (10, 0))

    def test_winget_and_scoop_manifests_name_the_zip(self):
        archive = self.artifact("_windows-x64.zip")
        name = os.path.basename(archive)
        folder = name[:-len(".zip")]
        with open(archive, "rb") as handle:
            digest = hashlib.sha256(handle.read()).hexdigest()
        with zipfile.ZipFile(archive) as contents:
            packed = contents.namelist()
        cache = os.path.join(self.work, "first", "build-release", "CMakeCache.txt")
        with open(cache, encoding="utf-8") as handle:
            settings = dict(line.rstrip("\n").split("=", 1) for line in handle if line[:1].isalpha() and "=" in line)
        version = settings["CMAKE_PROJECT_VERSION:STATIC"]
        url = settings["KELVORA_DOWNLOAD_URL:STRING"].rstrip("/") + "/" + name
        site = settings["KELVORA_SITE_URL:STRING"]

        winget = os.path.join(self.outputs[0], "winget")
        manifests = {kind: manifest_fields(os.path.join(winget, "Kelvora.KelvoraSync%s.yaml" % suffix))
                     for kind, suffix in (("version", ""), ("installer", ".installer"),
                                          ("defaultLocale", ".locale.en-US"))}
        self.assertEqual(sorted(os.listdir(winget)), sorted("Kelvora.KelvoraSync%s.yaml" % suffix
                                                            for suffix in ("", ".installer", ".locale.en-US")))
        # The version strings are quoted, so that YAML reads none of them as a number (1.10 as 1.1).
        for kind, fields in manifests.items():
            with self.subTest(kind):
                self.assertEqual((fields["PackageIdentifier"], fields["PackageVersion"], fields["ManifestType"],
                                  fields["ManifestVersion"]),
                                 ("Kelvora.KelvoraSync", '"%s"' % version, kind, '"1.6.0"'))
        installer = manifests["installer"]
        self.assertEqual((installer["MinimumOSVersion"], installer["ReleaseDate"]),
                         ('"10.0.0.0"', settings["KELVORA_BUILD_DATE:STRING"]))
        self.assertEqual((installer["InstallerType"], installer["NestedInstallerType"], installer["Architecture"],
                          installer["PortableCommandAlias"]), ("zip", "portable", "x64", "kelvora-sync"))
        self.assertEqual((installer["InstallerUrl"], installer["InstallerSha256"]), (url, digest.upper()))
        self.assertIn(installer["RelativeFilePath"].replace("\\", "/"), packed)
        locale = manifests["defaultLocale"]
        self.assertEqual((locale["PackageUrl"], locale["License"], locale["LicenseUrl"]),
                         (site, "MIT", settings["KELVORA_LICENSE_URL:STRING"]))

        with open(os.path.join(self.outputs[0], "scoop", "kelvora-sync.json"), encoding="utf-8") as handle:
            scoop = json.load(handle)
        build = scoop["architecture"]["64bit"]
        self.assertEqual((scoop["version"], scoop["homepage"], scoop["license"]), (version, site, "MIT"))
        self.assertEqual((build["url"], build["hash"], build["extract_dir"]), (url, digest, folder))
        self.assertIn(build["extract_dir"] + "/" + scoop["bin"], packed)

    def test_release_folder_holds_no_test_programs(self):
        release = os.path.join(self.work, "first", "build-release-windows")
        programs = sorted(name for name in os.listdir(release) if name.endswith(".exe"))
        self.assertEqual(programs, ["kelvora-sync.exe"])
        self.assertFalse(os.path.exists(os.path.join(release, "test-tools")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
