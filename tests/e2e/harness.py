"""Runs the built program as a user would: its own temporary HOME, exact bytes and exit status."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))

PROGRAM = os.environ.get("KELVORA_SYNC", "")
# Set when PROGRAM runs the Windows build under Wine (tests/windows/run_under_wine.sh.in).
WINDOWS = os.environ.get("KELVORA_WINDOWS") == "1"
# The exit status of a program that Ctrl+C ends: Wine ends a console program so with status 0, where Windows gives
# STATUS_CONTROL_C_EXIT.
CONTROL_C_STATUS = 0 if WINDOWS else 130
# The system's words for a refused permission; Wine's for ERROR_ACCESS_DENIED.
PERMISSION_DENIED = b"Access denied" if WINDOWS else b"Permission denied"
# How the program names the home directory's variable in its messages.
HOME_VARIABLE = b"%USERPROFILE%" if WINDOWS else b"$HOME"
# The twin built with AddressSanitizer (tests/CMakeLists.txt names it so).
SANITIZED = os.path.basename(PROGRAM).endswith("-sanitized")
# Root ignores file permissions, so as root a permission failure is shown by running the program as nobody over
# files handed to nobody; any other user is unprivileged already and owns the test's files.
AS_ROOT = os.geteuid() == 0
NOBODY_ID = 65534
NOBODY = ["setpriv", "--reuid=%d" % NOBODY_ID, "--regid=%d" % NOBODY_ID, "--clear-groups"]


def pairing_folder(home):
    """The folder of the pairing file for the home directory `home`; under Wine, %USERPROFILE% is `home` too."""
    return os.path.join(home, ".kelvora")


def pairing_path(home):
    return os.path.join(pairing_folder(home), "config.json")


def hand_to_unprivileged(*paths):
    """Makes `paths` belong to the user that run_program(..., unprivileged=True) runs the program as."""
    if AS_ROOT:
        for path in paths:
            os.chown(path, NOBODY_ID, NOBODY_ID)


class SharedPairingFolder:
    """`folder` made anew as a configuration folder that several users share, as /tmp is shared (anyone adds, only
    the owner removes), holding `user`'s pairing file and a stale temporary copy of it (config.json.Mine01), and a
    copy that `other` owns (config.json.Other1), all with `contents`. Only root can make it."""

    @staticmethod
    def turns(test):
        """Who runs the program in `test` and who owns the other copy, as (unprivileged, user, other): nobody beside
        a copy of root's, then root beside a copy of nobody's. Only root can give a file to another user, so for
        anyone else `test` is skipped; unit_tests shows the same choice of files there."""
        if not AS_ROOT:
            test.skipTest("only root can give a file to another user; unit_tests shows the same choice of files "
                          "(staleCopies.theCopiesOfAnotherUserAreLeftAlone)")
        return [(True, NOBODY_ID, 0), (False, 0, NOBODY_ID)]

    def __init__(self, folder, user, other, contents):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        os.chmod(folder, 0o1777)
        self.others_path = os.path.join(folder, "config.json.Other1")
        for name, owner in [("config.json", user), ("config.json.Mine01", user), ("config.json.Other1", other)]:
            path = os.path.join(folder, name)
            with open(path, "wb") as handle:
                handle.write(contents)
            os.chmod(path, 0o644)
            os.chown(path, owner, owner)

    def others_copy(self):
        """The owner and the contents of the other user's copy."""
        with open(self.others_path, "rb") as handle:
            return os.stat(self.others_path).st_uid, handle.read()


class StaleCopiesByName:
    """Under Wine, where every file is the one user's, what a shared folder can show is the naming rule alone: `folder`
    made anew with the pairing file (`contents`), stale copies of it named as the Windows program names its temporary
    files ("config.json.tmp-" and the writer's process number) and names that only look like one."""
    COPIES = ["config.json.tmp-4242", "config.json.tmp-7"]
    LOOK_ALIKES = ["config.json.tmp-", "config.json.tmp-42a", "config.json.tmp-1.old", "config.json.tmp--1",
                   "config.jsonx.tmp-1", "config.json.TMP-1x"]

    def __init__(self, folder, contents):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name in ["config.json"] + self.COPIES + self.LOOK_ALIKES:
            with open(os.path.join(folder, name), "wb") as handle:
                handle.write(contents)
        # Not a file, though named as a copy.
        os.mkdir(os.path.join(folder, "config.json.tmp-99"))
        self.folder = folder

    def left(self):
        """The names left in the folder, sorted."""
        return sorted(os.listdir(self.folder))

    def others_part(self, test):
        """Skips, in a subtest of `test`, what Wine cannot show: that the copies of another user stay."""
        import windows_skips
        with test.subTest("the copies of another user"):
            test.skipTest("under Wine: " + windows_skips.OTHER_USERS_FILES)


class ProgramTest(unittest.TestCase):
    """Gives each test a fresh HOME (self.home) inside its own scratch folder (self.scratch), whose pairing file
    is self.pairing_path in self.pairing_folder (neither made yet)."""

    def setUp(self):
        if not PROGRAM:
            self.skipTest("KELVORA_SYNC is not set")
        if WINDOWS:
            import windows_skips
            reason = windows_skips.reason_for(self.id())
            if reason:
                self.skipTest("under Wine: " + reason)
        self.scratch = tempfile.mkdtemp(prefix="kelvora-e2e-")
        os.chmod(self.scratch, 0o755)
        self.home = os.path.join(self.scratch, "home")
        os.mkdir(self.home)
        self.pairing_folder = pairing_folder(self.home)
        self.pairing_path = pairing_path(self.home)
        self.addCleanup(self.removeScratch)

    def write_pairing_file(self, contents, mode=None):
        """Writes `contents` as the pairing file, making its folder owner-only; `mode`: the file's, else the umask's."""
        os.makedirs(self.pairing_folder, mode=0o700, exist_ok=True)
        with open(self.pairing_path, "wb") as handle:
            handle.write(contents)
        if mode is not None:
            os.chmod(self.pairing_path, mode)

    def read_pairing_file(self):
        with open(self.pairing_path, "rb") as handle:
            return handle.read()

    def removeScratch(self):
        for folder, dirs, _ in os.walk(self.scratch):
            for name in dirs:
                path = os.path.join(folder, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o700)
        shutil.rmtree(self.scratch, ignore_errors=True)

    def deep_chain(self, name, depth, file_every, side_every=0):
        """Folders "d", one inside the other, `depth` deep in the new folder `name` of the scratch folder; every
        `file_every` levels a file "f" of as many KB as there are files down to it, and every `side_every` levels an
        empty folder "side" too. Returns the new folder's path. Each folder is made from the one above it, as the
        paths soon outgrow PATH_MAX."""
        root = os.path.join(self.scratch, name)
        os.mkdir(root)
        # Python's own tree walks recurse, so the chain is removed before the scratch folder is.
        self.addCleanup(subprocess.run, ["rm", "-rf", root], check=True, timeout=60)
        folder = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
        for level in range(depth):
            if level % file_every == file_every - 1:
                with open(os.open("f", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=folder), "wb") as handle:
                    handle.truncate((level + 1) // file_every * 1024)
            if side_every and level % side_every == 0:
                os.mkdir("side", dir_fd=folder)
            os.mkdir("d", dir_fd=folder)
            inner = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=folder)
            os.close(folder)
            folder = inner
        os.close(folder)
        return root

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

    def traced_environment(self, **overrides):
        """environment() for a program run under a tracer, where the leak checker cannot run."""
        options = os.environ.get("ASAN_OPTIONS", "")
        return self.environment(ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0", **overrides)

    def run_program(self, *args, stdin=b"", env=None, unprivileged=False, cwd=None, timeout=60, address_space=None):
        """Runs the program; returns (exit status, stdout bytes, stderr bytes). `unprivileged`: as a user whom
        file permissions bind (see hand_to_unprivileged). `address_space`: the most bytes of address space it may
        map, loader and libraries included."""
        command = [PROGRAM, *args]
        if address_space is not None and SANITIZED:
            self.skipTest("AddressSanitizer reserves terabytes of address space for its shadow memory as the program "
                          "starts, so the sanitized program cannot run under an address-space limit at all")
        if unprivileged and AS_ROOT:
            command = NOBODY + command
        if address_space is not None:
            command = ["prlimit", "--as=%d" % address_space, *command]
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

    def assertRunWithCause(self, args, status, stdout, prefix, cause, **options):
        """assertRun for stderr `prefix` + `cause` + "\n", where `cause` is the system's own message."""
        code, out, err = self.run_program(*args, **options)
        self.assertEqual((code, out), (status, stdout), err)
        self.assertErrorWithCause(err, prefix, cause)

    def assertErrorWithCause(self, stderr, prefix, cause):
        """`stderr` is exactly `prefix` + `cause` + "\n"; under Wine the cause is Windows' own wording, so there
        any one-line cause will do."""
        if not WINDOWS:
            self.assertEqual(stderr, prefix + cause + b"\n")
            return
        self.assertTrue(stderr.startswith(prefix) and stderr.endswith(b"\n"), stderr)
        shown = stderr[len(prefix):-1]
        self.assertTrue(shown and b"\n" not in shown, stderr)


class ServiceTest(ProgramTest):
    """A ProgramTest with a stand-in service on loopback (self.svc) that self.env points the program at."""

    def setUp(self):
        super().setUp()
        import service
        self.svc = service.StandInService().start()
        self.addCleanup(self.svc.stop)
        self.env = self.environment(**self.svc.env())


def make_numbered_tree(root, files, folders):
    """Files f0000, f0001, ... of 0, 1, ... bytes, dealt in turn into the folders d00, d01, ... of `root`."""
    for index in range(files):
        folder = os.path.join(root, "d%02d" % (index % folders))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%04d" % index), "wb") as handle:
            handle.truncate(index)


def windows_tool(name, *args):
    """The command that runs test tool `name`.exe of the Windows build under Wine (tests/windows)."""
    # Without address randomization, as in run_under_wine.sh: Debian's Wine has no preloader.
    return ["env", "WINEPREFIX=" + os.environ["KELVORA_WINE_PREFIX"], "WINEDEBUG=-all", "setarch", "-R", "wine",
            os.path.join(os.environ["KELVORA_WINDOWS_TOOLS"], name + ".exe"), *args]


def trusted_in_wine_prefix(ca_file):
    """Whether the CA in `ca_file` has been added to the trusted roots of the Wine prefix, as run_under_wine.sh adds the
    one of SSL_CERT_FILE once; it stays trusted there."""
    with open(ca_file, "rb") as handle:
        digest = hashlib.sha256(handle.read()).hexdigest()
    return os.path.exists(os.path.join(os.environ["KELVORA_WINE_PREFIX"], "kelvora-trusted-roots", digest))


def native_path(path):
    """`path` as the program under test names it: the Wine drive Z: form for the Windows build."""
    return "Z:" + path.replace("/", "\\") if WINDOWS and path.startswith("/") else path


def native_bytes(path):
    """native_path(`path`) as the bytes the program writes."""
    return os.fsencode(native_path(path))


def native_relative(path):
    """A relative path with the separator of the program under test."""
    return path.replace("/", "\\") if WINDOWS else path


# How long the tests that main(at_once=True) runs may take together: below the ctest entry's time limit, so that
# they are ended here and none is left running.
AT_ONCE_WAIT = 240


def test_names(suite):
    """The names of the tests in `suite` as the command line takes them: "Class.test_method"."""
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from test_names(test)
        else:
            yield test.id().split(".", 1)[1]


def main(at_once=False):
    """Runs the script's tests, or those named on the command line. `at_once`: each test in a process of its own, all
    at the same time, for a script whose tests mostly wait (on a time limit, on a terminal) and share nothing."""
    if not at_once or len(sys.argv) > 1:
        unittest.main(verbosity=2)
        return
    names = list(test_names(unittest.defaultTestLoader.loadTestsFromModule(sys.modules["__main__"])))
    children = [subprocess.Popen([sys.executable, sys.argv[0], name], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT) for name in names]
    deadline = time.monotonic() + AT_ONCE_WAIT
    failed = []
    for name, child in zip(names, children):
        try:
            output, _ = child.communicate(timeout=max(deadline - time.monotonic(), 0))
        except subprocess.TimeoutExpired:
            for other in children:
                other.kill()
            output, _ = child.communicate()
        sys.stdout.write(output.decode(errors="replace"))
        if child.returncode != 0:
            failed.append(name)
    sys.stdout.write("Ran %d tests at once; failed: %s\n" % (len(names), " ".join(failed) or "none"))
    sys.exit(1 if failed else 0)
