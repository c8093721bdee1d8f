import harness

HELP = (
    b"Kelvora Sync 1.2.0\n"
    b"\n"
    b"Usage:\n"
    b"  kelvora-sync <command> [options]\n"
    b"\n"
    b"Commands:\n"
    b"  pair                  Pair this computer with a depot\n"
    b"  status                Show pairing and synchronization status\n"
    b"  sync [--dry-run] DIR  Scan a folder and preview synchronization\n"
    b"  logout                Remove local pairing credentials\n"
    b"  version               Print version information\n"
    b"\n"
    b"Options:\n"
    b"  -h, --help            Show this help\n"
    b"  -v, --version         Print version information\n"
    b"\n"
    b"Examples:\n"
    b"  kelvora-sync pair\n"
    b"  kelvora-sync sync --dry-run ~/Media\n"
)
VERSION = b"kelvora-sync 1.2.0 (build 2026-12-02)\n"
HINT = b"Run 'kelvora-sync --help' for usage.\n"
SYNC_USAGE = b"Usage: kelvora-sync sync [--dry-run] <folder>\n"


class CommandLine(harness.ProgramTest):
    def test_help_and_version_ignore_what_follows(self):
        for args in ([], ["--help"], ["-h"], ["help"], ["help", "status"], ["-h", "sync", "x", "y"],
                     ["help", "--json"]):
            with self.subTest(args=args):
                self.assertRun(args, 0, HELP)
        for args in (["--version"], ["-v"], ["version"], ["version", "extra"], ["version", "--json"]):
            with self.subTest(args=args):
                self.assertRun(args, 0, VERSION)

    def test_unknown_commands_are_quoted(self):
        cases = {
            "Pair": b'"Pair"',
            "STATUS": b'"STATUS"',
            "": b'""',
            "--Help": b'"--Help"',
            "--json": b'"--json"',
            "a\nb\"c": b'"a\\nb\\"c"',
            "\xe9t\xe9": '"\xe9t\xe9"'.encode(),
        }
        for word, shown in cases.items():
            with self.subTest(word=word):
                self.assertRun([word], 2, b"", b"Error: unknown command " + shown + b"\n" + HINT)

    def test_unknown_command_with_bytes_that_are_not_utf8(self):
        code, out, err = self.run_program(b"x\xffy".decode("utf-8", "surrogateescape"))
        self.assertEqual((code, out, err), (2, b"", b'Error: unknown command "x\\xffy"\n' + HINT))

    def test_commands_without_arguments_refuse_any(self):
        # status takes --json, any number of times, and nothing else.
        cases = [(word, extra) for word in ("pair", "status", "logout") for extra in (["--help"], [""], ["a", "b"])]
        cases += [(word, ["--json"]) for word in ("pair", "logout")]
        cases += [("status", extra) for extra in (["--json", "extra"], ["extra", "--json"], ["--json", ""],
                                                  ["--json", "--help"], ["--JSON"], ["--json=1"], ["-j"])]
        for word, extra in cases:
            with self.subTest(word=word, extra=extra):
                self.assertRun([word, *extra], 2, b"",
                               b'Error: invalid arguments for "' + word.encode() + b'"\n' + HINT)

    def test_sync_argument_errors(self):
        cases = [
            (["sync", "--help"], b'Error: invalid sync argument "--help"\n'),
            (["sync", "-"], b'Error: invalid sync argument "-"\n'),
            (["sync", "a", "b"], b'Error: invalid sync argument "b"\n'),
            (["sync", "a", "-x", "b"], b'Error: invalid sync argument "-x"\n'),
            (["sync"], b"Error: sync requires a folder path\n"),
            (["sync", "--dry-run"], b"Error: sync requires a folder path\n"),
            (["sync", "", "--dry-run", ""], b"Error: sync requires a folder path\n"),
            (["sync", "--json"], b"Error: sync requires a folder path\n"),
            (["sync", "--json", "--dry-run", "--json"], b"Error: sync requires a folder path\n"),
            (["sync", "--json", "a", "b"], b'Error: invalid sync argument "b"\n'),
            (["sync", "--JSON", "a"], b'Error: invalid sync argument "--JSON"\n'),
            (["sync", "a", "--json=1"], b'Error: invalid sync argument "--json=1"\n'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertRun(args, 2, b"", message + SYNC_USAGE)


if __name__ == "__main__":
    harness.main()
