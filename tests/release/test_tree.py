"""The tree as others get it: no tracked text file holds the absolute path of this checkout
(nor of the repository's main checkout, where worktrees hang off one), so that the tree
reads the same from a clone anywhere (the test finds those paths itself); and one version,
the project's (CMakeLists.txt), in LINEA.COM's banner, linea --version and the manual page,
written nowhere else in the program's sources.

    python3 test_tree.py BUILD_DIR LINEA LINEA.COM VERSION
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from runner import check, check_problems, main  # noqa: E402

BUILD = LINEA = COM = None  # bound by main() from the command line
VERSION = []
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def git(*args):
    r = subprocess.run(["git", "-C", ROOT, *args], capture_output=True)
    return r.stdout if r.returncode == 0 else None


def tracked_files():
    """The files git tracks here, or every file of the tree when it is no git checkout (an
    unpacked source archive)."""
    listed = git("ls-files", "-z")
    if listed is not None:
        return [name.decode() for name in listed.split(b"\0") if name]
    found = []
    for top, dirs, files in os.walk(ROOT):
        dirs[:] = [d for d in dirs if d not in (".git", "build")]
        found += [os.path.relpath(os.path.join(top, name), ROOT) for name in files]
    return found


def own_paths():
    """This checkout's absolute path, as named and with its links resolved, and the main
    checkout's where this one is a worktree of it."""
    paths = {ROOT, os.path.realpath(ROOT)}
    common = git("rev-parse", "--path-format=absolute", "--git-common-dir")
    if common:
        common = common.decode().strip()
        if os.path.basename(common) == ".git":
            paths.add(os.path.dirname(common))
    # A path is matched with the separator after it, so that /a/linea does not catch
    # /a/linea-other, nor the root folder everything.
    return sorted(p.rstrip("/") + "/" for p in paths if p.rstrip("/"))


def test_no_tracked_text_file_holds_this_checkouts_absolute_path():
    paths = own_paths()
    files = tracked_files()
    check(files, f"no files found under {ROOT}")
    problems = []
    for name in files:
        path = os.path.join(ROOT, name)
        if not os.path.isfile(path) or os.path.islink(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        if b"\0" in data:  # a binary file: a floppy image, a picture
            continue
        for number, line in enumerate(data.split(b"\n"), 1):
            for own in paths:
                if own.encode() in line:
                    problems.append(f"{name}:{number}: {own} in "
                                    f"{line.decode(errors='replace').strip()[:100]!r}")
    check_problems(problems, f"(paths looked for: {', '.join(paths)}; "
                             "write paths relative to the top of the tree)")
    return f"{len(files)} files, {len(paths)} paths"


def test_one_version_the_projects():
    check(len(VERSION) == 1 and re.fullmatch(r"\d+\.\d+", VERSION[0]),
          f"the project's version as MAJOR.MINOR: {VERSION}")
    version = VERSION[0]
    # The banner is the program's own text, in app/, its version given by the build
    # (LINEA_VERSION): the source writes none of its own, and LINEA.COM carries the project's.
    with open(os.path.join(ROOT, "app", "main.cpp")) as f:
        banners = re.findall(r"Terminale seriale v([0-9.]+)", f.read())
    with open(COM, "rb") as f:
        built = re.findall(rb"Terminale seriale v([0-9.]+)", f.read())
    r = subprocess.run([LINEA, "--version"], capture_output=True, timeout=10)
    with open(os.path.join(BUILD, "linea.1")) as f:
        title = f.readline()
    check_problems([problem for ok, problem in [
        (banners == [], f"app/main.cpp's banner writes its own version: {banners}"),
        (built == [version.encode()], f"LINEA.COM's banner says {built}"),
        (r.stdout.startswith(f"linea {version} (".encode()) and
         f"LINEA.COM {version} ".encode() in r.stdout, f"linea --version: {r.stdout!r}"),
        (f'"linea {version}"' in title, f"the manual page's title: {title.strip()!r}"),
    ] if not ok])
    return version


if __name__ == "__main__":
    main(["BUILD", "LINEA", "COM", "*VERSION"])
