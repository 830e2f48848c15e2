"""The release files do not depend on where the tree is: two copies of this tree in
folders of different names and depths, each built as the README's first command builds
(-DBUILD_TESTING=OFF, in its own build/), make the same SHA256SUMS with `--target dist`;
and neither configure nor build gives a CMake warning.

    python3 test_clones.py BUILD_DIR LINEA LINEA.COM VERSION
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from runner import check, check_problems, main  # noqa: E402

BUILD = LINEA = COM = None  # bound by main() from the command line
VERSION = []
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def tree_files():
    """The files a clone has: git's tracked files as they stand here, or, outside a git
    checkout, every file but the build folder's."""
    r = subprocess.run(["git", "-C", ROOT, "ls-files", "-z"], capture_output=True)
    if r.returncode == 0:
        return [n.decode() for n in r.stdout.split(b"\0") if n]
    found = []
    for top, dirs, files in os.walk(ROOT):
        dirs[:] = [d for d in dirs if d not in (".git", "build")]
        found += [os.path.relpath(os.path.join(top, name), ROOT) for name in files]
    return found


def copy_tree(to):
    for name in tree_files():
        source = os.path.join(ROOT, name)
        if os.path.isfile(source):  # a tracked file deleted here is not in the copy
            os.makedirs(os.path.dirname(os.path.join(to, name)), exist_ok=True)
            shutil.copy2(source, os.path.join(to, name), follow_symlinks=False)


def build(tree):
    """The tree configured and built as the README's first command does it, then its
    release files: (SHA256SUMS, everything cmake said)."""
    said = []
    for command in (["cmake", "-S", tree, "-B", os.path.join(tree, "build"),
                     "-DBUILD_TESTING=OFF"],
                    ["cmake", "--build", os.path.join(tree, "build"), "-j2", "--target", "dist"]):
        r = subprocess.run(command, capture_output=True, text=True, timeout=900)
        said.append(r.stdout + r.stderr)
        check(r.returncode == 0, f"{' '.join(command)}: status {r.returncode}\n{said[-1][-3000:]}")
    with open(os.path.join(tree, "build", "dist", "SHA256SUMS")) as f:
        return f.read(), "".join(said)


def test_two_clones_in_other_folders_make_the_same_release_files():
    with tempfile.TemporaryDirectory(prefix="linea-clones-") as folder:
        trees = [os.path.join(folder, "a", "linea"),
                 os.path.join(folder, "somewhere-else", "deeper", "linea-2")]
        for tree in trees:
            copy_tree(tree)
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            (sums_a, said_a), (sums_b, said_b) = pool.map(build, trees)
        warnings = [line for said in (said_a, said_b) for line in said.splitlines()
                    if "CMake Warning" in line or "not used by the project" in line]
        differ = sorted(set(sums_a.splitlines()) ^ set(sums_b.splitlines()))
        check_problems([p for ok, p in [
            (not warnings, f"cmake warned: {warnings}"),
            (sums_a == sums_b, "SHA256SUMS differ:\n    " + "\n    ".join(differ)),
        ] if not ok])
    return f"{len(sums_a.splitlines())} files the same"


if __name__ == "__main__":
    main(["BUILD", "LINEA", "COM", "*VERSION"])
