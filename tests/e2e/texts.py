"""The program's own texts that the end-to-end tests expect, each spelled once, as the program writes them to a
pipe; row() gives the form a terminal pane shows."""
import os

import harness

PROMPT = b"Paste your depot API key: "
PAIRED = b"Paired. Run 'kelvora-sync sync --dry-run <folder>' to preview a sync.\n"
REACHABLE = b"API reachable. Run 'kelvora-sync sync --dry-run <folder>' to preview a sync.\n"
EMPTY_KEY = b"Error: API key cannot be empty\n"
END_OF_INPUT = b"Error: read API key: end of input\n"
UNPAIRED = b"Unpaired.\n"
NOT_PAIRED = b"Not paired with a depot. Run: kelvora-sync pair\nCreate a depot or API key at https://kelvora.example\n"
PAIR_FIRST = b"Pair the tool first: kelvora-sync pair\n"
DRY_RUN = b"Dry run: no changes uploaded.\n"
# What status and sync say when neither address of the service answers.
STATUS_UNREACHABLE = b"API: unreachable, will retry in background\n"
SYNC_UNREACHABLE = b"API endpoint unreachable, will retry on next run\n"


def row(text):
    """`text`, one line, as a terminal pane shows it: no line end, no trailing blanks."""
    return text.decode().rstrip()


def largest_line(place, size, path):
    """The report's line for the file in `place` among the largest; `size` as shown, `path` relative."""
    return b"  %2d. %10s  %s" % (place, os.fsencode(size), os.fsencode(path))


def numbered_tree_largest(files, folders):
    """The largest_line() lines for a tree of harness.make_numbered_tree(), whose files are all under 10 KB."""
    lines = []
    for place in range(1, 11):
        index = files - place
        path = harness.native_relative("d%02d/f%04d" % (index % folders, index))
        lines.append(largest_line(place, "%.1f KB" % (index / 1024), path))
    return lines


def report_lines(folder, files, total, largest):
    """A dry run's report, line by line without line ends, up to its dry-run line. `folder` as a str is the path
    the test made, shown in the program's native form; as bytes it is shown as given. `largest`: the
    largest_line() lines."""
    shown = folder if isinstance(folder, bytes) else harness.native_bytes(folder)
    return ([b"Scanning folder: " + shown, b"Files: %d" % files, b"Total size: " + os.fsencode(total), b"",
             b"Largest files:"] + (list(largest) or [b"  none"]) + [b"", DRY_RUN.rstrip(b"\n")])


def report(folder, files, total, largest):
    """report_lines() as the program writes them to a pipe."""
    return b"".join(line + b"\n" for line in report_lines(folder, files, total, largest))
