"""The table of command-line cases (cmdline.cases) and the comparison both programs share.

Format, one item a line; '#' starts a comment line:

    define NAME = TEXT       a piece of expected output, used as {NAME}
    file NAME = TEXT         a file put beside the program for every case (NAME upper case)
    case LABEL | OPTIONS | ARGUMENTS | STATUS | OUTPUT

OPTIONS: '-' or key=value words:
    entry0=TEXT   the program's own path as entry 0 (default C:\\LINEA.COM; "" is empty)
    name=TEXT     what {name} stands for in OUTPUT: the expected program name (default
                  LINEA; name= is empty)
    where=linux   the case runs only on the Linux program (DOS cannot start a program by
                  an empty or long name; runs that wait for keys need a window in DOSBox)
ARGUMENTS: the user's arguments, split at blanks.
STATUS: the exit status.
OUTPUT: every byte of standard output. Escapes: \\r \\n \\t \\\\ \\xHH \\{ ; {NAME} is a
define, {name} or {version} (the project's, as the build gives it: version()). Nothing is
added: a line end the program writes is spelled \\r\\n.
"""

import os
import re

TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cmdline.cases")
TOP = os.path.join(os.path.dirname(TABLE), "..", "..")


def version():
    """The project's version, the one the build gives both programs (LINEA_VERSION): ctest
    puts CMake's PROJECT_VERSION in every test's environment as LINEA_VERSION; a run by
    hand, without it, reads project() in the top CMakeLists.txt."""
    if os.environ.get("LINEA_VERSION"):
        return os.environ["LINEA_VERSION"]
    with open(os.path.join(TOP, "CMakeLists.txt")) as f:
        found = re.search(r"^project\(linea VERSION ([0-9.]+)", f.read(), re.MULTILINE)
    if not found:
        raise TableError("CMakeLists.txt: no project(linea VERSION ...)")
    return found.group(1)


class Case:
    def __init__(self, label, entry0, name, where, arguments, status, output):
        self.label = label
        self.entry0 = entry0
        self.name = name
        self.where = where
        self.arguments = arguments
        self.status = status
        self.output = output  # bytes


class TableError(Exception):
    pass


def _unescape(text, defines, name, line_number):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\":
            nxt = text[i + 1:i + 2]
            if nxt == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            simple = {"r": b"\r", "n": b"\n", "t": b"\t", "\\": b"\\", "{": b"{", "|": b"|"}
            if nxt not in simple:
                raise TableError(f"line {line_number}: unknown escape \\{nxt}")
            out += simple[nxt]
            i += 2
        elif c == "{":
            end = text.index("}", i)
            key = text[i + 1:end]
            if key == "name":
                out += name.encode("latin-1")
            elif key == "version":
                out += version().encode("latin-1")
            elif key in defines:
                out += _unescape(defines[key], defines, name, line_number)
            else:
                raise TableError(f"line {line_number}: nothing defined as {{{key}}}")
            i = end + 1
        else:
            out += c.encode("latin-1")
            i += 1
    return bytes(out)


def _options(text, line_number):
    options = {"entry0": "C:\\LINEA.COM", "name": "LINEA", "where": "both"}
    if text.strip() == "-":
        return options
    for word in text.split():
        key, sep, value = word.partition("=")
        if not sep or key not in options:
            raise TableError(f"line {line_number}: unknown option {word!r}")
        options[key] = "" if value == '""' else value
    if options["where"] not in ("both", "linux"):
        raise TableError(f"line {line_number}: where is both or linux")
    return options


def load(path=TABLE, defines=None):
    """Gives (cases, files): the cases in table order and {file name: bytes}."""
    defines = {} if defines is None else defines
    files, cases, labels = {}, [], set()
    with open(path, encoding="latin-1") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            keyword, _, rest = line.partition(" ")
            if keyword in ("define", "file"):
                key, sep, value = rest.partition(" = ")
                if not sep:
                    key, sep, value = rest.rstrip().partition(" =")
                if not sep:
                    raise TableError(f"line {number}: {keyword} NAME = TEXT")
                if keyword == "define":
                    defines[key.strip()] = value
                else:
                    files[key.strip().upper()] = _unescape(value, defines, "", number)
            elif keyword == "case":
                fields = [x.strip() for x in rest.split("|", 4)]
                if len(fields) != 5:
                    raise TableError(f"line {number}: case LABEL | OPTIONS | ARGUMENTS | STATUS | OUTPUT")
                label, options, arguments, status, output = fields
                if not re.fullmatch(r"[A-Za-z0-9_.-]+", label) or label in labels:
                    raise TableError(f"line {number}: label {label!r} is not a new plain word")
                labels.add(label)
                o = _options(options, number)
                cases.append(Case(label, o["entry0"], o["name"], o["where"], arguments.split(),
                                  int(status), _unescape(output, defines, o["name"], number)))
            else:
                raise TableError(f"line {number}: a line begins with define, file or case")
    return cases, files


def expand(text, name="LINEA", path=TABLE):
    """Expected bytes written with the table's escapes and defines, for tests of their own."""
    defines = {}
    load(path, defines)
    return _unescape(text, defines, name, 0)


def find(label, path=TABLE):
    cases, files = load(path)
    for case in cases:
        if case.label == label:
            return case, files
    raise TableError(f"no case {label!r} in {path}")


def first_difference(got, want):
    """Where two byte strings first differ (the shorter's length when it begins the other)."""
    return next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))


def compare(case, status, output):
    """Gives '' when status and output are the case's, else what differs."""
    problems = []
    if status != case.status:
        problems.append(f"exit status {status}, expected {case.status}")
    if output != case.output:
        if output is None:
            problems.append("no output file was written")
        else:
            at = first_difference(output, case.output)
            problems.append(
                f"output differs from byte {at} on ({len(output)} bytes, expected "
                f"{len(case.output)})\n  got:      {output[max(0, at - 20):at + 60]!r}\n"
                f"  expected: {case.output[max(0, at - 20):at + 60]!r}")
    return "\n".join(problems)


def cpp_header(path=TABLE):
    """The table's defines as C++ string constants (linea_test::texts), {name} as LINEA: the
    one source of the expected texts for the tests in C++."""
    defines = {}
    load(path, defines)

    def literal(data):
        escapes = {0x0D: "\\r", 0x0A: "\\n", 0x09: "\\t", 0x22: '\\"', 0x5C: "\\\\"}
        return '"' + "".join(escapes.get(b, chr(b) if 0x20 <= b < 0x7F else "\\%03o" % b)
                             for b in data) + '"'

    # Constants, one of each for the whole program and set before any code runs: a text
    # read while another file's statics are made is whole, whichever file is made first.
    lines = ["// Made from tests/cases/cmdline.cases by tests/cases/cases.py --header; not edited.",
             "#pragma once", "", "#include <string_view>", "", "namespace linea_test::texts {", "",
             "using namespace std::string_view_literals;", ""]
    for key in defines:
        text = _unescape("{" + key + "}", defines, "LINEA", 0)
        lines.append(f"inline constexpr std::string_view {key} = {literal(text)}sv;")
    lines += ["", "} // namespace linea_test::texts", ""]
    return "\n".join(lines)


if __name__ == "__main__":
    import sys
    # --list: one "label where" line per case, for the test registration.
    if sys.argv[1:2] == ["--list"]:
        for case in load(sys.argv[2] if len(sys.argv) > 2 else TABLE)[0]:
            print(case.label, case.where)
    # --header FILE: the defines for the C++ tests, written only when they changed.
    if sys.argv[1:2] == ["--header"]:
        text = cpp_header()
        old = open(sys.argv[2]).read() if os.path.exists(sys.argv[2]) else None
        if text != old:
            with open(sys.argv[2], "w") as f:
                f.write(text)


def choose(wanted, default=lambda case: True, path=TABLE):
    """The table's cases named in wanted (a command line's labels), or every case default
    lets through when it names none; TableError for a name the table does not have."""
    cases, _ = load(path)
    chosen = [c for c in cases if c.label in wanted] if wanted else \
        [c for c in cases if default(c)]
    unknown = set(wanted) - {c.label for c in chosen}
    if unknown:
        raise TableError("unknown cases: " + " ".join(sorted(unknown)))
    return chosen
