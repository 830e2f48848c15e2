"""The DOS release files of build/dist as a DOS user meets them. LINEA.ZIP, unpacked with
unzip, is a FreeDOS package: APPINFO/LINEA.LSM, BIN/LINEA.COM (the built file, byte for
byte), DOC/LINEA/ with LINEA.TXT, the licence and the example scripts, every name 8.3 and
upper case. LINEA.TXT is DOS text (CR LF, printable ASCII, at most 79 columns) with the
usage and the script's rules, a guide for DOS users alone (nothing of Linux or of the source
tree; the scripts and paths it names are on the floppy and in the ZIP); the LSM has every
field and the project's version.
LINEA.IMG is a 1.44 MB FAT12 floppy holding the same program, text and examples.

    python3 test_dos.py BUILD_DIR LINEA LINEA.COM VERSION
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
EXAMPLES = sorted(os.listdir(os.path.join(ROOT, "examples")))
LSM_FIELDS = ["Title", "Version", "Entered-date", "Description", "Keywords", "Author",
              "Maintained-by", "Platforms", "Copying-policy"]


def dist(name):
    return os.path.join(BUILD, "dist", name)


def unzip(*args):
    r = subprocess.run(["unzip", *args], capture_output=True, timeout=30)
    check(r.returncode == 0, f"unzip {' '.join(args)}: {r.stderr.decode()}")
    return r.stdout


def member(name):
    return unzip("-p", dist("LINEA.ZIP"), name)


def tree_file(*parts):
    with open(os.path.join(ROOT, *parts), "rb") as f:
        return f.read()


def dos_text_problems(name, data):
    """What makes data no plain DOS text for TYPE and MORE."""
    problems = []
    if re.search(rb"(?<!\r)\n|\r(?!\n)", data) or not data.endswith(b"\r\n"):
        problems.append(f"{name}: a line end other than CR LF")
    for number, line in enumerate(data.split(b"\r\n"), 1):
        if any(b < 0x20 or b > 0x7E for b in line.replace(b"\n", b"").replace(b"\r", b"")):
            problems.append(f"{name}:{number}: a byte outside printable ASCII: {line[:60]!r}")
        if len(line) > 79:
            problems.append(f"{name}:{number}: {len(line)} columns")
    return problems


def test_zip_is_a_freedos_package_of_8_3_upper_case_names():
    unzip("-tq", dist("LINEA.ZIP"))
    names = unzip("-Z1", dist("LINEA.ZIP")).decode().split()
    expected = ["APPINFO/LINEA.LSM", "BIN/LINEA.COM", "DOC/LINEA/LINEA.TXT",
                "DOC/LINEA/LICENSE.TXT"] + [f"DOC/LINEA/EXAMPLES/{n}" for n in EXAMPLES]
    bad = [n for n in names for part in n.split("/")
           if not re.fullmatch(r"[A-Z0-9_-]{1,8}(\.[A-Z0-9_-]{1,3})?", part)]
    check_problems([p for ok, p in [
        (sorted(names) == sorted(expected), f"the files: {names}"),
        (not bad, f"not 8.3 upper case: {bad}"),
        (member("BIN/LINEA.COM") == tree_file(COM), "BIN/LINEA.COM is the built LINEA.COM"),
    ] if not ok] + [f"DOC/LINEA/EXAMPLES/{n} is not examples/{n}" for n in EXAMPLES
                    if member(f"DOC/LINEA/EXAMPLES/{n}") != tree_file("examples", n)])


def test_the_guide_and_the_licence_are_dos_text():
    guide, licence = member("DOC/LINEA/LINEA.TXT"), member("DOC/LINEA/LICENSE.TXT")
    problems = dos_text_problems("LINEA.TXT", guide) + dos_text_problems("LICENSE.TXT", licence)
    # What a DOS user needs from it: the command line, the keys, the script's commands, the
    # messages, and the terms.
    for needed in [b"LINEA <Addr> <IRQ> <Baud> <Parity> <Data> <Stop> [<file.set> <X>]",
                   b"ALT+X", b"@P n pauses n milliseconds", b"Numero parametri errato !",
                   f"LINEA {VERSION[0]}".encode(), b"Permission is hereby granted"]:
        if needed not in guide:
            problems.append(f"LINEA.TXT does not say {needed.decode()!r}")
    if licence.replace(b"\r\n", b"\n") != tree_file("LICENSE"):
        problems.append("LICENSE.TXT is not the tree's LICENSE")
    # Markdown's marks do not reach DOS.
    for mark in [b"`", b"**", b"](", b"<!--", b"|---"]:
        if mark in guide:
            problems.append(f"LINEA.TXT holds Markdown: {mark!r}")
    check_problems(problems)
    return f"{len(guide.splitlines())} lines"


def guide_problems(guide, zip_names, floppy_names):
    """What makes the guide's text (before its licence) no guide for a DOS user: a name of
    the Linux side (its program, its settings, paths of the source tree), a script it names
    that the floppy lacks, or a path into LINEA.ZIP that is not there."""
    text = guide.decode("ascii", errors="replace").replace("\r\n", "\n")
    text = text.split("\nLicence\n=======\n")[0]
    problems = [f"LINEA.TXT speaks of {word!r}" for word in
                ["Linux", "build/", "examples/", "LINEA_WIRING", "LINEA_TRACE", "LINEA_LOG",
                 "linea ", "pty", "tcp:"] if word in text]
    problems += [f"LINEA.TXT names a path of the source tree: {m.group(0)!r}"
                 for m in re.finditer(r"\b[a-z_][\w.-]*/[\w.-]*", text)]
    for script in sorted(set(re.findall(r"\b[A-Z0-9_]{1,8}\.SET\b", text))):
        if script not in floppy_names:
            problems.append(f"LINEA.TXT names {script}, which the floppy lacks")
    for path in sorted(set(re.findall(r"\b[A-Z]+(?:\\[A-Z0-9_.]+)+\\?", text))):
        wanted = path.replace("\\", "/")
        if not any(n == wanted or n.startswith(wanted.rstrip("/") + "/") for n in zip_names):
            problems.append(f"LINEA.TXT names {path}, which LINEA.ZIP lacks")
    return problems


def floppy_files():
    listing = subprocess.run(["mdir", "-b", "-i", dist("LINEA.IMG"), "::"], capture_output=True,
                             text=True, timeout=30)
    check(listing.returncode == 0, f"mdir: {listing.stderr}")
    return [os.path.basename(line.strip()).upper() for line in listing.stdout.split("\n")
            if line.strip()]


def test_the_guide_is_for_dos_users():
    guide = member("DOC/LINEA/LINEA.TXT")
    zip_names = unzip("-Z1", dist("LINEA.ZIP")).decode().split()
    floppy = floppy_files()
    check("MODEM.SET" in floppy and "LINEA.COM" in floppy, f"the floppy's files: {floppy}")
    problems = guide_problems(guide, zip_names, floppy)
    # Where a DOS user finds the program and the scripts, in both release files.
    for needed in [b"BIN\\LINEA.COM", b"DOC\\LINEA\\EXAMPLES\\", b"MODEM.SET", b"floppy"]:
        if needed not in guide:
            problems.append(f"LINEA.TXT does not say {needed.decode()!r}")
    check_problems(problems)


def test_lsm_has_every_field_and_the_projects_version():
    lsm = member("APPINFO/LINEA.LSM")
    problems = dos_text_problems("LINEA.LSM", lsm)
    lines = lsm.decode("ascii").split("\r\n")
    fields = dict(m.groups() for m in map(re.compile(r"([A-Za-z-]+):\s+(\S.*)").fullmatch, lines)
                  if m)
    if lines[0] != "Begin3" or lines[-2:] != ["End", ""]:
        problems.append(f"not Begin3 ... End: {lines[0]!r} ... {lines[-2:]!r}")
    problems += [f"no {name} field" for name in LSM_FIELDS if name not in fields]
    if fields.get("Version") != VERSION[0]:
        problems.append(f"Version: {fields.get('Version')}, the project's {VERSION[0]}")
    if not re.fullmatch(r"\d{4}-\d\d-\d\d", fields.get("Entered-date", "")):
        problems.append(f"Entered-date: {fields.get('Entered-date')}")
    if fields.get("Copying-policy") != "MIT" or "the linea authors" not in fields.get("Author", ""):
        problems.append("the licence and its holder as in LICENSE")
    check_problems(problems, lsm.decode("ascii"))


def test_floppy_is_a_fat12_1440k_disk_of_the_same_files():
    with open(dist("LINEA.IMG"), "rb") as f:
        image = f.read()
    bytes_per_sector = int.from_bytes(image[11:13], "little")
    sectors = int.from_bytes(image[19:21], "little")
    listing = subprocess.run(["mdir", "-b", "-i", dist("LINEA.IMG"), "::"], capture_output=True,
                             text=True, timeout=30).stdout.split()
    names = sorted(os.path.basename(n) for n in listing)
    expected = sorted(["LINEA.COM", "LINEA.TXT", "LICENSE.TXT"] + EXAMPLES)

    def on_floppy(name):
        return subprocess.run(["mtype", "-i", dist("LINEA.IMG"), f"::{name}"],
                              capture_output=True, timeout=30).stdout

    check_problems([p for ok, p in [
        (len(image) == 1474560, f"{len(image)} bytes, not 1.44 MB"),
        ((bytes_per_sector, sectors, image[21]) == (512, 2880, 0xF0),
         f"boot sector: {bytes_per_sector} bytes a sector, {sectors} sectors, "
         f"media {image[21]:#x}"),
        (image[54:62] == b"FAT12   ", f"file system {image[54:62]!r}"),
        (image[510:512] == b"\x55\xaa", "a boot sector's signature"),
        (names == expected, f"the files: {names}"),
        (on_floppy("LINEA.COM") == tree_file(COM), "LINEA.COM is the built one"),
        (on_floppy("LINEA.TXT") == member("DOC/LINEA/LINEA.TXT"), "LINEA.TXT is the package's"),
    ] if not ok] + [f"{n} is not examples/{n}" for n in EXAMPLES
                    if on_floppy(n) != tree_file("examples", n)])


if __name__ == "__main__":
    main(["BUILD", "LINEA", "COM", "*VERSION"])
