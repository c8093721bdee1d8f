import os

import harness
from texts import UNPAIRED
PAIRING = b'{\n  "api_key": "k",\n  "paired_at": "2026-12-02T09:05:07Z",\n  "depot": "default"\n}\n'


class LogoutTest(harness.ProgramTest):
    def test_logout_twice_removes_only_the_file(self):
        self.write_pairing_file(PAIRING)
        self.assertRun(["logout"], 0, UNPAIRED)
        self.assertEqual(os.listdir(self.pairing_folder), [])
        self.assertRun(["logout"], 0, UNPAIRED)
        self.assertTrue(os.path.isdir(self.pairing_folder))

    def test_logout_removes_a_read_only_file(self):
        # On Windows (and under Wine) a file without write permission carries the read-only attribute.
        self.write_pairing_file(PAIRING, mode=0o400)
        self.assertRun(["logout"], 0, UNPAIRED)
        self.assertEqual(os.listdir(self.pairing_folder), [])

    def test_logout_without_a_config_directory_creates_nothing(self):
        self.assertRun(["logout"], 0, UNPAIRED)
        self.assertEqual(os.listdir(self.home), [])
        missing = os.path.join(self.scratch, "no-such-home")
        self.assertRun(["logout"], 0, UNPAIRED, env=self.environment(HOME=missing))
        self.assertFalse(os.path.exists(missing))

    def test_refused_removal_is_an_error(self):
        self.write_pairing_file(PAIRING)
        harness.hand_to_unprivileged(self.home, self.pairing_folder, self.pairing_path)
        os.chmod(self.pairing_folder, 0o500)
        self.assertRun(["logout"], 1, stderr=b"Error: remove config: remove " + self.pairing_path.encode() +
                       b": Permission denied\n", unprivileged=True)
        self.assertEqual(self.read_pairing_file(), PAIRING)

    def test_a_stale_copy_that_cannot_be_removed_leaves_the_outcome_to_the_pairing_file(self):
        os.makedirs(self.pairing_folder)
        stale = self.pairing_path + ".Mine01"
        with open(stale, "wb") as handle:
            handle.write(PAIRING)
        harness.hand_to_unprivileged(self.home, self.pairing_folder, stale)
        os.chmod(self.pairing_folder, 0o500)
        for _ in range(2):
            self.assertRun(["logout"], 0, UNPAIRED, unprivileged=True)
        self.assertEqual(os.listdir(self.pairing_folder), ["config.json.Mine01"])

    def test_stale_copies_of_other_users_in_a_shared_folder_are_left_alone(self):
        if harness.WINDOWS:
            files = harness.StaleCopiesByName(self.pairing_folder, PAIRING)
            for _ in range(2):
                self.assertRun(["logout"], 0, UNPAIRED)
            self.assertEqual(files.left(), sorted(files.LOOK_ALIKES + ["config.json.tmp-99"]))
            files.others_part(self)
            return
        # Each runs logout in turn as the user, with a copy of the other's beside the pairing file.
        for unprivileged, user, other in harness.SharedPairingFolder.turns(self):
            with self.subTest(user=user):
                files = harness.SharedPairingFolder(self.pairing_folder, user, other, PAIRING)
                for _ in range(2):
                    self.assertRun(["logout"], 0, UNPAIRED, unprivileged=unprivileged)
                self.assertEqual(os.listdir(self.pairing_folder), ["config.json.Other1"])
                self.assertEqual(files.others_copy(), (other, PAIRING))

    def test_a_directory_in_the_files_place_is_not_removed(self):
        os.makedirs(self.pairing_path)
        self.assertRunWithCause(["logout"], 1, b"", b"Error: remove config: remove " +
                                harness.native_bytes(self.pairing_path) + b": ", b"Is a directory")
        self.assertTrue(os.path.isdir(self.pairing_path))

    def test_logout_needs_a_home_directory(self):
        self.assertRun(["logout"], 1, stderr=b"Error: locate home directory: %s is not set\n" % harness.HOME_VARIABLE,
                       env=self.environment(HOME=None))
        self.assertRun(["logout"], 1, stderr=b"Error: locate home directory: %s is empty\n" % harness.HOME_VARIABLE,
                       env=self.environment(HOME=""))


if __name__ == "__main__":
    harness.main()
