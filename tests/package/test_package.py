"""Installs the build tree into a scratch prefix and builds the Debian package, unpacked into a scratch root:
what lands where, the package's metadata, the installed program, its manual page and its completions."""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

BUILD_DIR = os.environ.get("KELVORA_BUILD_DIR", "")
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.normpath(os.path.join(HERE, "..", ".."))

MAN_PAGE = "share/man/man1/kelvora-sync.1.gz"
BASH_COMPLETION = "share/bash-completion/completions/kelvora-sync"
FISH_COMPLETION = "share/fish/vendor_completions.d/kelvora-sync.fish"
COPYRIGHT = "share/doc/kelvora-sync/copyright"
CHANGELOG = "share/doc/kelvora-sync/changelog.gz"
BINARY = "bin/kelvora-sync"


def run(command, timeout=120, **options):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout, **options)


def cache_value(name):
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.rstrip("\n").split("=", 1)[1]
    raise KeyError(name)


class Installation:
    """One `cmake --install` into a prefix and one .deb unpacked with dpkg -x, shared by every test."""
    work = prefix = root = usr = deb = ""
    debs = []


def setUpModule():
    if not BUILD_DIR or not harness.PROGRAM:
        raise unittest.SkipTest("KELVORA_BUILD_DIR or KELVORA_SYNC is not set")
    work = Installation.work = tempfile.mkdtemp(prefix="kelvora-package-")
    os.chmod(work, 0o755)
    Installation.prefix = os.path.join(work, "prefix")
    installed = run(["cmake", "--install", BUILD_DIR, "--prefix", Installation.prefix])
    if installed.returncode != 0:
        raise AssertionError("cmake --install failed:\n" + installed.stderr.decode(errors="replace"))

    packages = os.path.join(work, "packages")
    # cpack first brings the whole build tree up to date, as `make install` does: quick after a full build.
    packed = run(["cpack", "-G", "DEB", "-B", packages], cwd=BUILD_DIR, timeout=250)
    if packed.returncode != 0:
        raise AssertionError("cpack failed:\n" + (packed.stdout + packed.stderr).decode(errors="replace"))
    Installation.debs = sorted(name for name in os.listdir(packages) if name.endswith(".deb"))
    if len(Installation.debs) != 1:
        raise AssertionError(f"cpack made {Installation.debs}")
    Installation.deb = os.path.join(packages, Installation.debs[0])
    Installation.root = os.path.join(work, "root")
    run(["dpkg", "-x", Installation.deb, Installation.root]).check_returncode()
    Installation.usr = os.path.join(Installation.root, "usr")


def tearDownModule():
    if Installation.work:
        shutil.rmtree(Installation.work, ignore_errors=True)


class Installed(harness.ProgramTest):
    def setUp(self):
        super().setUp()
        self.prefix, self.usr, self.deb, self.debs = (Installation.prefix, Installation.usr, Installation.deb,
                                                      Installation.debs)

    def installations(self):
        return {"cmake --install": self.prefix, "dpkg -x": self.usr}

    def run_installed(self, prefix, *args):
        completed = run([os.path.join(prefix, BINARY), *args], env=self.environment(), cwd=self.scratch,
                        stdin=subprocess.DEVNULL)
        return completed.returncode, completed.stdout, completed.stderr


class InstallLayoutTest(Installed):
    def test_files_land_where_man_and_the_shells_look(self):
        # zsh on Debian reads packaged completions from vendor-completions, local ones from site-functions.
        cases = [
            (self.prefix, "share/zsh/site-functions/_kelvora-sync"),
            (self.usr, "share/zsh/vendor-completions/_kelvora-sync"),
        ]
        for prefix, zsh_completion in cases:
            for relative, mode in [(BINARY, 0o755), (MAN_PAGE, 0o644), (BASH_COMPLETION, 0o644),
                                   (zsh_completion, 0o644), (FISH_COMPLETION, 0o644), (COPYRIGHT, 0o644),
                                   (CHANGELOG, 0o644)]:
                with self.subTest(prefix=prefix, file=relative):
                    path = os.path.join(prefix, relative)
                    self.assertTrue(os.path.isfile(path), path)
                    self.assertEqual(os.stat(path).st_mode & 0o7777, mode)

    def test_package_holds_exactly_the_installed_files(self):
        listing = run(["dpkg-deb", "--contents", self.deb])
        listing.check_returncode()
        files = set()
        for line in listing.stdout.decode().splitlines():
            fields = line.split()
            self.assertEqual(fields[1], "root/root", line)
            if not fields[0].startswith("d"):
                files.add(fields[-1])
        self.assertEqual(files, {
            "./usr/" + BINARY,
            "./usr/" + MAN_PAGE,
            "./usr/" + BASH_COMPLETION,
            "./usr/share/zsh/vendor-completions/_kelvora-sync",
            "./usr/" + FISH_COMPLETION,
            "./usr/" + COPYRIGHT,
            "./usr/" + CHANGELOG,
        })

    def test_package_metadata(self):
        architecture = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
        self.assertEqual(self.debs, [f"kelvora-sync_1.2.0_{architecture}.deb"])

        def field(name):
            shown = run(["dpkg-deb", "--field", self.deb, name])
            shown.check_returncode()
            return shown.stdout.decode().strip()

        self.assertEqual(field("Package"), "kelvora-sync")
        self.assertEqual(field("Version"), "1.2.0")
        self.assertEqual(field("Architecture"), architecture)
        self.assertEqual(field("Section"), "utils")
        self.assertEqual(field("Homepage"), cache_value("KELVORA_SITE_URL"))
        self.assertRegex(field("Maintainer"), r"^\S.* <[^@\s]+@[^@\s]+>$")
        self.assertTrue(field("Description").startswith("pair this computer with a Kelvora depot"))
        # Found by dpkg-shlibdeps from the binary's own needs, each with a minimum version; libcurl4, loaded at
        # run time, is named by the build.
        depends = {entry.split(" ", 1)[0]: entry for entry in field("Depends").split(", ")}
        for library in ("libc6", "libcurl4", "libstdc++6"):
            self.assertRegex(depends.get(library, ""), rf"^{re.escape(library)} \(>= [^)]+\)$")

    @unittest.skipIf(shutil.which("lintian") is None, "lintian is not installed")
    def test_lintian_finds_no_error_or_warning(self):
        checked = run(["lintian", "--fail-on", "error,warning", "--no-tag-display-limit", self.deb], timeout=250)
        tags = [line for line in checked.stdout.decode().splitlines() if re.match(r"^[EW]: ", line)]
        self.assertEqual((checked.returncode, tags), (0, []), checked.stdout.decode() + checked.stderr.decode())

    def test_changelog_and_copyright(self):
        with gzip.open(os.path.join(self.usr, CHANGELOG), "rb") as changelog:
            text = changelog.read()
        parsed = run(["dpkg-parsechangelog", "-l-", "-S", "Version"], input=text)
        self.assertEqual((parsed.returncode, parsed.stdout), (0, b"1.2.0\n"), parsed.stderr)
        with open(os.path.join(self.usr, COPYRIGHT), encoding="utf-8") as copyright_file:
            paragraphs = copyright_file.read().split("\n\n")
        self.assertRegex(paragraphs[0], r"^Format: https://www\.debian\.org/doc/packaging-manuals/copyright-format/1\.0/")
        self.assertIn("Files: *\nCopyright: 2026 the kelvora-sync authors\nLicense: Expat", paragraphs[1])
        # The licence text is the root LICENSE's, as a DEP-5 paragraph: indented, blank lines as " .".
        with open(os.path.join(SOURCE_DIR, "LICENSE"), encoding="utf-8") as licence:
            body = licence.read().split("\n\n", 2)[2].strip("\n")
        self.assertEqual(paragraphs[2].rstrip("\n"), "License: Expat\n" + "\n".join(
            " " + line if line else " ." for line in body.split("\n")))

    def test_packaged_binary_is_stripped(self):
        described = run(["file", "-b", os.path.join(self.usr, BINARY)]).stdout.decode()
        self.assertIn("ELF", described)
        self.assertIn(", stripped", described)


class InstalledProgramTest(Installed):
    def test_version(self):
        for how, prefix in self.installations().items():
            with self.subTest(how):
                self.assertEqual(self.run_installed(prefix, "--version"),
                                 (0, b"kelvora-sync 1.2.0 (build 2026-12-02)\n", b""))

    def test_sync_dry_run_of_a_small_tree(self):
        tree = os.path.join(self.scratch, "tree")
        os.makedirs(os.path.join(tree, "sub"))
        with open(os.path.join(tree, "a.txt"), "wb") as small:
            small.write(b"hello")
        with open(os.path.join(tree, "sub", "b.bin"), "wb") as large:
            large.write(b"\0" * 2048)
        expected = (
            f"Scanning folder: {tree}\n"
            "Files: 2\n"
            "Total size: 2.0 KB\n"
            "\n"
            "Largest files:\n"
            "   1.     2.0 KB  sub/b.bin\n"
            "   2.        5 B  a.txt\n"
            "\n"
            "Dry run: no changes uploaded.\n"
            "Pair the tool first: kelvora-sync pair\n"
        ).encode()
        for how, prefix in self.installations().items():
            with self.subTest(how):
                self.assertEqual(self.run_installed(prefix, "sync", "--dry-run", tree), (0, expected, b""))


class ManualPageTest(Installed):
    def page_source(self, prefix):
        with gzip.open(os.path.join(prefix, MAN_PAGE), "rb") as page:
            return page.read()

    def test_page_formats_without_warnings(self):
        for how, prefix in self.installations().items():
            with self.subTest(how):
                checked = run(["groff", "-ww", "-z", "-man"], input=self.page_source(prefix))
                self.assertEqual((checked.returncode, checked.stderr), (0, b""))
                shown = run(["man", "--warnings", "-l", "-P", "cat", os.path.join(prefix, MAN_PAGE)],
                            env=self.environment(MANWIDTH="80"))
                self.assertEqual((shown.returncode, shown.stderr), (0, b""))
                self.assertIn(b"KELVORA-SYNC(1)", shown.stdout)

    def test_page_is_clean_for_mandoc_and_fits_80_columns(self):
        for how, prefix in self.installations().items():
            with self.subTest(how):
                checked = run(["mandoc", "-Tlint", "-W", "style"], input=self.page_source(prefix))
                self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, b""))
        shown = run(["man", "-l", "-P", "cat", os.path.join(self.usr, MAN_PAGE)], env=self.environment(MANWIDTH="80"))
        wide = [line for line in shown.stdout.decode().splitlines() if len(line) > 80]
        self.assertEqual(wide, [])

    def test_one_spelling_of_synchronization_so_apropos_finds_the_page(self):
        help_text = self.run_installed(self.usr, "--help")[1].decode()
        self.assertIn("synchronization", help_text)
        self.assertNotIn("synchronisation", help_text)
        # What mandb indexes for apropos and whatis.
        indexed = run(["lexgrog", os.path.join(self.usr, MAN_PAGE)])
        self.assertEqual(indexed.returncode, 0, indexed.stderr)
        self.assertRegex(indexed.stdout.decode(), r'"kelvora-sync - pair this computer .* folder synchronization"')
        with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as readme:
            texts = {"manual": self.page_source(self.usr).decode(), "README.md": readme.read()}
        for name, text in texts.items():
            with self.subTest(name):
                self.assertIn("synchronization", text)
                self.assertNotRegex(text, "(?i)synchronis")

    def test_page_covers_every_command_and_option_of_the_help_text(self):
        help_text = self.run_installed(self.usr, "--help")[1].decode()
        section, entries = "", []
        for line in help_text.splitlines():
            if line.endswith(":") and not line.startswith(" "):
                section = line
            elif section in ("Commands:", "Options:") and line.startswith("  "):
                # Upper-case words are placeholders such as DIR.
                entries += [word for word in re.findall(r"[\w-]+", line[2:24]) if not word.isupper()]
        self.assertIn("--dry-run", entries)
        self.assertIn("--version", entries)
        shown = run(["man", "-l", "-P", "cat", os.path.join(self.usr, MAN_PAGE)],
                    env=self.environment(MANWIDTH="200")).stdout.decode()
        for entry in entries:
            self.assertRegex(shown, rf"(?<![\w-]){re.escape(entry)}(?![\w-])", entry)
        version = self.run_installed(self.usr, "--version")[1].decode().split()[1]
        title = [line for line in self.page_source(self.usr).decode().splitlines() if line.startswith(".TH ")]
        self.assertEqual(len(title), 1)
        self.assertIn(f'"kelvora\\-sync {version}"', title[0])


COMPLETION_CASES = [
    ([""], ["help", "logout", "pair", "status", "sync", "version"]),
    (["s"], ["status", "sync"]),
    (["-"], ["--help", "--version", "-h", "-v"]),
    (["--v"], ["--version"]),
    (["sync", ""], ["Media", "Music", "My Docs"]),
    (["sync", "M"], ["Media", "Music", "My Docs"]),
    (["sync", "My"], ["My Docs"]),
    (["sync", "Media/"], ["Media/Films"]),
    (["sync", "Mix"], []),
    (["sync", "-"], ["--dry-run", "--json"]),
    (["sync", "--j"], ["--json"]),
    (["sync", "--dry-run", "Mu"], ["Music"]),
    (["sync", "--json", "--dry-run", "Mu"], ["Music"]),
    (["sync", "Media", ""], ["--dry-run", "--json"]),
    (["sync", "", "Mu"], ["Music"]),
    (["pair", ""], []),
    (["status", ""], ["--json"]),
    (["status", "--json", ""], ["--json"]),
    (["logout", ""], []),
    (["pair", "-"], []),
    (["version", ""], []),
]


class CompletionTest(Installed):
    """A folder to complete in: three directories, one nested, and a file that sync must not offer."""

    def folders(self):
        base = os.path.join(self.scratch, "cwd")
        if not os.path.isdir(base):
            for name in ("Media", "Music", "My Docs", "Media/Films"):
                os.makedirs(os.path.join(base, name))
            open(os.path.join(base, "Mixtape.txt"), "w").close()
        return base

    def check_cases(self, offered):
        for (words, expected), found in zip(COMPLETION_CASES, offered(COMPLETION_CASES), strict=True):
            with self.subTest(words):
                self.assertEqual(found, expected)


class BashCompletionTest(CompletionTest):
    def complete(self, words):
        """What the installed completion offers with the cursor at the end of the last word."""
        script = (
            'source "$1"; shift\n'
            'function=$(complete -p kelvora-sync | sed -n "s/.* -F \\([^ ]*\\) .*/\\1/p")\n'
            'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}\n'
            '"$function" kelvora-sync "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"\n'
            'printf "%s\\n" "${COMPREPLY[@]}"\n'
        )
        completion = os.path.join(self.usr, BASH_COMPLETION)
        completed = run(["bash", "--norc", "--noprofile", "-c", script, "bash", completion, "kelvora-sync", *words],
                        cwd=self.folders(), env=self.environment())
        self.assertEqual(completed.stderr, b"")
        return sorted(line for line in completed.stdout.decode().split("\n") if line)

    def test_script_parses(self):
        for prefix in self.installations().values():
            checked = run(["bash", "-n", os.path.join(prefix, BASH_COMPLETION)])
            self.assertEqual((checked.returncode, checked.stderr), (0, b""))

    def test_completions(self):
        self.check_cases(lambda cases: [self.complete(words) for words, _ in cases])


@unittest.skipIf(shutil.which("zsh") is None, "zsh is not installed")
class ZshCompletionTest(CompletionTest):
    def complete_all(self, cases):
        """Types every case's line into one interactive zsh and collects what Tab offers."""
        lines = [" ".join(["kelvora-sync", *words]) for words, _ in cases]
        completion_dir = os.path.join(self.usr, "share/zsh/vendor-completions")
        completed = run(["zsh", "-f", os.path.join(HERE, "zsh_complete.zsh"), completion_dir, *lines],
                        cwd=self.folders(), env=self.environment(TERM="dumb"))
        self.assertEqual(completed.returncode, 0, completed.stderr)
        reports = re.split(rb"CASE:\d+\r?\n", completed.stdout)[1:]
        offered = []
        for (words, _), report in zip(cases, reports, strict=True):
            # zsh hands the part after the last slash to compadd and keeps the typed folder as a prefix.
            typed_folder = words[-1].rpartition("/")[0] + "/" if "/" in words[-1] else ""
            found = {typed_folder + match.decode().replace("\\ ", " ")
                     for match in re.findall(rb"MATCH:([^\r\n]*)", report)}
            offered.append(sorted(found))
        return offered

    def test_script_parses(self):
        for path in (os.path.join(self.usr, "share/zsh/vendor-completions/_kelvora-sync"),
                     os.path.join(self.prefix, "share/zsh/site-functions/_kelvora-sync")):
            checked = run(["zsh", "-n", path])
            self.assertEqual((checked.returncode, checked.stderr), (0, b""))

    def test_completions(self):
        self.check_cases(self.complete_all)

    def test_descriptions_are_the_help_texts(self):
        expected = help_entries(self.run_installed(self.usr, "--help")[1].decode())
        expected["help"] = expected["--help"]
        del expected["--dry-run"]
        with open(os.path.join(self.usr, "share/zsh/vendor-completions/_kelvora-sync"), encoding="utf-8") as script:
            text = script.read()
        # The commands' table, 'word:description', and the options, {-h,--help}'[description]'.
        shown = dict(re.findall(r"^\s*'([\w-]+):([^']*)'$", text, re.MULTILINE))
        for names, description in re.findall(r"\{([\w,-]+)\}'\[([^]]*)\]'", text):
            shown.update((name, description) for name in names.split(","))
        self.assertEqual(shown, expected)


@unittest.skipIf(shutil.which("fish") is None, "fish is not installed")
class FishCompletionTest(CompletionTest):
    def complete(self, words):
        """What fish offers for the line, as `complete -C` lists it with the cursor at the end."""
        line = " ".join(["kelvora-sync", *words])
        script = 'source $argv[1]; complete -C $argv[2]'
        completed = run(["fish", "--no-config", "-c", script, os.path.join(self.usr, FISH_COMPLETION), line],
                        cwd=self.folders(), env=self.environment())
        self.assertEqual((completed.returncode, completed.stderr), (0, b""))
        # Each line is the completion and a tab-separated description; fish marks folders with a slash.
        return sorted(line.split("\t", 1)[0].removesuffix("/") for line in completed.stdout.decode().splitlines())

    def test_script_parses(self):
        for prefix in self.installations().values():
            checked = run(["fish", "--no-config", "--no-execute", os.path.join(prefix, FISH_COMPLETION)])
            self.assertEqual((checked.returncode, checked.stderr), (0, b""))

    def test_completions(self):
        self.check_cases(lambda cases: [self.complete(words) for words, _ in cases])

    def test_descriptions_are_the_help_texts(self):
        expected = help_entries(self.run_installed(self.usr, "--help")[1].decode())
        expected["help"] = expected["--help"]
        del expected["--dry-run"]
        script = 'source $argv[1]; complete -C "kelvora-sync "; complete -C "kelvora-sync -"'
        completed = run(["fish", "--no-config", "-c", script, os.path.join(self.usr, FISH_COMPLETION)],
                        cwd=self.folders(), env=self.environment())
        shown = dict(line.split("\t", 1) for line in completed.stdout.decode().splitlines())
        self.assertEqual(shown, expected)

    def test_fish_finds_the_installed_file_by_itself(self):
        # Not sourced: fish loads it from the vendor folder of a data directory once the program is on PATH.
        for prefix in self.installations().values():
            with self.subTest(prefix):
                path = os.path.join(prefix, "bin") + os.pathsep + os.environ.get("PATH", os.defpath)
                completed = run(["fish", "-c", "complete -C 'kelvora-sync sy'"], cwd=self.folders(),
                                env=self.environment(XDG_DATA_DIRS=os.path.join(prefix, "share"), PATH=path))
                self.assertEqual(completed.stdout.decode().split("\t")[0], "sync")


def help_entries(help_text):
    """The command words and options of the help text, each with its description."""
    entries, section = {}, ""
    for line in help_text.splitlines():
        if line.endswith(":") and not line.startswith(" "):
            section = line
        elif section in ("Commands:", "Options:") and line.startswith("  "):
            names, description = line[2:24], line[24:]
            for name in re.findall(r"[\w-]+", names):
                if not name.isupper():
                    entries[name] = description
    return entries


class PowerShellCompletionTest(unittest.TestCase):
    """Debian's archive has no PowerShell, so the script is not run here: it is checked to lex cleanly and to
    offer exactly the program's words with the help text's descriptions, as the other shells' scripts do."""
    SCRIPT = os.path.join(SOURCE_DIR, "completions", "kelvora-sync.ps1")

    def setUp(self):
        with open(self.SCRIPT, encoding="utf-8") as script:
            self.text = script.read()

    def test_script_lexes_with_balanced_brackets(self):
        try:
            import pygments  # noqa: F401
        except ImportError:
            # Debian's python3-pygments, when the tests run under another Python 3 of the machine.
            sys.path.append("/usr/lib/python3/dist-packages")
        try:
            from pygments.lexers import PowerShellLexer
            from pygments.token import Comment, Error, String
        except ImportError:
            self.skipTest("python3-pygments is not installed")
        tokens = list(PowerShellLexer().get_tokens(self.text))
        self.assertEqual([value for kind, value in tokens if kind in Error], [])
        # A string left open runs to the end of the file, so the last token must not be inside one.
        self.assertNotIn(tokens[-1][0], String)
        pairs, stack = {")": "(", "]": "[", "}": "{"}, []
        for kind, value in tokens:
            if kind in String or kind in Comment:
                continue
            for character in value:
                if character in "([{":
                    stack.append(character)
                elif character in pairs:
                    self.assertEqual(stack.pop() if stack else None, pairs[character], value)
        self.assertEqual(stack, [])

    def pattern(self, name):
        """The regular expression that the script keeps in `$name`, a single-quoted string."""
        [text] = re.findall(r"^\s*\$%s = '((?:[^']|'')*)'$" % name, self.text, re.MULTILINE)
        return re.compile(text.replace("''", "'"))

    def test_folder_names_are_quoted_as_powershell_reads_them(self):
        # The script's own patterns, run by Python's regular expressions, which read these as .NET does.
        single, double = self.pattern("singleQuote"), self.pattern("doubleQuote")
        needs_quotes, bare_drive = self.pattern("needsQuotes"), self.pattern("bareDrive")
        quoted = {"plain": None, "\u00c9t\u00e9-2024": None, "My Music": "'My Music'", "a'b": "'a''b'",
                  "Bob\u2019s": "'Bob\u2019\u2019s'", "\u2018x\u201ay\u201b": "'\u2018\u2018x\u201a\u201ay\u201b\u201b'",
                  "\u201cx\u201d\u201e": "'\u201cx\u201d\u201e'", 'say"': "'say\"'", "a$b": "'a$b'", "a`b": "'a`b'"}
        for name, expected in quoted.items():
            with self.subTest(name=name):
                shown = "'" + single.sub(lambda quote: quote.group(0) * 2, name) + "'"
                self.assertEqual(shown if needs_quotes.search(name) else None, expected)
        for word in ("'", "\u2018", "\u2019", "\u201a", "\u201b"):
            self.assertTrue(single.match(word) and not double.match(word), word)
        for word in ('"', "\u201c", "\u201d", "\u201e"):
            self.assertTrue(double.match(word) and not single.match(word), word)
        self.assertEqual([word for word in ("C:", "z:", "C:\\", "CD:", "1:", ":") if bare_drive.search(word)],
                         ["C:", "z:"])

    def test_registered_for_the_program_with_and_without_its_extension(self):
        self.assertRegex(self.text, r"Register-ArgumentCompleter -Native -CommandName 'kelvora-sync', "
                                    r"'kelvora-sync\.exe' -ScriptBlock \{")

    def test_words_and_descriptions_are_the_help_texts(self):
        if not harness.PROGRAM:
            self.skipTest("KELVORA_SYNC is not set")
        help_text = subprocess.run([harness.PROGRAM, "--help"], stdout=subprocess.PIPE, check=True).stdout.decode()
        expected = help_entries(help_text)
        # "help" is a command word that the help text names only as an option.
        expected["help"] = expected["--help"]
        # --dry-run belongs to sync, offered from a table of its own, as --json, which status takes too.
        del expected["--dry-run"]
        tables = dict(re.findall(r"^\s*'([\w-]+)'\s*= '([^']*)'$", self.text, re.MULTILINE))
        self.assertEqual(tables, expected)
        options = re.findall(r"^\s*\$(\w+)Options = \[ordered\]@\{ (.*) \}$", self.text, re.MULTILINE)
        self.assertEqual({command: re.findall(r"'(--[\w-]+)' = ", table) for command, table in options},
                         {"status": ["--json"], "sync": ["--dry-run", "--json"]})


if __name__ == "__main__":
    harness.main()
