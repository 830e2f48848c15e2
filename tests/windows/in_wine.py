#!/usr/bin/env python3
"""Runs a Windows program under wine, and only ever inside a mount namespace of its own.

    in_wine.py [--template DIR] [--com N=PATH]... [--] PROGRAM [ARGS...]
    in_wine.py --check

Wine's mount manager links COM1 to COM4 to /dev/ttyS0 to /dev/ttyS3 at every start of a
prefix, whatever the registry says (and with HKLM\\Software\\Wine\\Ports set it still maps
them as COM5 to COM8); on this kind of machine /dev/ttyS0 can be the system console. So wine
never sees the machine's /dev. The launcher, run as root:

- unshares a mount namespace with private propagation, in which /dev is a tmpfs holding
  null, zero, urandom, random, tty and ptmx (bound from the machine's), the machine's
  devpts on pts, a tmpfs on shm, and ttyS0 to ttyS3 as files each with a pty of the
  launcher's own bound over it;
- gives the run a wine prefix of its own in a folder of TMPDIR: an overlay whose lower
  layer is a prefix made once by `wineboot -i` (the template, DIR, made here under a lock
  when it is not there yet: a build's first wine run takes the seconds wineboot takes, each
  later one only wine's own start), its upper layer in that folder, so that nothing a run
  does reaches another;
- maps COMn to PATH (a pty of the test's, `--com n=PATH`) in the prefix's registry;
- checks that it is where it should be (check_here: a mount namespace that is not the one
  it started in nor PID 1's, /dev a tmpfs holding only those nodes, every /dev/ttyS* a pty
  bound over a file) and refuses to start wine otherwise;
- runs PROGRAM with wine (standard input, output and error are the launcher's own), then
  ends the prefix's wineserver with every process it had, removes the folder and exits with
  PROGRAM's exit status (128 + N for a signal N).

`--check` runs the check alone where the launcher is started and says what it finds (exit 0
when wine could start there, 1 otherwise): outside such a namespace it refuses.

DIR defaults to wine-template in the nearest folder above PROGRAM that holds a
CMakeCache.txt (the build's own). LINEA_WINE and LINEA_WINESERVER name other wine and
wineserver programs (the tests of this launcher give it stand-ins).
"""

import ctypes
import fcntl
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import tty

CLONE_NEWNS = 0x00020000
MS_BIND = 0x1000
MS_MOVE = 0x2000
MS_REC = 0x4000
MS_PRIVATE = 1 << 18
MS_NOSUID = 0x2
MNT_DETACH = 2

# /dev as wine sees it: these character devices (major, minor), bound from the machine's.
DEVICES = {"null": (1, 3), "zero": (1, 5), "random": (1, 8), "urandom": (1, 9),
           "tty": (5, 0), "ptmx": (5, 2)}
SERIAL = [f"ttyS{n}" for n in range(4)]
ALLOWED = set(DEVICES) | set(SERIAL) | {"pts", "shm"}
# Unix 98 pty slaves (devices.txt: 136-143).
PTY_MAJORS = range(136, 144)
READY = ".linea-template-ready"


class Refused(Exception):
    """wine would not be started here: what the check found."""


def _libc():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong,
                           ctypes.c_char_p]
    libc.umount2.argtypes = [ctypes.c_char_p, ctypes.c_int]
    return libc


def _call(result, what):
    if result != 0:
        error = ctypes.get_errno()
        raise OSError(error, f"{what}: {os.strerror(error)}")


def mount(source, target, fstype=None, flags=0, data=None):
    enc = lambda s: s.encode() if s is not None else None
    _call(_libc().mount(enc(source), enc(target), enc(fstype), flags, enc(data)),
          f"mount {source} on {target}")


def mount_namespace(pid="self"):
    """The mount namespace's name (mnt:[inode]) of the process, or None where it cannot be
    read (PID 1's, in some containers)."""
    try:
        return os.readlink(f"/proc/{pid}/ns/mnt")
    except OSError:
        return None


def mounts(text):
    """{mount point: file system type} of the mounts /proc/self/mountinfo's text says are
    seen: a mount over another on the same point, or over a folder holding mounts (a /dev
    moved over the machine's), hides it."""
    entries = []
    for line in text.splitlines():
        if " - " not in line:
            continue
        fields, after = line.split(" - ", 1)
        fields, after = fields.split(), after.split()
        if len(fields) < 5:
            continue
        point = fields[4].replace("\\040", " ")
        entries.append((fields[0], fields[1], point, after[0] if after else ""))
    seen = {}

    def visible(point):
        if point in seen:
            return seen[point]
        if point == "/":
            parents = {e[0] for e in entries}
            found = [e for e in entries if e[2] == "/" and e[1] not in parents - {e[0]}]
            top = found[0] if found else None
        else:
            up = os.path.dirname(point)
            while visible(up) is None:
                up = os.path.dirname(up)
            under = visible(up)
            top = next((e for e in entries if e[2] == point and e[1] == under[0]), None)
        while top is not None:
            over = next((e for e in entries if e[2] == point and e[1] == top[0]), None)
            if over is None:
                break
            top = over
        seen[point] = top
        return top

    return {e[2]: visible(e[2])[3] for e in entries if visible(e[2]) is not None}


def look():
    """What check() needs, read from this process's own view of the system."""
    entries = {}
    try:
        names = os.listdir("/dev")
    except OSError:
        names = []
    for name in names:
        try:
            s = os.lstat(f"/dev/{name}")
        except OSError:
            continue
        entries[name] = (stat.S_IFMT(s.st_mode), os.major(s.st_rdev), os.minor(s.st_rdev))
    with open("/proc/self/mountinfo") as f:
        info = f.read()
    return {"namespace": mount_namespace(), "init_namespace": mount_namespace(1),
            "started_in": os.environ.get("LINEA_WINE_STARTED_IN"),
            "mounts": mounts(info), "dev": entries}


def check(seen):
    """The reasons (a list of texts) why wine must not start in the view seen (look()'s);
    empty when it may."""
    reasons = []
    own = seen["namespace"]
    others = [n for n in (seen["init_namespace"], seen["started_in"]) if n]
    if not own or not others:
        reasons.append("cannot tell that this is a mount namespace of its own "
                       "(neither PID 1's nor the starting one's is known)")
    elif own in others:
        reasons.append(f"in the machine's mount namespace ({own}), not one of its own")
    points = seen["mounts"]
    if points.get("/dev") != "tmpfs":
        reasons.append(f"/dev is {points.get('/dev', 'not a mount')}, not a tmpfs of its own")
    if points.get("/dev/pts") != "devpts":
        reasons.append("/dev/pts is not a devpts")
    dev = seen["dev"]
    extra = sorted(name for name in dev if name not in ALLOWED and not name.startswith("ttyS"))
    if extra:
        shown = ", ".join(extra[:8]) + (", ..." if len(extra) > 8 else "")
        reasons.append(f"/dev holds {len(extra)} entries that should not be there: {shown}")
    for name in sorted(dev):
        kind, major, minor = dev[name]
        if name in extra:
            continue
        elif name in DEVICES and (kind != stat.S_IFCHR or (major, minor) != DEVICES[name]):
            reasons.append(f"/dev/{name} is not the device {DEVICES[name]}")
        elif name.startswith("ttyS") and (points.get(f"/dev/{name}") != "devpts"
                                          or kind != stat.S_IFCHR or major not in PTY_MAJORS):
            reasons.append(f"/dev/{name} is not a pty bound over a file")
    for name in SERIAL:
        if name not in dev:
            reasons.append(f"/dev/{name} is missing (wine would find nothing in its place)")
    return reasons


def check_here():
    reasons = check(look())
    if reasons:
        raise Refused("in_wine.py: wine is not started here:\n  " + "\n  ".join(reasons))


def find(variable, names):
    if os.environ.get(variable):
        return os.environ[variable]
    for name in names:
        path = name if os.path.isabs(name) else shutil.which(name)
        if path and os.access(path, os.X_OK):
            return path
    sys.exit(f"in_wine.py: no {names[-1]} (Debian's wine64)")


def private_dev(folder):
    """/dev as wine sees it, built in folder/dev and moved over /dev; the masters of the
    ptys bound over ttyS0..3, kept open for the run."""
    dev = os.path.join(folder, "dev")
    os.mkdir(dev)
    mount("tmpfs", dev, "tmpfs", MS_NOSUID, "mode=755")
    for name in DEVICES:
        open(os.path.join(dev, name), "w").close()
        mount(f"/dev/{name}", os.path.join(dev, name), None, MS_BIND)
    os.mkdir(os.path.join(dev, "pts"))
    mount("/dev/pts", os.path.join(dev, "pts"), None, MS_BIND)
    os.mkdir(os.path.join(dev, "shm"))
    mount("tmpfs", os.path.join(dev, "shm"), "tmpfs", MS_NOSUID, "mode=1777")
    masters = []
    for name in SERIAL:
        master, slave = os.openpty()
        tty.setraw(master)
        open(os.path.join(dev, name), "w").close()
        mount(os.ttyname(slave), os.path.join(dev, name), None, MS_BIND)
        os.close(slave)
        masters.append(master)
    mount(dev, "/dev", None, MS_MOVE)
    return masters


def enter_namespace(folder):
    """This process in a mount namespace of its own with /dev as wine sees it (private_dev's);
    the namespace it started in is left in LINEA_WINE_STARTED_IN for the check."""
    os.environ["LINEA_WINE_STARTED_IN"] = mount_namespace() or ""
    _call(_libc().unshare(CLONE_NEWNS), "unshare(CLONE_NEWNS)")
    mount("none", "/", None, MS_REC | MS_PRIVATE)
    return private_dev(folder)


def wine_environment(prefix, wineserver, temp):
    """wine's environment; its server's socket goes in temp (wine makes it under TMPDIR)."""
    os.makedirs(temp, exist_ok=True)
    env = dict(os.environ, TMPDIR=temp)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env.update(WINEPREFIX=prefix, WINESERVER=wineserver,
               WINEDEBUG=os.environ.get("LINEA_WINEDEBUG", "-all"),
               WINEDLLOVERRIDES="mscoree,mshtml=")
    return env


def end_server(env, wineserver):
    """Ends the prefix's wineserver and every process it has, and waits for it."""
    subprocess.run([wineserver, "-k"], env=env, stderr=subprocess.DEVNULL)
    subprocess.run([wineserver, "-w"], env=env, stderr=subprocess.DEVNULL)


def make_template(template, wine, wineserver, temp):
    """The prefix every run's overlay starts from, made by wineboot once (under a lock: the
    tests of a build start side by side)."""
    os.makedirs(os.path.dirname(os.path.abspath(template)), exist_ok=True)
    with open(template + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(template, READY)):
            return
        shutil.rmtree(template, ignore_errors=True)
        os.mkdir(template)
        env = wine_environment(template, wineserver, temp)
        check_here()
        start = time.monotonic()
        subprocess.run([wine, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        subprocess.run([wineserver, "-w"], env=env, stderr=subprocess.DEVNULL)
        print(f"in_wine.py: made the wine prefix {template} in "
              f"{time.monotonic() - start:.1f} s", file=sys.stderr)
        open(os.path.join(template, READY), "w").close()


def reg_text(text):
    return text.replace("\\", "\\\\").replace('"', '\\"')


def map_ports(prefix, ports):
    """COMn to the paths of ports ({n: path}) in the prefix's registry file, read by the
    wineserver the run starts."""
    if not ports:
        return
    lines = [f"\n[Software\\\\Wine\\\\Ports] {int(time.time())}\n"]
    lines += [f'"COM{n}"="{reg_text(path)}"\n' for n, path in sorted(ports.items())]
    with open(os.path.join(prefix, "system.reg"), "a") as f:
        f.writelines(lines)


def default_template(program):
    folder = os.path.dirname(os.path.abspath(program))
    while folder != os.path.dirname(folder):
        if os.path.exists(os.path.join(folder, "CMakeCache.txt")):
            return os.path.join(folder, "wine-template")
        folder = os.path.dirname(folder)
    sys.exit(f"in_wine.py: {program} is in no build folder: give --template")


def run(program, args, template, ports):
    wine = find("LINEA_WINE", ["/usr/lib/wine/wine64", "wine64"])
    wineserver = find("LINEA_WINESERVER", ["/usr/lib/wine/wineserver64", "wineserver"])
    template = os.path.abspath(template or default_template(program))
    program = os.path.abspath(program)
    folder = tempfile.mkdtemp(prefix="wine-")
    masters = []
    prefix = os.path.join(folder, "prefix")
    env = None
    try:
        masters = enter_namespace(folder)
        check_here()
        make_template(template, wine, wineserver, os.path.join(folder, "boot"))
        for name in ("upper", "work", "prefix"):
            os.mkdir(os.path.join(folder, name))
        mount("overlay", prefix, "overlay", 0,
              f"lowerdir={template},upperdir={folder}/upper,workdir={folder}/work")
        map_ports(prefix, ports)
        env = wine_environment(prefix, wineserver, os.path.join(folder, "tmp"))
        check_here()
        child = subprocess.Popen([wine, program, *args], env=env)
        # Ctrl-C in the terminal is the program's (wine makes it a console event): the
        # launcher waits on. SIGTERM (ctest's timeout) and SIGHUP (the terminal closed) end
        # the run, and the launcher still ends wineserver and removes its folder.
        signal.signal(signal.SIGINT, lambda number, frame: None)
        for number in (signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, lambda number, frame: child.terminate())
        status = child.wait()
        return 128 - status if status < 0 else status
    finally:
        if env:
            end_server(env, wineserver)
        for master in masters:
            os.close(master)
        if os.path.ismount(prefix):
            _libc().umount2(prefix.encode(), MNT_DETACH)
        shutil.rmtree(folder, ignore_errors=True)


def main(argv):
    if argv == ["--check"]:
        reasons = check(look())
        for reason in reasons:
            print(f"in_wine.py: {reason}")
        print("in_wine.py: " + ("wine is not started here" if reasons else "wine may start here"))
        return 1 if reasons else 0
    template, ports = None, {}
    while argv and argv[0].startswith("--"):
        option = argv.pop(0)
        if option == "--":
            break
        if option == "--template" and argv:
            template = argv.pop(0)
        elif option == "--com" and argv and "=" in argv[0]:
            n, path = argv.pop(0).split("=", 1)
            ports[int(n)] = os.path.abspath(path)
        else:
            sys.exit(__doc__.split("\n\n")[1])
    if not argv:
        sys.exit(__doc__.split("\n\n")[1])
    try:
        return run(argv[0], argv[1:], template, ports)
    except Refused as refusal:
        print(refusal, file=sys.stderr)
        return 125


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
