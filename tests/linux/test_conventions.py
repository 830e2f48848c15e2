"""linea as a Linux command: --help and --version (English, status 0, only as the sole
argument: any other command line is the program's own, byte for byte as on DOS), the manual
page linea(1), and `cmake --install` putting linea, the page, LINEA.COM and the example
scripts in place.

    python3 test_conventions.py LINEA SOURCE_DIR BUILD_DIR CMAKE
"""

import filecmp
import glob
import gzip
import os
import re
import subprocess
import tempfile

from linea_host import BANNER, VERSION, check, main
from runner import EMULATOR

LINEA = SOURCE = BUILD = CMAKE = None
COUNT_ERROR = BANNER + b"\r\nNumero parametri errato !\r\n"


def linea(*args, env=None):
    environment = dict(os.environ, LINEA_WIRING="3F8,4=loopback")
    environment.update(env or {})
    return subprocess.run([LINEA, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          env=environment, timeout=10)


def test_help_and_version_alone_are_linux_conventions():
    for arg, starts in [("--help", b"usage: linea ADDR IRQ BAUD"), ("--version", f"linea {VERSION} (".encode())]:
        r = linea(arg)
        check(r.returncode == 0, f"{arg}: status {r.returncode}")
        check(r.stdout.startswith(starts), f"{arg}: {r.stdout[:80]!r}")
        check(r.stderr == b"", f"{arg}: nothing on standard error: {r.stderr!r}")
        check(BANNER.strip() not in r.stdout, f"{arg}: not the program's banner")


def test_any_other_command_line_is_the_programs_own():
    for args in [["-h"], ["--help", "x"], ["--version", "3F8"], ["-V"], ["help"]]:
        r = linea(*args)
        check(r.returncode == 1, f"{args}: the count error's status, got {r.returncode}")
        check(r.stdout.startswith(COUNT_ERROR) and b"USO :" in r.stdout,
              f"{args}: the program's count error and usage: {r.stdout[:120]!r}")


def test_help_says_what_a_newcomer_needs():
    text = linea("--help").stdout.decode()
    # Every kind of line the wiring takes, as the refusal of an unknown one lists them.
    refused = linea("3F8", "4", "9600", "N", "8", "1", env={"LINEA_WIRING": "3F8,4=bogus"})
    forms = re.search(r"is no line linea knows \((.*)\)", refused.stderr.decode()).group(1)
    for form in forms.split(", "):
        prefix = form.split("HOST")[0].split("PORT")[0].split("PATH")[0]
        if form.startswith("/dev/"):
            prefix = "/dev/"
        check("=" + prefix in text, f"--help shows the line {form}")
    for needed in ["LINEA_WIRING", "LINEA_TRACE", "LINEA_LOG", "END", "Alt+X", "Alt+R", "Alt+D",
                   "Exit status", "@D", "@R", "@P"]:
        check(needed in text, f"--help mentions {needed}")
    check(all(len(line) <= 80 for line in text.splitlines()), "fits a terminal 80 wide")


def test_the_changelog_says_what_linea_brings():
    """The newest CHANGELOG entry, the release's, names every kind of line the wiring takes
    (as the refusal of an unknown one lists them), every setting linea reads and the ways
    out of the Linux conventions."""
    with open(os.path.join(SOURCE, "CHANGELOG")) as f:
        entries = re.split(r"\n(?=linea \S+ \(\d{4}-\d\d-\d\d\))", f.read())
    newest = entries[0]
    refused = linea("3F8", "4", "9600", "N", "8", "1", env={"LINEA_WIRING": "3F8,4=bogus"})
    forms = re.search(r"is no line linea knows \((.*)\)", refused.stderr.decode()).group(1)
    named = [form.split("HOST")[0].split("PORT")[0].split("[")[0] for form in forms.split(", ")
             if not form.startswith("/dev/")]
    missing = [word for word in named + ["LINEA_WIRING", "LINEA_TRACE", "LINEA_LOG", ",once",
                                         "--help", "--version", "linea(1)", "LINEA.COM"]
               if word not in newest]
    check(not missing, f"the newest CHANGELOG entry does not name {missing}")


def test_the_manual_page_renders_cleanly():
    page = os.path.join(BUILD, "linea.1")
    r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", page], capture_output=True)
    check(r.returncode == 0 and r.stderr == b"", f"groff warns: {r.stderr.decode()}")
    with open(page) as f:
        text = f.read()
    check(".TH LINEA 1" in text and "LINEA_WIRING" in text and "EXIT STATUS" in text,
          "a linea(1) page with the environment and the exit status")
    # Dated as the release files are: by the newest CHANGELOG entry.
    with open(os.path.join(SOURCE, "CHANGELOG")) as f:
        release = re.match(r"linea \S+ \((\d{4}-\d\d-\d\d)\)", f.readline()).group(1)
    title = text.split("\n", 1)[0]
    check(title.split()[3] == release, f"the page's date is the release's, {release}: {title}")


def test_install_puts_everything_in_place():
    with tempfile.TemporaryDirectory(prefix="linea-install-") as prefix:
        r = subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], capture_output=True)
        check(r.returncode == 0, f"cmake --install: {r.stderr.decode()}")
        installed = os.path.join(prefix, "bin", "linea")
        check(os.access(installed, os.X_OK), "bin/linea")
        v = subprocess.run([*EMULATOR, installed, "--version"], capture_output=True)
        check(v.returncode == 0 and v.stdout.startswith(f"linea {VERSION} (".encode()), "the installed linea runs")
        # The page, compressed, naming the files where this install put them (the built page
        # names those of the build's own prefix).
        with gzip.open(os.path.join(prefix, "share/man/man1/linea.1.gz")) as page, \
                open(os.path.join(BUILD, "linea.1")) as built:
            installed, built = page.read().decode(), built.read()
        data = re.search(r"^\.I (/\S+)/LINEA\.COM$", built, re.M).group(1)
        here = os.path.join(prefix, "share", "linea")
        check(installed == built.replace(data, here),
              "share/man/man1/linea.1.gz: the page, its paths this install's")
        named = re.findall(rf"{re.escape(here)}/\S+", installed)
        check(f"{here}/LINEA.COM" in named and f"{here}/examples/MODEM.SET" in named,
              f"the page names LINEA.COM and an example script where they are: {named}")
        for path in named:
            check(glob.glob(path), f"the page names {path}, which the install does not hold")
        pairs = [(os.path.join(BUILD, "LINEA.COM"), "share/linea/LINEA.COM"),
                 (os.path.join(BUILD, "docs", "copyright"), "share/doc/linea/copyright")]
        examples = os.path.join(SOURCE, "examples")
        for name in os.listdir(examples):
            pairs.append((os.path.join(examples, name), f"share/linea/examples/{name}"))
        for source, there in pairs:
            path = os.path.join(prefix, there)
            check(os.path.isfile(path) and filecmp.cmp(source, path, shallow=False),
                  f"{there} installed as built")


if __name__ == "__main__":
    main(["LINEA", "SOURCE", "BUILD", "CMAKE"])
