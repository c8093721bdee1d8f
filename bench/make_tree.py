#!/usr/bin/env python3
"""Builds a deterministic folder tree to benchmark and check the folder scan on.

usage: bench/make_tree.py [--shape tree|flat|chain|comb] [--fanout F] [--depth D] [--seed S] TARGET FILES

  tree   FILES regular files spread at random over a full F-ary tree of folders D levels deep;
  flat   all FILES in TARGET itself;
  chain  one folder inside the other, D levels deep, the FILES spread at random along it;
  comb   a chain D levels deep whose every level also holds F side folders, the FILES spread at
         random over all of them: a walk that goes down the chain first leaves every level's side
         folders waiting behind it.

The same arguments give the same tree. Files are created empty and extended, so they are sparse:
the tree costs inodes and folder blocks only. Names mix upper and lower case, blanks, hidden dot
names, UTF-8 and bytes that are not UTF-8, never a newline or a tab. Sizes: about 5% empty, 60% up
to 64 KiB, 30% up to 16 MiB and 5% up to 4 GiB, a quarter of them rounded to 4 KiB so that sizes
repeat. At the top sit four files of one equal largest size whose names differ in case and in
non-ASCII bytes, links to a file, to a folder, to ".." and to nothing, a FIFO and a Unix socket.

Prints "files=N bytes=B dirs=D" and then the ten largest regular files as "SIZE<TAB>PATH", in the
order the scan must list them (size descending, then path in ascending byte order).
"""
import argparse
import os
import random
import socket
import sys

FOLDER_WORDS = [b"Music", b"music", b"Photos", b"photos", b"src", b"Src", b"x", b"\xc3\xa9t\xc3\xa9",
                b"Mes Documents", b"\xe5\x86\x99\xe7\x9c\x9f", b".config", b"caf\xe9", b"Q", b"q"]
FILE_WORDS = [b"DSC", b"dsc", b"Scan ", b"scan", b"report", b"Report", b"na\xc3\xafve", b"\xc3\x96l",
              b"\xe6\x97\xa5\xe8\xa8\x98", b"log", b"Log", b".secret", b"\xff\xfe", b"z", b"Y"]
SUFFIXES = [b".png", b".PNG", b".md", b".dat", b"", b".tar.xz", b".mkv", b".h"]
LARGEST = 6 << 30
LARGEST_NAMES = [b"Big-\xc3\xb6.iso", b"big-o.iso", b"Big-o.iso", b"Big-O.iso"]
CHAIN_NAME = b"n"


def file_size(chance):
    band = chance.random()
    if band < 0.05:
        return 0
    top = 64 << 10 if band < 0.65 else (16 << 20 if band < 0.95 else 4 << 30)
    size = int(2 ** (chance.random() * (top.bit_length() - 1)))
    if chance.random() < 0.25:
        size = max(4096, size - size % 4096)
    return size


def make_file(folder_fd, name, size):
    fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644, dir_fd=folder_fd)
    try:
        if size:
            os.ftruncate(fd, size)
    finally:
        os.close(fd)


class Largest:
    """The ten largest files by (size descending, path ascending); a path is made only when its size may rank."""

    def __init__(self):
        self.kept = []
        self.floor = -1

    def offer(self, size, path_of):
        if size < self.floor:
            return
        self.kept.append((-size, path_of()))
        if len(self.kept) >= 64:
            self.trim()

    def trim(self):
        self.kept.sort()
        del self.kept[10:]
        if len(self.kept) == 10:
            self.floor = -self.kept[-1][0]

    def listed(self):
        self.trim()
        return [(-size, path) for size, path in self.kept]


def folder_names(chance, count):
    names = []
    for index in range(count):
        names.append(b"%s %d" % (chance.choice(FOLDER_WORDS), index) if chance.random() < 0.3
                     else chance.choice(FOLDER_WORDS) + b"%d" % index)
    return names


def file_name(chance, index):
    return chance.choice(FILE_WORDS) + b"%d" % index + chance.choice(SUFFIXES)


def build(target, shape, files, fanout, depth, seed):
    chance = random.Random(seed)
    os.makedirs(target, exist_ok=True)
    if os.listdir(target):
        sys.exit("make_tree: %s is not empty" % target)
    root_fd = os.open(target, os.O_RDONLY | os.O_DIRECTORY)
    largest = Largest()
    total = 0
    # Folders as (name, parent index); files are dealt to them at random and made folder by folder.
    folders = [(b"", None)]
    if shape == "tree":
        level = [0]
        for _ in range(depth):
            below = []
            for parent in level:
                for name in folder_names(chance, fanout):
                    folders.append((name, parent))
                    below.append(len(folders) - 1)
            level = below
    elif shape == "chain":
        for _ in range(depth):
            folders.append((CHAIN_NAME, len(folders) - 1))
    elif shape == "comb":
        level = 0
        for _ in range(depth):
            for name in folder_names(chance, fanout):
                folders.append((name, level))
            folders.append((CHAIN_NAME, level))
            level = len(folders) - 1

    def path_of(number, name):
        parts = [name]
        while folders[number][1] is not None:
            parts.append(folders[number][0])
            number = folders[number][1]
        return b"/".join(reversed(parts))

    dealt = [[] for _ in folders]
    for index in range(files):
        dealt[0 if shape == "flat" else chance.randrange(len(folders))].append(index)
    # A chain is made one level inside the other, a comb's side folders inside their level; other
    # folders by their path, so few stay open.
    parent_fd = root_fd
    for number, (folder, parent) in enumerate(folders):
        folder_fd = root_fd
        along = shape == "chain" or shape == "comb" and folder == CHAIN_NAME
        if parent is not None:
            relative = folder if shape in ("chain", "comb") else path_of(parent, folder)
            base = parent_fd if shape in ("chain", "comb") else root_fd
            os.mkdir(relative, dir_fd=base)
            folder_fd = os.open(relative, os.O_RDONLY | os.O_DIRECTORY, dir_fd=base)
        for index in dealt[number]:
            name = file_name(chance, index)
            size = file_size(chance)
            make_file(folder_fd, name, size)
            total += size
            largest.offer(size, lambda: path_of(number, name))
        if along:
            if parent_fd != root_fd:
                os.close(parent_fd)
            parent_fd = folder_fd
        elif folder_fd != root_fd:
            os.close(folder_fd)
    if parent_fd != root_fd:
        os.close(parent_fd)
    for name in LARGEST_NAMES:
        make_file(root_fd, name, LARGEST)
        total += LARGEST
        largest.offer(LARGEST, lambda: name)
    some_file = LARGEST_NAMES[0]
    some_folder = folders[1][0] if len(folders) > 1 else b"."
    for link, points_to in [(b"link to file", some_file), (b"link to folder", some_folder), (b"up", b".."),
                            (b"nowhere", b"missing\xff")]:
        os.symlink(points_to, link, dir_fd=root_fd)
    os.mkfifo(b"pipe", dir_fd=root_fd)
    try:
        listening = socket.socket(socket.AF_UNIX)
        listening.bind(os.path.join(os.fsencode(target), b"socket"))
        listening.close()
    except OSError:
        pass
    os.close(root_fd)
    return files + len(LARGEST_NAMES), total, len(folders) - 1, largest.listed()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("target")
    parser.add_argument("files", type=int)
    parser.add_argument("--shape", choices=["tree", "flat", "chain", "comb"], default="tree")
    parser.add_argument("--fanout", type=int, default=8)
    parser.add_argument("--depth", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    files, total, folders, listed = build(options.target, options.shape, options.files, options.fanout,
                                          options.depth, options.seed)
    out = sys.stdout.buffer
    out.write(b"files=%d bytes=%d dirs=%d\n" % (files, total, folders))
    for size, path in listed:
        out.write(b"%d\t%s\n" % (size, path))
    return 0


if __name__ == "__main__":
    sys.exit(main())
