import os

import harness

UNPAIRED = b"Unpaired.\n"
PAIRING = b'{\n  "api_key": "k",\n  "paired_at": "2026-12-02T09:05:07Z",\n  "depot": "default"\n}\n'


class LogoutTest(harness.ProgramTest):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.home, ".kelvora")
        self.file = os.path.join(self.folder, "config.json")

    def write_pairing_file(self):
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        with open(self.file, "wb") as handle:
            handle.write(PAIRING)

    def test_logout_twice_removes_only_the_file(self):
        self.write_pairing_file()
        self.assertRun(["logout"], 0, UNPAIRED)
        self.assertEqual(os.listdir(self.folder), [])
        self.assertRun(["logout"], 0, UNPAIRED)
        self.assertTrue(os.path.isdir(self.folder))

    def test_logout_without_a_config_directory_creates_nothing(self):
        self.assertRun(["logout"], 0, UNPAIRED)
        self.assertEqual(os.listdir(self.home), [])
        missing = os.path.join(self.scratch, "no-such-home")
        self.assertRun(["logout"], 0, UNPAIRED, env=self.environment(HOME=missing))
        self.assertFalse(os.path.exists(missing))

    def test_refused_removal_is_an_error(self):
        self.write_pairing_file()
        harness.hand_to_unprivileged(self.home, self.folder, self.file)
        os.chmod(self.folder, 0o500)
        self.assertRun(["logout"], 1, stderr=b"Error: remove config: remove " + self.file.encode() +
                       b": Permission denied\n", unprivileged=True)
        with open(self.file, "rb") as handle:
            self.assertEqual(handle.read(), PAIRING)

    def test_a_directory_in_the_files_place_is_not_removed(self):
        os.makedirs(self.file)
        self.assertRunWithCause(["logout"], 1, b"", b"Error: remove config: remove " +
                                os.fsencode(harness.native_path(self.file)) + b": ", b"Is a directory")
        self.assertTrue(os.path.isdir(self.file))

    def test_logout_needs_a_home_directory(self):
        self.assertRun(["logout"], 1, stderr=b"Error: locate home directory: %s is not set\n" % harness.HOME_VARIABLE,
                       env=self.environment(HOME=None))
        self.assertRun(["logout"], 1, stderr=b"Error: locate home directory: %s is empty\n" % harness.HOME_VARIABLE,
                       env=self.environment(HOME=""))


if __name__ == "__main__":
    harness.main()
