"""The wine launcher's check (in_wine.py), which refuses to start wine anywhere but in a mount
namespace whose /dev holds none of this machine's serial devices: the views it is given
(a table: the machine's own, the namespace it makes, and that namespace with one thing
wrong), the launcher run here without its namespace (it refuses before it starts wine), and
a whole run with stand-ins for wine and wineserver, which report what they see from inside.

    python3 test_in_wine.py IN_WINE
"""

import json
import os
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import in_wine  # noqa: E402
from runner import check, check_problems, each, main  # noqa: E402

IN_WINE = None  # bound by main() from the command line

CHR, REG = stat.S_IFCHR, stat.S_IFREG
# The namespace the launcher makes, as look() reads it: /dev a tmpfs moved over (onto) the
# machine's devtmpfs, the machine's devpts bound on pts, ptys bound over ttyS0..3.
GOOD_MOUNTS = """\
20 1 254:0 / / rw - ext4 /dev/vda rw
21 20 0:5 / /dev rw - devtmpfs devtmpfs rw
22 21 0:20 / /dev/pts rw - devpts devpts rw
23 21 0:21 / /dev/shm rw - tmpfs tmpfs rw
30 21 0:40 / /dev rw - tmpfs tmpfs rw
31 30 0:5 /null /dev/null rw - devtmpfs devtmpfs rw
32 30 0:20 / /dev/pts rw - devpts devpts rw
33 30 0:41 / /dev/shm rw - tmpfs tmpfs rw
34 30 0:20 /7 /dev/ttyS0 rw - devpts devpts rw
35 30 0:20 /8 /dev/ttyS1 rw - devpts devpts rw
36 30 0:20 /9 /dev/ttyS2 rw - devpts devpts rw
37 30 0:20 /10 /dev/ttyS3 rw - devpts devpts rw
"""
GOOD_DEV = {"null": (CHR, 1, 3), "zero": (CHR, 1, 5), "random": (CHR, 1, 8),
            "urandom": (CHR, 1, 9), "tty": (CHR, 5, 0), "ptmx": (CHR, 5, 2),
            "pts": (stat.S_IFDIR, 0, 0), "shm": (stat.S_IFDIR, 0, 0),
            "ttyS0": (CHR, 136, 7), "ttyS1": (CHR, 136, 8), "ttyS2": (CHR, 136, 9),
            "ttyS3": (CHR, 136, 10)}


def view(mounts=GOOD_MOUNTS, dev=None, namespace="mnt:[2]", init="mnt:[1]", started="mnt:[1]",
         drop_lines=(), more_dev=None):
    text = "".join(line + "\n" for line in mounts.splitlines()
                   if not any(line.startswith(f"{n} ") for n in drop_lines))
    entries = dict(GOOD_DEV if dev is None else dev)
    entries.update(more_dev or {})
    return {"namespace": namespace, "init_namespace": init, "started_in": started,
            "mounts": in_wine.mounts(text), "dev": entries}


# (name, view, a word each reason given must hold between them: none for a view it accepts)
VIEWS = [
    ("the namespace it makes", view(), None),
    ("PID 1's namespace unreadable, the starting one known", view(init=None), None),
    ("the machine's namespace", view(namespace="mnt:[1]"), "namespace"),
    ("no namespace known to tell it from", view(init=None, started=None), "namespace"),
    ("the machine's /dev (its devtmpfs)", view(drop_lines=range(30, 38),
                                               dev={"ttyS0": (CHR, 4, 64)}), "devtmpfs"),
    ("ttyS1 a plain file, nothing bound over it", view(drop_lines=[35],
                                                       more_dev={"ttyS1": (REG, 0, 0)}), "ttyS1"),
    ("ttyS2 the machine's own serial device", view(drop_lines=[36],
                                                   more_dev={"ttyS2": (CHR, 4, 66)}), "ttyS2"),
    ("a ttyS4 the launcher did not make", view(more_dev={"ttyS4": (CHR, 4, 68)}), "ttyS4"),
    ("a USB serial adapter's node", view(more_dev={"ttyUSB0": (CHR, 188, 0)}), "ttyUSB0"),
    ("ttyS3 missing", view(drop_lines=[37], dev={k: v for k, v in GOOD_DEV.items()
                                                 if k != "ttyS3"}), "ttyS3"),
    ("null not the null device", view(more_dev={"null": (CHR, 4, 64)}), "null"),
    ("the machine's devpts not on pts", view(drop_lines=[32]), "pts"),
]


@each(VIEWS, lambda row: row[0])
def test_the_check_on_a_view(row):
    name, seen, word = row
    reasons = in_wine.check(seen)
    if word is None:
        check(not reasons, f"refused: {reasons}")
    else:
        check(reasons, "accepted")
        check(any(word in r for r in reasons), f"no reason names {word}: {reasons}")


def test_check_refuses_on_this_machine():
    r = subprocess.run([sys.executable, IN_WINE, "--check"], capture_output=True, text=True,
                       timeout=30)
    check(r.returncode == 1, f"exit {r.returncode}: {r.stdout}")
    check("wine is not started here" in r.stdout, r.stdout)
    check("/dev is devtmpfs" in r.stdout, r.stdout)


STAND_IN_WINE = """#!/usr/bin/env python3
import json, os, stat, subprocess, sys
prefix = os.environ["WINEPREFIX"]
if sys.argv[1:] == ["wineboot", "-i"]:
    with open(os.path.join(prefix, "system.reg"), "w") as f:
        f.write("WINE REGISTRY Version 2\\n")
    sys.exit(0)
with open(os.environ["LINEA_STAND_IN_MARK"], "w") as f:
    f.write("wine was started\\n")
check = subprocess.run([sys.executable, os.environ["LINEA_IN_WINE"], "--check"],
                       capture_output=True, text=True)
kinds = {}
for name in sorted(os.listdir("/dev")):
    s = os.lstat("/dev/" + name)
    kinds[name] = [stat.S_IFMT(s.st_mode), os.major(s.st_rdev)]
with open(os.path.join(prefix, "system.reg")) as f:
    registry = f.read()
mounts = open("/proc/self/mountinfo").read()
json.dump({"argv": sys.argv[1:], "check": check.returncode, "check_says": check.stdout,
           "dev": kinds, "registry": registry, "prefix": prefix,
           "tmpdir": os.environ["TMPDIR"], "debug": os.environ.get("WINEDEBUG"),
           "prefix_mount": any(" %s " % prefix in line and " overlay " in line
                               for line in mounts.splitlines())},
          open(os.environ["LINEA_STAND_IN_REPORT"], "w"))
sys.exit(7)
"""
STAND_IN_SERVER = "#!/bin/sh\necho \"$@\" >> \"$LINEA_STAND_IN_SERVER_LOG\"\n"


def stand_ins(folder):
    wine = os.path.join(folder, "wine64")
    server = os.path.join(folder, "wineserver")
    for path, text in ((wine, STAND_IN_WINE), (server, STAND_IN_SERVER)):
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, 0o755)
    return dict(os.environ, LINEA_WINE=wine, LINEA_WINESERVER=server, LINEA_IN_WINE=IN_WINE,
                LINEA_STAND_IN_MARK=os.path.join(folder, "mark"),
                LINEA_STAND_IN_REPORT=os.path.join(folder, "report.json"),
                LINEA_STAND_IN_SERVER_LOG=os.path.join(folder, "server.log"))


# run() with the namespace left out: it must meet the machine's own /dev and refuse.
WITHOUT_NAMESPACE = """
import sys
sys.path.insert(0, sys.argv[1])
import in_wine
in_wine.enter_namespace = lambda folder: []
try:
    in_wine.run(sys.argv[2], [], sys.argv[3], {1: "/dev/null"})
except in_wine.Refused as refusal:
    print(refusal)
    sys.exit(125)
sys.exit(0)
"""


def test_a_run_without_its_namespace_refuses_before_wine():
    with tempfile.TemporaryDirectory() as folder:
        env = stand_ins(folder)
        template = os.path.join(folder, "template")
        os.mkdir(template)
        open(os.path.join(template, in_wine.READY), "w").close()
        r = subprocess.run([sys.executable, "-c", WITHOUT_NAMESPACE, os.path.dirname(IN_WINE),
                            os.path.join(folder, "probe.exe"), template],
                           env=env, capture_output=True, text=True, timeout=60)
        check_problems([p for p, bad in (
            (f"exit {r.returncode}, not the refusal's 125", r.returncode != 125),
            ("it did not say why", "wine is not started here" not in r.stdout),
            ("wine was started", os.path.exists(env["LINEA_STAND_IN_MARK"])),
            ("a wine prefix was made", os.listdir(template) != [in_wine.READY]),
        ) if bad], r.stdout + r.stderr)


def test_a_run_in_its_namespace_with_stand_ins():
    with tempfile.TemporaryDirectory() as folder:
        env = stand_ins(folder)
        env["TMPDIR"] = os.path.join(folder, "tmp")
        os.mkdir(env["TMPDIR"])
        template = os.path.join(folder, "template")
        master, slave = os.openpty()
        pty = os.ttyname(slave)
        try:
            r = subprocess.run([sys.executable, IN_WINE, "--template", template,
                                "--com", f"1={pty}", "--com", "12=/dev/null",
                                os.path.join(folder, "probe.exe"), "a b", "c"],
                               env=env, capture_output=True, text=True, timeout=60)
        finally:
            os.close(master)
            os.close(slave)
        check(os.path.exists(env["LINEA_STAND_IN_REPORT"]), f"wine was not run: {r.stderr}")
        with open(env["LINEA_STAND_IN_REPORT"]) as f:
            seen = json.load(f)
        with open(env["LINEA_STAND_IN_SERVER_LOG"]) as f:
            server = f.read().split()
        ptys = [n for n in in_wine.SERIAL if seen["dev"].get(n, [0, 0])[0] == CHR
                and seen["dev"][n][1] in in_wine.PTY_MAJORS]
        check_problems([p for p, bad in (
            (f"exit {r.returncode}, not the program's 7", r.returncode != 7),
            (f"the program's words: {seen['argv']}",
             seen["argv"] != [os.path.join(folder, "probe.exe"), "a b", "c"]),
            (f"the check inside refused: {seen['check_says']}", seen["check"] != 0),
            (f"/dev held {sorted(seen['dev'])}", set(seen["dev"]) != in_wine.ALLOWED),
            (f"ptys over only {ptys}", ptys != in_wine.SERIAL),
            ("COM1 not mapped to the test's pty", f'"COM1"="{pty}"' not in seen["registry"]),
            ("COM12 not mapped", '"COM12"="/dev/null"' not in seen["registry"]),
            ("the prefix is not an overlay", not seen["prefix_mount"]),
            ("the prefix is not in TMPDIR",
             not seen["prefix"].startswith(env["TMPDIR"] + os.sep)),
            ("wine's own TMPDIR is not in the run's folder",
             not seen["tmpdir"].startswith(env["TMPDIR"] + os.sep)),
            (f"WINEDEBUG {seen['debug']}", seen["debug"] != "-all"),
            (f"wineserver was not ended (-k): {server}", "-k" not in server),
            ("the template has no ready mark",
             not os.path.exists(os.path.join(template, in_wine.READY))),
            (f"the run left {os.listdir(env['TMPDIR'])}", os.listdir(env["TMPDIR"])),
        ) if bad], r.stdout + r.stderr)


if __name__ == "__main__":
    main(["IN_WINE"])
