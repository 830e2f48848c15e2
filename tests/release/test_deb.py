"""The Debian package of build/dist as a user meets it: lintian finds no errors (and no
warning but the known ones) and, at every level, no hardening tag (its linea has the
flags of dpkg-buildflags: the stack protector, which lintian does not look for, is read
from its dynamic symbols), its control fields and files are the release's (its
architecture linea's, also for a cross build's arm64 or armhf package, and Depends the
architecture's own packages), and on this machine, when the package is of its own
architecture, `dpkg -i` installs it, /usr/bin/linea runs, `man -w linea` finds its page, and
`dpkg --purge` leaves none of its files behind.

The install runs only as root and only where no linea package nor any of its files is on
the machine already (it would replace them, and the purge remove them); it holds a lock so
that two test runs on one machine take turns. It says so when the file starts, and
LINEA_SKIP_DEB_INSTALL=1 in the environment leaves it out (CI does not set it).

    python3 test_deb.py BUILD_DIR LINEA LINEA.COM VERSION
"""

import fcntl
import fnmatch
import gzip
import io
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from runner import check, check_problems, main  # noqa: E402

BUILD = LINEA = COM = None  # bound by main() from the command line
VERSION = []
# Warnings lintian still gives, and why they stay.
KNOWN_WARNINGS = {
    "initial-upload-closes-no-bugs": "the package is not uploaded to Debian: no ITP bug to close",
}
LOCK = "/tmp/linea-release-dpkg.lock"
SKIP = "LINEA_SKIP_DEB_INSTALL"


def installs():
    """Whether this run installs the package on the machine (root, not told to skip)."""
    return os.geteuid() == 0 and os.environ.get(SKIP) != "1"


def run(*args, timeout=120):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout)


# Debian's architecture of an ELF program: (class, machine, hard float) from its header.
ELF_ARCHS = {(2, 62, False): "amd64", (1, 3, False): "i386", (2, 183, False): "arm64",
             (1, 40, True): "armhf", (1, 40, False): "armel"}
EF_ARM_ABI_FLOAT_HARD = 0x400


def elf_arch(data):
    """The Debian architecture an ELF program (its first bytes) is built for, or None."""
    if len(data) < 52 or data[:4] != b"\x7fELF" or data[5] != 1:
        return None
    elf_class, machine = data[4], struct.unpack_from("<H", data, 18)[0]
    flags = struct.unpack_from("<I", data, 48 if elf_class == 2 else 36)[0]
    return ELF_ARCHS.get((elf_class, machine, machine == 40 and bool(flags & EF_ARM_ABI_FLOAT_HARD)))


def arch():
    """The architecture the build made linea for: its package's (a cross build's too)."""
    with open(LINEA, "rb") as f:
        return elf_arch(f.read(64))


def native():
    """Whether the package is of this machine's own architecture (dpkg installs only that)."""
    return arch() == run("dpkg", "--print-architecture").stdout.strip()


def deb():
    return os.path.join(BUILD, "dist", f"linea_{VERSION[0]}-1_{arch()}.deb")


def contents():
    """The package's paths: (files, folders), absolute."""
    r = run("dpkg-deb", "--contents", deb())
    check(r.returncode == 0, f"dpkg-deb --contents: {r.stderr}")
    files, folders = [], []
    for line in r.stdout.splitlines():
        path = "/" + line.split()[-1].lstrip(".").strip("/")
        (folders if line.startswith("d") else files).append(path)
    return files, folders


def test_lintian_finds_no_errors_only_known_warnings_and_no_hardening_tag():
    r = run("lintian", "--info", "--display-info", deb(), timeout=300)
    tags = re.findall(r"^([EWI]): linea[^:]*: (\S+)", r.stdout, re.M)
    # 0: no error tags, 1: some; anything else: lintian itself failed.
    check(r.returncode in (0, 1), f"lintian ran: status {r.returncode}: {r.stderr}")
    # hardening-no-relro, -no-bindnow, -no-fortify-functions, -no-pie...
    problems = [f"lintian {level}: {tag}" for level, tag in tags
                if level == "E" or (level == "W" and tag not in KNOWN_WARNINGS) or
                tag.startswith("hardening-")]
    check_problems(problems, r.stdout)
    return ", ".join(f"W: {tag} ({KNOWN_WARNINGS[tag]})" for level, tag in tags
                     if level == "W") or "clean"


def test_linea_is_built_with_the_stack_protector():
    with tempfile.TemporaryDirectory(prefix="linea-deb-") as folder:
        r = run("dpkg-deb", "--extract", deb(), folder)
        check(r.returncode == 0, f"dpkg-deb --extract: {r.stderr}")
        symbols = run("readelf", "--dyn-syms", "--wide", os.path.join(folder, "usr/bin/linea"))
    check("__stack_chk_fail" in symbols.stdout,
          "/usr/bin/linea calls no __stack_chk_fail: built without -fstack-protector-strong")


def test_control_fields_and_files_are_the_releases():
    fields = run("dpkg-deb", "--field", deb()).stdout
    field = dict(re.findall(r"^(\S+): (.*)$", fields, re.M))
    files, _ = contents()
    packaged = packaged_program()
    expected = {"/usr/bin/linea", "/usr/share/man/man1/linea.1.gz",
                "/usr/share/doc/linea/copyright", "/usr/share/doc/linea/changelog.gz",
                "/usr/share/doc/linea/changelog.Debian.gz", "/usr/share/linea/LINEA.COM"}
    examples = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))), "examples")
    expected |= {f"/usr/share/linea/examples/{name}" for name in os.listdir(examples)}
    check_problems([p for ok, p in [
        (field.get("Package") == "linea", f"Package: {field.get('Package')}"),
        (field.get("Version") == f"{VERSION[0]}-1", f"Version: {field.get('Version')}"),
        (field.get("Section") == "comm", f"Section: {field.get('Section')}"),
        (re.fullmatch(r".+ <[^@\s]+@[^@\s]+\.[^@\s]+>", field.get("Maintainer", "")),
         f"Maintainer: {field.get('Maintainer')}"),
        (field.get("Architecture") == arch(), f"Architecture: {field.get('Architecture')}"),
        (depends_ok(field.get("Depends", "")), f"Depends: {field.get('Depends')}"),
        (len(fields.split("Description:", 1)[-1].splitlines()) > 3, "a real Description"),
        (set(files) == expected, f"files: {sorted(set(files) ^ expected)} differ"),
        (packaged == (arch(), True), f"/usr/bin/linea: for {packaged[0]}, stripped {packaged[1]}"),
    ] if not ok], fields)


def test_the_manual_page_names_the_packages_paths():
    tar = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb()], capture_output=True, timeout=60)
    check(tar.returncode == 0, f"dpkg-deb --fsys-tarfile: {tar.stderr!r}")
    with tarfile.open(fileobj=io.BytesIO(tar.stdout)) as t:
        page = gzip.decompress(t.extractfile("./usr/share/man/man1/linea.1.gz").read()).decode()
    files, _ = contents()
    named = re.findall(r"/usr/share/linea/\S+", page)
    check("/usr/share/linea/LINEA.COM" in named and
          "/usr/share/linea/examples/MODEM.SET" in named, f"the page names {named}")
    check_problems([f"the page names {path}, which the package lacks" for path in named
                    if not any(fnmatch.fnmatch(f, path) for f in files)])


# What linea needs, named as the packages of its own architecture are (never the cross
# libraries' libc6-arm64-cross or an arch-qualified libc6:arm64); libc6 with its version.
DEPENDS = {"libc6", "libgcc-s1", "libstdc++6"}


def depends_ok(depends):
    items = [d.strip() for d in depends.split(",") if d.strip()]
    names = [d.split()[0] for d in items]
    return (set(names) == DEPENDS and len(names) == len(DEPENDS)
            and all(re.fullmatch(r"[a-z0-9.+-]+( \(>= [0-9][0-9a-z.~+-]*\))?", d) for d in items)
            and any(re.fullmatch(r"libc6 \(>= 2\.\d+\)", d) for d in items))


def packaged_program():
    """The package's /usr/bin/linea: its architecture (its ELF header), and whether it is
    stripped (readelf reads any architecture's)."""
    with tempfile.TemporaryDirectory(prefix="linea-deb-") as folder:
        r = run("dpkg-deb", "-x", deb(), folder)
        check(r.returncode == 0, f"dpkg-deb -x: {r.stderr}")
        program = os.path.join(folder, "usr", "bin", "linea")
        with open(program, "rb") as f:
            head = f.read(64)
        sections = run("readelf", "-S", "-W", program).stdout
        return elf_arch(head), ".symtab" not in sections and ".debug_info" not in sections


def dpkg(*args):
    """dpkg, waiting up to a minute while another package tool holds its lock."""
    deadline = time.monotonic() + 60
    while True:
        r = run("dpkg", *args)
        if r.returncode == 0 or "lock" not in r.stderr or time.monotonic() > deadline:
            return r
        time.sleep(1)


def setUpModule():
    if installs() and native():
        print(f"test_deb.py: as root, this installs {deb()} on this machine with dpkg -i and "
              f"purges it again ({SKIP}=1 leaves that out)", flush=True)


def test_dpkg_installs_it_runs_and_purge_leaves_nothing():
    if not native():
        return f"not tried: an {arch()} package on this machine"
    if os.geteuid() != 0:
        return "not root: dpkg -i not tried"
    if not installs():
        return f"not tried: {SKIP}=1"
    files, folders = contents()
    with open(LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        status = run("dpkg-query", "-W", "-f=${db:Status-Status}", "linea").stdout
        there = [path for path in files if os.path.lexists(path)]
        if status not in ("", "not-installed") or there:
            return f"not tried: linea is on this machine already ({status or there[0]})"
        try:
            r = dpkg("-i", deb())
            check(r.returncode == 0, f"dpkg -i: {r.stderr}")
            v = run("/usr/bin/linea", "--version")
            page = run("man", "-w", "linea")
            with open("/usr/share/linea/LINEA.COM", "rb") as got, open(COM, "rb") as built:
                same_com = got.read() == built.read()
            sections = run("readelf", "-S", "/usr/bin/linea").stdout
            check_problems([p for ok, p in [
                (v.returncode == 0 and v.stdout.startswith(f"linea {VERSION[0]} ("),
                 f"/usr/bin/linea --version: {v.stdout!r} {v.stderr!r}"),
                (page.stdout.strip() == "/usr/share/man/man1/linea.1.gz",
                 f"man -w linea: {page.stdout!r} {page.stderr!r}"),
                (same_com, "/usr/share/linea/LINEA.COM is the built LINEA.COM"),
                (".symtab" not in sections and ".debug_info" not in sections,
                 "/usr/bin/linea is stripped"),
            ] if not ok])
        finally:
            r = dpkg("--purge", "linea")
        check(r.returncode == 0, f"dpkg --purge: {r.stderr}")
        status = run("dpkg-query", "-W", "-f=${db:Status-Status}", "linea").stdout
        left = [path for path in files + folders if os.path.lexists(path) and
                (path in files or path.startswith(("/usr/share/linea", "/usr/share/doc/linea")))]
        check_problems([p for ok, p in [
            (status in ("", "not-installed"), f"dpkg still knows linea: {status}"),
            (not left, f"left after the purge: {left}"),
        ] if not ok])
    return f"{os.path.getsize(deb())} bytes, installed and purged"


if __name__ == "__main__":
    main(["BUILD", "LINEA", "COM", "*VERSION"])
