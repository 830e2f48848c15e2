"""The tree's Markdown documents point where they say: every relative link and image of
every tracked .md file names a file or folder of the tree, and every #anchor (in the same
file or in another .md file) is a heading there, as GitHub and most viewers make anchors
from headings. Links to the web are not followed.

    python3 test_links.py
"""

import difflib
import os
import re
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

from runner import check, check_problems, each, main  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def markdown_files():
    """The .md files git tracks, or every .md file of the tree outside build folders when it
    is no git checkout (an unpacked source archive)."""
    r = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "*.md"], capture_output=True)
    if r.returncode == 0:
        return sorted(n.decode() for n in r.stdout.split(b"\0") if n)
    found = []
    for top, dirs, files in os.walk(ROOT):
        dirs[:] = [d for d in dirs if d != ".git" and not d.startswith("build")]
        found += [os.path.relpath(os.path.join(top, n), ROOT) for n in files if n.endswith(".md")]
    return sorted(found)


def prose(text):
    """The lines of a Markdown text outside fenced code blocks, with their numbers."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        m = re.match(r"\s*(```+|~~~+)", line)
        if m:
            if fence is None:
                fence = m.group(1)[0] * 3
            elif m.group(1).startswith(fence):
                fence = None
            continue
        if fence is None:
            yield number, line


def without_code_spans(line):
    return re.sub(r"(`+)(.+?)\1", "", line)


def slug(heading):
    """The anchor a heading gets: its text without Markdown's marks, lower case, punctuation
    dropped but for - and _, each space a -."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading.strip())  # a link: its text
    text = text.replace("`", "").lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    """The anchors of a Markdown text: one a heading (a repeated one with -1, -2, ... after
    it), and the ids and names of HTML anchors."""
    found, seen = set(), {}
    for _, line in prose(text):
        m = re.match(r" {0,3}#{1,6}\s+(.*?)\s*#*\s*$", line)
        if m:
            base = slug(m.group(1))
            n = seen.get(base, 0)
            seen[base] = n + 1
            found.add(base if n == 0 else f"{base}-{n}")
        for m in re.finditer(r"<a\s+(?:id|name)=\"([^\"]+)\"", line):
            found.add(m.group(1))
    return found


def links(text):
    """(line number, target) of each inline link and image, and of each reference
    definition."""
    for number, line in prose(text):
        line = without_code_spans(line)
        for m in re.finditer(r"!?\[[^\]]*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)", line):
            yield number, m.group(1)
        m = re.match(r" {0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)", line)
        if m:
            yield number, m.group(1)


def read(name):
    with open(os.path.join(ROOT, name), encoding="utf-8") as f:
        return f.read()


def problems_of(name, text, cache):
    """What is wrong with the links of the document `name` (a path in the tree) whose text
    is `text`; cache keeps the anchors of the documents read so far."""
    cache.setdefault(name, anchors(text))
    problems = []
    for number, target in links(text):
        if not target or re.match(r"[a-z][a-z0-9+.-]*:", target, re.I):
            continue  # the web, mail
        path, _, anchor = target.partition("#")
        path = urllib.parse.unquote(path)
        if path.startswith("/"):
            problems.append(f"{name}:{number}: {target}: an absolute path, not one in the tree")
            continue
        where = os.path.normpath(os.path.join(os.path.dirname(name), path)) if path else name
        if where.startswith(".."):
            problems.append(f"{name}:{number}: {target}: outside the tree")
            continue
        if where != name and not os.path.exists(os.path.join(ROOT, where)):
            problems.append(f"{name}:{number}: {target}: no {where} in the tree")
            continue
        if not anchor:
            continue
        if not where.endswith(".md"):
            problems.append(f"{name}:{number}: {target}: an anchor into {where}, no Markdown file")
            continue
        if where not in cache:
            cache[where] = anchors(read(where))
        if anchor not in cache[where]:
            near = difflib.get_close_matches(anchor, cache[where], 3)
            problems.append(f"{name}:{number}: {target}: no heading in {where} makes "
                            f"#{anchor}" + (f" (there are {', '.join(near)})" if near else ""))
    return problems


def test_every_relative_link_and_anchor_resolves():
    files = markdown_files()
    check("README.md" in files, f"README.md among the documents: {files}")
    cache, problems, count = {}, [], 0
    for name in files:
        count += sum(1 for _ in links(read(name)))
        problems += problems_of(name, read(name), cache)
    check_problems(problems)
    return f"{len(files)} files, {count} links"


# The checker itself, on texts with a known answer: (name, the document's text, what it must
# find wrong, each a part of a problem's text; [] for none).
SELF = [
    ("a_good_anchor", "# The two commands\n[x](#the-two-commands)\n", []),
    ("code_and_punctuation", "## `LINEA.COM` on DOS: DOSBox's nullmodem\n"
     "[x](#lineacom-on-dos-dosboxs-nullmodem)\n", []),
    ("a_repeated_heading", "# A\n## A\n[x](#a-1)\n[y](#a-2)\n", ["#a-2"]),
    ("a_missing_anchor", "# Usage\n[x](#usage-1)\n", ["#usage-1"]),
    ("a_missing_file", "![p](../bench/dos-receive/capacity.png)\n", ["capacity.png"]),
    ("a_file_and_its_anchor", "[x](docs/design.md#the-builds)\n[y](LICENSE)\n", []),
    ("an_anchor_in_another_file", "[x](docs/design.md#the-build)\n", ["#the-build"]),
    ("code_is_no_link", "```\n[x](#nowhere)\n```\n`[y](#nowhere)`\n", []),
    ("the_web", "[x](https://example.org/#nowhere)\n", []),
]


@each(SELF, lambda case: case[0])
def test_the_checker_finds_what_is_wrong(case):
    name, text, wrong = case
    found = problems_of(f"{name}.md", text, {})  # a document at the top of the tree
    check(len(found) == len(wrong) and all(w in p for w, p in zip(wrong, found)),
          f"found {found}, wanted {wrong}")


if __name__ == "__main__":
    main([])
