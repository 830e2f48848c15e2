""".ci/setup as a new user meets it: on a Debian machine that has only cmake and g++ (what
`apt-get install cmake g++` brings, recommended packages too, on top of Debian's required
ones) the plain `.ci/setup` of the README's first command installs nothing, and on this
machine, which runs the tests, `.ci/setup --tests` finds nothing missing (so every package
it names is one Debian has, and one the tests got). The machine with only cmake and g++ is
this machine's own package database cut down to those packages and what they depend on,
which a stand-in dpkg-query answers from; .ci/setup runs with --dry-run.

    python3 test_setup.py BUILD_DIR LINEA LINEA.COM VERSION
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from runner import check, check_problems, main  # noqa: E402

BUILD = LINEA = COM = None  # bound by main() from the command line
VERSION = []
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SETUP = os.path.join(ROOT, ".ci", "setup")
FIELDS = ["Package", "Provides", "Pre-Depends", "Depends", "Recommends", "Essential",
          "Priority", "db:Status-Status"]

# Answers `dpkg-query -W -f=FORMAT PACKAGE` with "installed" (the package's status) for the
# packages named one a line in $INSTALLED_LIST, and fails as dpkg-query does for any other.
STAND_IN = """#!/usr/bin/env python3
import os, sys
package = sys.argv[-1]
with open(os.environ["INSTALLED_LIST"]) as f:
    installed = f.read().split()
if package not in installed:
    sys.exit(f"dpkg-query: no packages found matching {package}")
print("installed", end="")
"""
# In place of apt-get: a dry run that tried to install would fail here, not install.
NO_APT = """#!/bin/sh
echo "apt-get was run: $*" >&2
exit 1
"""


def installed_packages():
    """{name: fields} of every package installed on this machine."""
    r = subprocess.run(["dpkg-query", "-W", "-f=" + "\t".join(f"${{{f}}}" for f in FIELDS) +
                        "\n"], capture_output=True, text=True, check=True)
    packages = {}
    for line in r.stdout.splitlines():
        row = dict(zip(FIELDS, line.split("\t")))
        # (man-db's triggers are pending while another test installs a package)
        if row["db:Status-Status"] in ("installed", "triggers-pending", "triggers-awaited"):
            packages[row["Package"]] = row
    return packages


def names(relation):
    """A relation field as its groups of alternatives, each a list of package names."""
    return [[re.split(r"[\s:(]", alt.strip(), 1)[0] for alt in group.split("|")]
            for group in relation.split(",") if group.strip()]


def brought_by(packages, wanted):
    """Debian's required and essential packages, wanted, and all they depend on and
    recommend, each group of alternatives met by its first alternative installed here."""
    provided = {}
    for name, row in packages.items():
        provided.setdefault(name, name)
        for group in names(row["Provides"]):
            provided.setdefault(group[0], name)
    todo = [n for n, row in packages.items()
            if row["Essential"] == "yes" or row["Priority"] == "required"] + list(wanted)
    seen = set()
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        row = packages[name]
        for field in ("Pre-Depends", "Depends", "Recommends"):
            for group in names(row[field]):
                there = [provided[alt] for alt in group if alt in provided]
                if there:
                    todo.append(there[0])
    return seen


def setup(*args, installed=None):
    """.ci/setup --dry-run ARGS: its words, with dpkg-query answering from installed (a set of
    names) where given, else this machine's own."""
    env = dict(os.environ)
    with tempfile.TemporaryDirectory(prefix="linea-setup-") as folder:
        stand_ins = {"apt-get": NO_APT}
        if installed is not None:
            stand_ins["dpkg-query"] = STAND_IN
        for name, text in stand_ins.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(folder, name), 0o755)
        env["PATH"] = folder + os.pathsep + env["PATH"]
        if installed is not None:
            with open(os.path.join(folder, "installed"), "w") as f:
                f.write("\n".join(sorted(installed)))
            env["INSTALLED_LIST"] = os.path.join(folder, "installed")
        r = subprocess.run(["bash", SETUP, "--dry-run", *args], capture_output=True, text=True,
                           env=env, timeout=60)
    check(r.returncode == 0, f".ci/setup --dry-run {' '.join(args)}: status {r.returncode}: "
                             f"{r.stderr}")
    return r.stdout.strip()


def test_plain_setup_installs_nothing_where_cmake_and_g_plus_plus_are():
    packages = installed_packages()
    if not {"cmake", "g++"} <= set(packages):
        return "not tried: cmake or g++ is not a package of this machine"
    machine = brought_by(packages, ["cmake", "g++"])
    nothing = setup(installed=set())
    said = setup(installed=machine)
    # The stand-in must be what .ci/setup asks: on an empty machine it would install cmake.
    check_problems([p for ok, p in [
        (re.search(r"^would install: .*\bcmake\b", nothing),
         f"on a machine with nothing installed it says {nothing!r}"),
        (said == "nothing to install",
         f"on a machine with only cmake and g++ ({len(machine)} packages) it says {said!r}"),
    ] if not ok])
    return f"{len(machine)} packages"


def test_setup_for_the_tests_finds_every_package_installed_here():
    said = setup("--tests")
    check(said == "nothing to install", f".ci/setup --tests --dry-run on this machine: {said!r}")


def test_readme_and_ci_ask_for_the_sets_they_need():
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    with open(os.path.join(ROOT, ".ci", "run"), encoding="utf-8") as f:
        ci = f.read()
    commands = re.findall(r"^\.ci/setup\b[^&]*&&.*-DBUILD_TESTING=(ON|OFF)", readme, re.M)
    first = re.findall(r"^(\.ci/setup[^&]*)&&.*-DBUILD_TESTING=OFF", readme, re.M)
    second = re.findall(r"^(\.ci/setup[^&]*)&&.*-DBUILD_TESTING=ON", readme, re.M)
    check_problems([p for ok, p in [
        (commands == ["OFF", "ON"], f"the README's two commands: {commands}"),
        ([c.strip() for c in first] == [".ci/setup"], f"the first sets up with {first}"),
        ([c.strip() for c in second] == [".ci/setup --tests"], f"the second with {second}"),
        (re.search(r"^bash \.ci/setup --tests$", ci, re.M), ".ci/run sets up with --tests"),
    ] if not ok])


if __name__ == "__main__":
    main(["BUILD", "LINEA", "COM", "*VERSION"])
