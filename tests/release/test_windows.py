"""The Windows zip of build/dist (linea-VERSION-win64.zip) as a Windows user meets it,
unpacked with unzip: a folder linea-VERSION-win64 holding linea.exe, README.TXT, LICENSE.TXT
and the examples byte for byte; the texts are CR LF text that Notepad shows (printable
ASCII, at most 79 columns, no Markdown), the guide tells how to wire a COM port and start
linea in Windows Terminal; linea.exe is a 64-bit console program (PE32+, x86-64, the
console subsystem), stripped, its link time the release's date, whose DLL imports are all Windows' own (libstdc++, libgcc and
winpthreads are linked in), and it runs under wine (in_wine.py) with the version of the
release; SHA256SUMS lists the zip with its digest. Without a linea.exe in the build (no
MinGW-w64, or no Windows program in the tree) there is no zip, and every case is skipped.

    python3 test_windows.py BUILD_DIR LINEA LINEA.COM VERSION
"""

import datetime
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from runner import check, check_problems, main  # noqa: E402
from test_dos import dos_text_problems  # noqa: E402

BUILD = LINEA = COM = None  # bound by main() from the command line
VERSION = []
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
IN_WINE = os.path.join(ROOT, "tests", "windows", "in_wine.py")
EXAMPLES = sorted(os.listdir(os.path.join(ROOT, "examples")))
# The DLLs every Windows 10 has; a MinGW run-time DLL among the imports would be one a user
# lacks.
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll", "advapi32.dll", "user32.dll",
                "shell32.dll", "ntdll.dll", "kernelbase.dll", "bcrypt.dll", "iphlpapi.dll",
                "setupapi.dll", "cfgmgr32.dll", "ole32.dll", "oleaut32.dll", "mswsock.dll",
                "ucrtbase.dll", "winmm.dll"}
PE32_PLUS, AMD64, CONSOLE = 0x20B, 0x8664, 3


def version():
    return VERSION[0]


def folder():
    return f"linea-{version()}-win64"


def zip_path():
    return os.path.join(BUILD, "dist", f"{folder()}.zip")


def needs_the_exe():
    """Skips the case where the build makes no linea.exe: no Windows build (no MinGW-w64)
    or no Windows program in the tree (platform/windows/main.cpp), as the dist target does."""
    if not (os.path.isdir(os.path.join(BUILD, "win64")) and
            os.path.exists(os.path.join(ROOT, "platform", "windows", "main.cpp"))):
        raise unittest.SkipTest("no linea.exe in this build, so no Windows zip")


def member(name):
    needs_the_exe()
    r = subprocess.run(["unzip", "-p", zip_path(), f"{folder()}/{name}"], capture_output=True,
                       timeout=30)
    check(r.returncode == 0, f"unzip -p {name}: {r.stderr.decode()}")
    return r.stdout


def test_the_zip_holds_its_files_in_one_folder():
    needs_the_exe()
    r = subprocess.run(["unzip", "-Z1", zip_path()], capture_output=True, text=True, timeout=30)
    check(r.returncode == 0, f"unzip -Z1: {r.stderr}")
    want = sorted(f"{folder()}/{n}" for n in ["linea.exe", "README.TXT", "LICENSE.TXT"] +
                  [f"examples/{e}" for e in EXAMPLES])
    check(sorted(r.stdout.split()) == want, f"the zip holds {r.stdout.split()}, not {want}")


def test_the_texts_are_windows_text_and_the_guide_tells_how_to_start():
    guide, licence = member("README.TXT"), member("LICENSE.TXT")
    problems = dos_text_problems("README.TXT", guide) + dos_text_problems("LICENSE.TXT", licence)
    for needed in [b"linea.exe", b"LINEA_WIRING=3F8,4=COM3", b"Windows Terminal", b"\\\\.\\COM",
                   b"tcp-listen:", b"rfc2217:", b"ALT+X", b"@P", f"linea {version()}".encode()]:
        if needed not in guide:
            problems.append(f"README.TXT does not say {needed.decode()!r}")
    for mark in [b"```", b"**", b"<!--", b"](", b"##"]:
        if mark in guide:
            problems.append(f"README.TXT holds Markdown: {mark!r}")
    for name in re.findall(rb"examples\\(\w+\.SET)", guide):
        if name.decode() not in EXAMPLES:
            problems.append(f"README.TXT names examples\\{name.decode()}, which the zip lacks")
    with open(os.path.join(ROOT, "LICENSE"), "rb") as f:
        if licence != f.read().replace(b"\n", b"\r\n"):
            problems.append("LICENSE.TXT is not the tree's LICENSE with CR LF")
    check_problems(problems)


def test_the_examples_are_the_trees():
    problems = []
    for name in EXAMPLES:
        with open(os.path.join(ROOT, "examples", name), "rb") as f:
            if member(f"examples/{name}") != f.read():
                problems.append(f"examples/{name} differs from the tree's")
    check_problems(problems)


def pe_header(data):
    """(machine, link time, optional header magic, subsystem) of a PE file's headers."""
    check(data[:2] == b"MZ", "no MZ header")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", "no PE signature")
    machine, _, stamp = struct.unpack_from("<HHI", data, pe + 4)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    return machine, stamp, magic, subsystem


def release_time():
    """The newest CHANGELOG entry's date, as seconds since 1970."""
    with open(os.path.join(ROOT, "CHANGELOG")) as f:
        day = re.match(r"linea \S+ \((\d{4}-\d\d-\d\d)\)", f.readline()).group(1)
    return int(datetime.datetime.strptime(day, "%Y-%m-%d")
               .replace(tzinfo=datetime.timezone.utc).timestamp())


def test_linea_exe_is_a_static_64_bit_console_program():
    exe = member("linea.exe")
    machine, stamp, magic, subsystem = pe_header(exe)
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "linea.exe")
        with open(path, "wb") as f:
            f.write(exe)
        dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", "-h", path],
                              capture_output=True, text=True, timeout=30)
    check(dump.returncode == 0, f"objdump: {dump.stderr}")
    dlls = sorted({m.lower() for m in re.findall(r"DLL Name: (\S+)", dump.stdout)})
    check_problems([p for p, bad in (
        (f"machine {machine:#x}, not x86-64", machine != AMD64),
        (f"optional header {magic:#x}, not PE32+", magic != PE32_PLUS),
        (f"subsystem {subsystem}, not the console's", subsystem != CONSOLE),
        (f"its link time {stamp}, not the release's {release_time()} (the zip would differ "
         "from build to build)", stamp != release_time()),
        ("it imports nothing (objdump read no import table)", not dlls),
        (f"DLLs beyond Windows' own: {[d for d in dlls if d not in WINDOWS_DLLS]}",
         any(d not in WINDOWS_DLLS for d in dlls)),
        ("it still holds debug information", ".debug_" in dump.stdout),
    ) if bad])


def test_linea_exe_from_the_zip_runs_under_wine():
    exe = member("linea.exe")
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "linea.exe")
        with open(path, "wb") as f:
            f.write(exe)
        r = subprocess.run([sys.executable, IN_WINE, "--template",
                            os.path.join(BUILD, "wine-template"), path, "--version"],
                           capture_output=True, timeout=120)
    check(r.returncode == 0, f"exit {r.returncode}: {r.stderr.decode('latin-1')}")
    check(version().encode() in r.stdout, f"--version said {r.stdout!r}")


def test_sha256sums_lists_the_zip():
    needs_the_exe()
    with open(zip_path(), "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(os.path.join(BUILD, "dist", "SHA256SUMS")) as f:
        sums = f.read().splitlines()
    check(f"{digest}  {folder()}.zip" in sums, f"SHA256SUMS: {sums}")


if __name__ == "__main__":
    main(["BUILD", "LINEA", "COM", "*VERSION"])
