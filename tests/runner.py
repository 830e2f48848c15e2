"""How every Python test of the tree runs: its cases under unittest, found by name or by
mark, so that no case written can be left off a list. A test file ends in

    if __name__ == "__main__":
        main(["LINEA"])          # the command line's first word bound to the name LINEA

and every test_* function it holds is a case, in the file's order; one marked with
@each(rows, name) is a case a row, called with the row. A file may instead be split into
groups, each run as a test of its own so that ctest runs them side by side: every function
or unittest.TestCase class of the file marked @group is one (a file holds cases or groups,
not both). A group is named by its own name, or @group("name"); a group function marked
@each too is a group a row, named NAME_ROW; a class's test methods are its cases.

A case fails one way: check(condition, message) fails it with the message, and
check_problems(problems) with each of a list; anything else a case raises is an error of
the test itself. A case of several parts that should each be seen says each as it ends
with check_part(name, problems): "ok   NAME", or "FAIL NAME" and its problems, and goes on
to its next part; it fails at its end, naming the parts that failed. A case may return a
short note (a time, a count), shown after its "ok". setUpModule and tearDownModule, where
the file has them, run before and after all the cases. A case marked
@not_under_emulator(reason) is skipped with the reason when the programs run under
qemu-user (LINEA_EMULATOR, a cross build's tests); a file whose every case was skipped
exits with 77.

    main(params, workers=N)    N cases' bodies run at once (a DOSBox or QEMU run is a process
                               of its own and mostly waits), reported in the file's order

Every run has a temporary folder of its own, made under TMPDIR (or /tmp) and removed when
the run ends, whether its cases passed, failed or raised (or it got SIGTERM): the run and
every process it starts find it as TMPDIR and as tempfile's folder, so that what they make
there goes with it.

The command line's words are bound, in order, to the names in params, made absolute paths
(a name "*NAME" takes the words left, as they are, as a list); in a file of groups the word
after them names the group to run. Exits with 0 when every case passed and at least one
ran, 1 otherwise.

    python3 tests/runner.py --list FILE

prints what FILE holds without running it, as the build registers it with ctest: the line
"cases" and then its test_* functions (a run of the whole file is one test), or the line
"groups" and then its groups (each group a test of its own). A file that never reaches
main() is an error.
"""

import concurrent.futures
import functools
import os
import runpy
import shutil
import signal
import sys
import tempfile
import threading
import unittest

# Tracebacks of a failed case start in the test file, not in this runner (unittest leaves
# out the frames of a module that says so).
__unittest = True

# Set by --list: main() says what the file holds instead of running it.
_listing = False


# A cross build's tests run its programs under qemu-user, which LINEA_EMULATOR names (its
# words); empty for a build that runs them itself.
EMULATOR = os.environ.get("LINEA_EMULATOR", "").split()


class Failure(Exception):
    """A check of a case that did not hold."""


def not_under_emulator(reason):
    """Marks a case (or group) that cannot pass under qemu-user for a reason of qemu-user's
    own, not the program's: there it is skipped with the reason; run natively, it runs."""
    def mark(function):
        @functools.wraps(function)
        def case(*args):
            if EMULATOR:
                raise unittest.SkipTest(f"under qemu-user: {reason}")
            return function(*args)
        return case
    return mark


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_problems(problems, detail=""):
    """Fails the case when problems (a list of texts) is not empty: each on a line of its
    own, then detail (what the run gave, for the reader)."""
    if problems:
        raise Failure("\n  " + "\n  ".join(problems) + (f"\n{detail}" if detail else ""))


# The parts of the case running in this thread that failed (check_part), or None outside a
# case.
_parts = threading.local()


def check_part(name, problems):
    """Ends a part of the case: says it, "ok   NAME" or "FAIL NAME" and each of problems (a
    list of texts) on a line of its own; the case goes on, and fails at its end when a part
    failed."""
    failed = getattr(_parts, "failed", None)
    if failed is None:
        raise RuntimeError("check_part outside a case")
    said = "\n" if not _parts.said else ""  # the first on a line of its own, after the case
    _parts.said = True
    if problems:
        print(f"{said}FAIL {name}:\n  " + "\n  ".join(problems), flush=True)
        failed.append(name)
    else:
        print(f"{said}ok   {name}", flush=True)


def _with_parts(body):
    """body as a case: failed when a part of it failed (check_part)."""
    @functools.wraps(body)
    def case():
        failed = []
        _parts.failed, _parts.said = failed, False
        try:
            note = body()
        except Failure as failure:
            if failed:  # the parts that failed before it, named too
                failure.args = (f"{failure}\n(and the parts that failed before it: "
                                f"{'; '.join(failed)})",)
            raise
        finally:
            _parts.failed = None
        check(not failed, f"the parts that failed: {'; '.join(failed)}")
        return note
    return case


def group(entry):
    """Marks a function, or a unittest.TestCase class, as a group of the file (a test of its
    own), named by its own name; @group("name") names it otherwise."""
    if isinstance(entry, str):
        def named(marked):
            marked.group_name = entry
            return marked
        return named
    entry.group_name = entry.__name__
    return entry


def each(rows, name=str):
    """Makes a test function a case a row of rows (a list, or a function giving it once the
    command line is bound), named by name(row)."""
    def mark(function):
        function.rows, function.row_name = rows, name
        return function
    return mark


class _Case(unittest.TestCase):
    # check() raises Failure: a failed case, where anything else is an error in the test
    failureException = Failure

    def __init__(self, name, body):
        super().__init__("_run")
        self._name, self._body, self.note = name, body, None

    def _run(self):
        self.note = self._body()

    def __str__(self):
        return self._name

    def id(self):
        return self._name

    def shortDescription(self):
        return None


class _Result(unittest.TextTestResult):
    def addSuccess(self, test):
        note = getattr(test, "note", None)
        if not note or not self.showAll:
            return super().addSuccess(test)
        unittest.TestResult.addSuccess(self, test)
        self.stream.writeln(f"ok   {note}")
        self.stream.flush()
        self._newline = True


def bind(module, params):
    """The command line's words bound to the module's names in params."""
    words = sys.argv[1:]
    for name in params:
        if name.startswith("*"):
            setattr(module, name[1:], list(words))
            words = []
        elif words:
            setattr(module, name, os.path.abspath(words.pop(0)))
    return words


def cases_of(module):
    """(name, body) of every case the module's test_* functions make, in the file's order."""
    cases = []
    for f in _test_functions(module):
        rows = getattr(f, "rows", None)
        if rows is None:
            cases.append((f.__name__, f))
            continue
        for row in rows() if callable(rows) else rows:
            cases.append((f"{f.__name__}: {f.row_name(row)}", functools.partial(f, row)))
    return cases


def groups_of(module):
    """{name: entry} of the module's groups (@group), in the file's order: a function marked
    @each a group a row; an error when two share a name."""
    found = {}
    for entry in list(vars(module).values()):
        if getattr(entry, "__module__", None) != module.__name__ or \
                "group_name" not in getattr(entry, "__dict__", {}):
            continue  # not the file's own, or not marked (a class marked is not its subclass)
        rows = None if _is_test_class(entry) else getattr(entry, "rows", None)
        if rows is None:
            named = [(entry.group_name, entry)]
        else:
            named = [(f"{entry.group_name}_{entry.row_name(row)}", functools.partial(entry, row))
                     for row in (rows() if callable(rows) else rows)]
        for name, body in named:
            if name in found:
                sys.exit(f"two groups named {name!r}")
            found[name] = body
    return found


def _outcome(future):
    """What a body run in the pool gave, or what it raised, raised again here."""
    error = future.exception()
    if error is not None:
        raise error
    return future.result()


def run_cases(cases, workers=1):
    """The (name, body) pairs under unittest, workers of the bodies at once; exits with the
    status (1 too when there was nothing to run)."""
    cases = [(name, _with_parts(body)) for name, body in cases]
    pool = None
    if workers > 1 and len(cases) > 1:
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=workers)
        futures = [pool.submit(body) for _, body in cases]
        cases = [(name, functools.partial(_outcome, future))
                 for (name, _), future in zip(cases, futures)]
    suite = unittest.TestSuite(_Case(name, body) for name, body in cases)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2, resultclass=_Result).run(suite)
    if pool:
        pool.shutdown()
    # 77 (ctest's SKIP_RETURN_CODE) when every case that ran was skipped
    if result.wasSuccessful() and result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(77)
    sys.exit(0 if result.wasSuccessful() and result.testsRun else 1)


def _is_test_class(entry):
    return isinstance(entry, type) and issubclass(entry, unittest.TestCase)


def run_test_class(test_class):
    """A unittest.TestCase class's test methods as the cases; exits with the status."""
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(test_class)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2, resultclass=_Result).run(suite)
    sys.exit(0 if result.wasSuccessful() and result.testsRun else 1)


def _test_functions(module):
    """The module's test_* functions, in the file's order."""
    return sorted((f for n, f in vars(module).items()
                   if n.startswith("test_") and callable(f) and f.__module__ == module.__name__),
                  key=lambda f: f.__code__.co_firstlineno)


def _print_listing(module, groups):
    if not groups:
        print("cases")
        for f in _test_functions(module):
            print(f.__name__)
    else:
        print("groups")
        for name in groups:
            print(name)
    sys.stdout.flush()


def main(params, workers=1):
    """Runs the file's cases as the module's docstring says."""
    module = sys.modules["__main__"]
    groups = groups_of(module)
    if groups and _test_functions(module):
        sys.exit(f"{module.__file__}: both test_* cases and @group groups; a file holds one "
                 "or the other")
    if _listing:
        _print_listing(module, groups)
        sys.exit(0)
    words = bind(module, params)
    folder = tempfile.mkdtemp(prefix="linea-test-")
    os.environ["TMPDIR"] = tempfile.tempdir = folder
    # Ended by SIGTERM (kill, a closed terminal) the run removes its folder too.
    def ended(number, frame):
        shutil.rmtree(folder, ignore_errors=True)
        os._exit(128 + number)
    signal.signal(signal.SIGTERM, ended)
    try:
        getattr(module, "setUpModule", lambda: None)()
        try:
            if not groups:
                cases = cases_of(module)
            else:
                name = words[0] if words else None
                if name not in groups:
                    sys.exit(f"no group {name!r}; the groups: {', '.join(groups)}")
                if _is_test_class(groups[name]):
                    run_test_class(groups[name])
                cases = [(f"test_{name}", groups[name])]
            run_cases(cases, workers)
        finally:
            getattr(module, "tearDownModule", lambda: None)()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def _list(path):
    """runner.py --list FILE: FILE run as a test file is, up to its main()."""
    global _listing
    _listing = True
    sys.argv = [path]
    sys.path.insert(0, os.path.dirname(path))  # as when FILE itself is run
    try:
        runpy.run_path(path, run_name="__main__")
    except SystemExit as end:
        return end.code
    print(f"{path}: no main([...]) of tests/runner.py at its end, so it would not run",
          file=sys.stderr)
    return 1


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] != "--list":
        sys.exit("usage: runner.py --list FILE")
    # The test file imports this file as the module runner: that copy is the one told.
    import runner
    sys.exit(runner._list(os.path.abspath(sys.argv[2])))
