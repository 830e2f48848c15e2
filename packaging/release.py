#!/usr/bin/env python3
"""The files of a release, made from the tree (for packaging/CMakeLists.txt):

    release.py docs OUT VERSION MAINTAINER
        OUT/changelog.gz, OUT/changelog.Debian.gz and OUT/copyright (the Debian
        machine-readable format), from CHANGELOG and LICENSE
    release.py page MANPAGE VERSION
        MANPAGE.gz, the manual page compressed as Debian wants it
    release.py dos OUT VERSION LINEA.COM WORK BOOT_SECTOR
        OUT/LINEA.ZIP (a FreeDOS package) and OUT/LINEA.IMG (a 1.44 MB FAT12 floppy whose
        boot code is BOOT_SECTOR's, a flat 512-byte image of boot_sector.S), with LINEA.TXT
        (the user's part of README.md as DOS text) and LINEA.LSM made in WORK
    release.py windows OUT VERSION LINEA.EXE
        OUT/linea-VERSION-win64.zip: in a folder linea-VERSION-win64, LINEA.EXE as
        linea.exe, README.TXT (the Windows user's part of README.md as text with CR LF),
        LICENSE.TXT and the examples
    release.py sums OUT FILE...
        OUT/SHA256SUMS of the files, each named as it is in OUT
    release.py epoch VERSION
        the release's date as seconds since 1970 (SOURCE_DATE_EPOCH for CPack)
    release.py depends ARCH LIBDIR PROGRAM OUT
        OUT: the Depends of a cross build's package for ARCH (arm64, armhf), from
        dpkg-shlibdeps on PROGRAM with the cross libraries of LIBDIR, named as the
        packages of ARCH's own Debian are

Every date in them is the newest CHANGELOG entry's, so that one tree makes the same files
again. Any text that would not fit DOS (a character outside ASCII, a line over 79 columns)
stops the build, naming its line in README.md."""

import datetime
import email.utils
import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WIDTH = 79          # a line TYPE shows on an 80-column screen without an empty line after it



def read(name):
    with open(os.path.join(ROOT, name), encoding="utf-8") as f:
        return f.read()


def release_date(version):
    """The date of CHANGELOG's newest entry, which must be this version's."""
    m = re.match(r"linea (\S+) \((\d{4})-(\d\d)-(\d\d)\)", read("CHANGELOG"))
    if not m or m.group(1) != version:
        sys.exit(f"CHANGELOG: its first line is not 'linea {version} (YYYY-MM-DD)'")
    return datetime.datetime(*map(int, m.groups()[1:]), tzinfo=datetime.timezone.utc)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def gz(data, when):
    """gzip -9n: no name, the release's time (not the build's)."""
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=9, filename="",
                       mtime=int(when.timestamp())) as f:
        f.write(data)
    return out.getvalue()


def licence():
    """(the copyright line's holder and year, the licence's text after it)."""
    text = read("LICENSE")
    m = re.search(r"^Copyright \(c\) (\d{4}) (.+)$", text, re.M)
    return f"{m.group(1)} {m.group(2)}", text[m.end():].strip("\n")


def page(manpage, version):
    with open(manpage, "rb") as f:
        write(manpage + ".gz", gz(f.read(), release_date(version)))


def docs(out, version, maintainer):
    when = release_date(version)
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "changelog.gz"), gz(read("CHANGELOG").encode(), when))
    entry = (f"linea ({version}-1) unstable; urgency=medium\n\n"
             f"  * Package of linea {version}, made by CPack from the linea tree.\n\n"
             f" -- {maintainer}  {email.utils.format_datetime(when)}\n")
    write(os.path.join(out, "changelog.Debian.gz"), gz(entry.encode(), when))
    holder, terms = licence()
    body = "\n".join(f" {line}" if line else " ." for line in terms.split("\n"))
    write(os.path.join(out, "copyright"), (
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: linea\n\n"
        "Files: *\n"
        f"Copyright: {holder}\n"
        "License: Expat\n"
        "Comment: the MIT licence, as in the tree's LICENSE\n\n"
        f"License: Expat\n{body}\n").encode())


# ---- README.md as DOS text ----

ASCII = {"\u2013": "-", "\u2014": "-", "\u2026": "...", "\u2018": "'", "\u2019": "'",
         "\u201c": '"', "\u201d": '"', "\u00d7": "x", "\u2264": "<=", "\u2265": ">=",
         "\u2192": "->", "\u00a0": " ", "\u00b5": "u"}


def inline(text):
    """Markdown's inline marks dropped: links to their text, code to its text, emphasis."""
    parts = re.split(r"(`[^`]*`)", text)
    for i, part in enumerate(parts):
        if part.startswith("`"):
            parts[i] = part[1:-1]
        else:
            part = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", part)
            parts[i] = re.sub(r"\*\*([^*]+)\*\*|\*([^*\s][^*]*)\*",
                              lambda m: m.group(1) or m.group(2), part)
    return "".join(ASCII.get(c, c) for c in "".join(parts))


def wrapped(text, first="", rest=""):
    return textwrap.wrap(text, WIDTH - 1, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False) or [first.rstrip()]


def table(rows):
    """A Markdown table as aligned columns, or, too wide for that, each row's first cell on
    a line of its own and the others indented under it."""
    cells = [[inline(c.strip()) for c in row.strip().strip("|").split("|")] for row in rows]
    head, body = cells[0], cells[2:]
    widths = [max(len(r[i]) for r in [head] + body) for i in range(len(head))]
    if sum(widths) + 2 * (len(widths) - 1) <= WIDTH - 1:
        line = lambda r: "  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip()
        return [line(head), "  ".join("-" * w for w in widths)] + [line(r) for r in body]
    out = []
    for r in body:
        out.append(r[0])
        out += wrapped("; ".join(c for c in r[1:] if c), "    ", "    ")
    return out


def marked(markdown, name, own_first=False):
    """The parts of README.md marked for the text file name: between a line
    `<!-- NAMES -->` and the next `<!-- end of NAMES -->`, NAMES holding name (a part may
    be marked for more than one file)."""
    found = [(names.split(), body) for names, body in
             re.findall(r"^<!-- ([A-Z. ]+) -->\n(.*?)^<!-- end of \1 -->", markdown, re.S | re.M)
             if name in names.split()]
    if not found:
        sys.exit(f"README.md: no <!-- {name} --> ... <!-- end of {name} --> parts")
    # own_first: those marked for this file alone first, then those it shares, each in
    # README's order.
    if own_first:
        found.sort(key=lambda part: len(part[0]) > 1)
    return [body for names, body in found]


def dos_text(markdown, version):
    """The parts of README.md marked LINEA.TXT, as plain text for DOS."""
    return plain_text(marked(markdown, "LINEA.TXT"),
                      f"LINEA {version} - a serial-line terminal for MS-DOS", "LINEA.TXT")


def plain_text(parts, title, name):
    """Markdown parts as plain ASCII text (CR LF, at most WIDTH columns) under the title,
    with the licence at the end."""
    out = [title, "=" * len(title), ""]
    for part in parts:
        lines = part.split("\n")
        i = 0
        while i < len(lines):
            line = lines[i]
            if not line.strip():
                i += 1
                continue
            if line.startswith("```"):
                j = lines.index("```", i + 1)
                out += ["    " + "".join(ASCII.get(c, c) for c in code).rstrip()
                        for code in lines[i + 1:j]]
                i = j + 1
            elif line.startswith("#"):
                text = inline(line.lstrip("#").strip())
                out += [text, ("=" if line.startswith("## ") else "-") * len(text)]
                i += 1
            elif line.startswith("|"):
                j = i
                while j < len(lines) and lines[j].startswith("|"):
                    j += 1
                out += table(lines[i:j])
                i = j
            elif line.startswith("- "):
                item = [line[2:]]
                i += 1
                while i < len(lines) and lines[i].startswith("  ") and lines[i].strip():
                    item.append(lines[i].strip())
                    i += 1
                out += wrapped(inline(" ".join(item)), "- ", "  ")
                if i < len(lines) and lines[i].startswith("- "):
                    continue
            else:
                para = []
                while (i < len(lines) and lines[i].strip() and
                       not lines[i].startswith(("#", "|", "```", "- "))):
                    para.append(lines[i].strip())
                    i += 1
                out += wrapped(inline(" ".join(para)))
            out.append("")
        if out[-1] != "":
            out.append("")
    holder, terms = licence()
    out += ["Licence", "=======", "", "MIT License", "", f"Copyright (c) {holder}", "",
            *terms.split("\n")]
    text = "\n".join(re.sub(r"\n{3,}", "\n\n", "\n".join(out)).split("\n")).strip("\n")
    for number, line in enumerate(text.split("\n"), 1):
        if len(line) > WIDTH or any(ord(c) > 126 or (ord(c) < 32) for c in line):
            sys.exit(f"{name} line {number} does not fit DOS (ASCII, {WIDTH} columns): "
                     f"{line!r}")
    return (text.replace("\n", "\r\n") + "\r\n").encode("ascii")


def lsm(version, when):
    holder = licence()[0].split(" ", 1)[1]
    fields = [("Title", "linea"), ("Version", version), ("Entered-date", when.strftime("%Y-%m-%d")),
              ("Description", "Serial-line terminal for 8250, 16450 and 16550A UARTs"),
              ("Keywords", "serial, terminal, UART, modem, RS-232, RS-485"),
              ("Author", holder), ("Maintained-by", holder), ("Platforms", "DOS"),
              ("Copying-policy", "MIT")]
    lines = ["Begin3"] + [f"{k + ':':<16}{v}" for k, v in fields] + ["End"]
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


# In the boot sector, what is code (the jump, and from 003Eh to the signature) and what is
# mformat's (the OEM name and the BIOS parameter block).
BOOT_JUMP, BOOT_CODE, BOOT_END = 3, 0x3E, 510


def boot_code(image, boot_sector):
    """BOOT_SECTOR's jump and code put into the image's boot sector, around what mformat
    wrote there."""
    with open(boot_sector, "rb") as f:
        code = f.read()
    if len(code) != 512 or code[BOOT_END:] != b"\x55\xaa" or code[0] != 0xEB:
        sys.exit(f"{boot_sector}: not a 512-byte boot sector starting with a short jump")
    with open(image, "r+b") as f:
        sector = bytearray(f.read(512))
        sector[:BOOT_JUMP] = code[:BOOT_JUMP]
        sector[BOOT_CODE:] = code[BOOT_CODE:]
        f.seek(0)
        f.write(sector)


def dos(out, version, com, work, boot_sector):
    when = release_date(version)
    os.makedirs(out, exist_ok=True)
    os.makedirs(work, exist_ok=True)
    with open(com, "rb") as f:
        program = f.read()
    print(f"LINEA.COM: {len(program)} bytes")
    examples = sorted(name for name in os.listdir(os.path.join(ROOT, "examples")))
    files = {"LINEA.TXT": dos_text(read("README.md"), version),
             "LICENSE.TXT": read("LICENSE").replace("\n", "\r\n").encode("ascii")}
    for name in examples:
        if not re.fullmatch(r"[A-Z0-9_]{1,8}\.[A-Z0-9]{1,3}", name):
            sys.exit(f"examples/{name}: not an upper-case 8.3 name")
        with open(os.path.join(ROOT, "examples", name), "rb") as f:
            files[name] = f.read()
    # The FreeDOS package layout.
    package = [("APPINFO/LINEA.LSM", lsm(version, when)), ("BIN/LINEA.COM", program),
               ("DOC/LINEA/LINEA.TXT", files["LINEA.TXT"]),
               ("DOC/LINEA/LICENSE.TXT", files["LICENSE.TXT"])]
    package += [(f"DOC/LINEA/EXAMPLES/{name}", files[name]) for name in examples]
    stamp = when.timetuple()[:6]
    zip_path = os.path.join(out, "LINEA.ZIP")
    with zipfile.ZipFile(zip_path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, data in package:
            info = zipfile.ZipInfo(name, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            z.writestr(info, data)
    # The floppy: the program, its text and the examples in the root folder.
    staging = os.path.join(work, "floppy")
    shutil.rmtree(staging, ignore_errors=True)
    os.makedirs(staging)
    floppy = {"LINEA.COM": program, **files}
    for name, data in floppy.items():
        write(os.path.join(staging, name), data)
        os.utime(os.path.join(staging, name), (when.timestamp(),) * 2)
    write(os.path.join(work, "LINEA.TXT"), files["LINEA.TXT"])
    write(os.path.join(work, "LINEA.LSM"), package[0][1])
    image = os.path.join(out, "LINEA.IMG")
    if os.path.exists(image):
        os.remove(image)
    # mtools dates the volume label by SOURCE_DATE_EPOCH and reads the files' times as local
    # times: the release's date, in UTC.
    env = dict(os.environ, TZ="UTC", SOURCE_DATE_EPOCH=str(int(when.timestamp())))
    subprocess.run(["mformat", "-C", "-f", "1440", "-v", "LINEA", "-N", "4C494E45", "-i", image,
                    "::"], check=True, env=env)
    subprocess.run(["mcopy", "-m", "-i", image] +
                   [os.path.join(staging, name) for name in floppy] + ["::"], check=True, env=env)
    boot_code(image, boot_sector)


def windows(out, version, exe):
    """The Windows zip: linea.exe, README.TXT, LICENSE.TXT and the examples in a folder of
    the release's name, dated by the release as every file of it is."""
    when = release_date(version)
    name = f"linea-{version}-win64"
    with open(exe, "rb") as f:
        program = f.read()
    print(f"linea.exe: {len(program)} bytes")
    readme = plain_text(marked(read("README.md"), "README.TXT", own_first=True),
                        f"linea {version} for Windows - a serial-line terminal", "README.TXT")
    files = [("linea.exe", program, 0o755), ("README.TXT", readme, 0o644),
             ("LICENSE.TXT", read("LICENSE").replace("\n", "\r\n").encode("ascii"), 0o644)]
    for example in sorted(os.listdir(os.path.join(ROOT, "examples"))):
        with open(os.path.join(ROOT, "examples", example), "rb") as f:
            files.append((f"examples/{example}", f.read(), 0o644))
    os.makedirs(out, exist_ok=True)
    stamp = when.timetuple()[:6]
    with zipfile.ZipFile(os.path.join(out, f"{name}.zip"), "w", zipfile.ZIP_DEFLATED,
                         compresslevel=9) as z:
        for member, data, mode in files:
            info = zipfile.ZipInfo(f"{name}/{member}", stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, whose mode bits external_attr holds
            info.external_attr = mode << 16
            z.writestr(info, data)


def sums(out, files):
    lines = []
    for path in files:
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        lines.append(f"{digest}  {os.path.relpath(path, out)}\n")
        print(f"{os.path.relpath(path, out)}: {os.path.getsize(path)} bytes")
    write(os.path.join(out, "SHA256SUMS"), "".join(lines).encode())


def depends(arch, libdir, program, out):
    """The cross libraries come in Debian's -ARCH-cross packages (libgcc-s1-arm64-cross),
    whose shlibs and symbols files give the versions but name them ARCH-qualified
    (libc6:arm64) or by those packages' own names; on a machine of ARCH itself the package
    needs the same libraries from libc6, libgcc-s1 and libstdc++6."""
    with tempfile.TemporaryDirectory(prefix="linea-depends-") as work:
        os.makedirs(os.path.join(work, "debian", "linea", "usr", "bin"))
        with open(os.path.join(work, "debian", "control"), "w") as f:
            f.write("Source: linea\n\nPackage: linea\nArchitecture: any\n")
        staged = os.path.join(work, "debian", "linea", "usr", "bin", "linea")
        shutil.copy(program, staged)
        r = subprocess.run(["dpkg-shlibdeps", "-O", f"-l{libdir}", "debian/linea/usr/bin/linea"],
                           cwd=work, capture_output=True, text=True,
                           env=dict(os.environ, DEB_HOST_ARCH=arch))
    line = r.stdout.strip()
    if r.returncode != 0 or not line.startswith("shlibs:Depends="):
        sys.exit(f"dpkg-shlibdeps on {program}: {r.stderr.strip() or line}")
    named = []
    for dependency in line.split("=", 1)[1].split(","):
        dependency = re.sub(rf"^(\S+?)(:{arch}|-{arch}-cross)\b", r"\1", dependency.strip())
        named.append(dependency)
    if not any(d.split()[0] == "libc6" for d in named):
        sys.exit(f"dpkg-shlibdeps on {program}: no libc6 in {line}")
    write(out, (", ".join(named) + "\n").encode())


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "docs":
        docs(*args)
    elif command == "page":
        page(*args)
    elif command == "dos":
        dos(*args)
    elif command == "windows":
        windows(*args)
    elif command == "sums":
        sums(args[0], args[1:])
    elif command == "epoch":
        print(int(release_date(args[0]).timestamp()))
    elif command == "depends":
        depends(*args)
    else:
        sys.exit(__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
