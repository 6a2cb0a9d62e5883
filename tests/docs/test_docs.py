# SPDX-License-Identifier: MIT
"""The documentation against the product: README.md, CHANGELOG.md and docs/.

- Every subcommand and every option of both programs, as their own --help
  lists them, is documented: the subcommand appears as "PROGRAM SUBCOMMAND"
  in backticks on some page of docs/, and each of its options in an inline
  code span on such a page.
- Every version number in README.md and docs/ is the project's, as the top
  CMakeLists.txt declares it; find_package(tolvek X.Y) names its major.minor.
- Every relative link leads to a file that exists, and to a heading there.
- Every page of docs/ opens with a paragraph saying what it covers, is linked
  from README.md, and a page documenting a subcommand links to the exit
  statuses instead of leaving them out.

The programs are named by TOLVEK_PROGRAM and TOLVEK_GROUND_PROGRAM, the
source tree by TOLVEK_SOURCE_DIR.
"""

from __future__ import annotations

import glob
import os
import re
import subprocess
import unittest
from dataclasses import dataclass, field
from typing import Dict, Iterable, List, Optional, Set

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("TOLVEK_SOURCE_DIR", os.path.normpath(os.path.join(HERE, "..", "..")))
TOLVEK = os.environ.get("TOLVEK_PROGRAM", "tolvek")
TOLVEK_GROUND = os.environ.get("TOLVEK_GROUND_PROGRAM", "tolvek-ground")
EXIT_STATUS_PAGE = "exit-status.md"


# Markdown, as far as these checks need it.

_FENCE = re.compile(r"^(```|~~~)[^\n]*\n(.*?)^\1[ \t]*$", re.M | re.S)
_SPAN = re.compile(r"(?<!`)(`+)(?!`)(.+?)(?<!`)\1(?!`)", re.S)
_LINK = re.compile(r"(?<!!)\[(?:[^\]\[]|\[[^\]]*\])*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
_HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$", re.M)


@dataclass
class Page:
    path: str
    text: str
    fences: List[str] = field(default_factory=list)     # the contents of fenced code blocks
    spans: List[str] = field(default_factory=list)      # the contents of inline code spans
    prose: str = ""                                      # the text outside fenced blocks

    @property
    def name(self) -> str:
        return os.path.relpath(self.path, SOURCE_DIR)


def read_page(path: str) -> Page:
    with open(path, encoding="utf-8") as file:
        text = file.read()
    return parse_page(path, text)


def parse_page(path: str, text: str) -> Page:
    fences = [m.group(2) for m in _FENCE.finditer(text)]
    prose = _FENCE.sub("\n", text)
    spans = [m.group(2).strip() for m in _SPAN.finditer(prose)]
    return Page(path, text, fences, spans, prose)


def slug(heading: str) -> str:
    """The anchor a heading gets: lower case, punctuation dropped, blanks as '-'."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)   # a link's text
    text = text.replace("`", "").strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(page: Page) -> Set[str]:
    seen: Dict[str, int] = {}
    result = set()
    for m in _HEADING.finditer(page.prose):
        base = slug(m.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else f"{base}-{count}")
    return result


def has_token(text: str, token: str) -> bool:
    """Whether ``token`` (an option such as -o or --since) stands on its own in
    ``text``: not as part of a longer option or word."""
    return re.search(rf"(?<![\w-]){re.escape(token)}(?![\w-])", text) is not None


def mentions_command(text: str, program: str, subcommand: str) -> bool:
    name = os.path.basename(program)
    return re.search(rf"(?<![\w-]){re.escape(name)}\s+{re.escape(subcommand)}(?![\w-])", text) is not None


# The programs, as their own help describes them.

def help_text(*command: str) -> str:
    environment = dict(os.environ, COLUMNS="200", LC_ALL="C")
    result = subprocess.run(list(command) + ["--help"], capture_output=True, text=True, timeout=60, env=environment)
    if result.returncode != 0 or not result.stdout.strip():
        raise AssertionError(f"{' '.join(command)} --help: status {result.returncode}: {result.stderr.strip()}")
    return result.stdout


def options_in_help(text: str) -> List[str]:
    """The option strings of a help text: lines that begin, after two blanks,
    with an option (CLI11's "  -h,--help   ...", argparse's
    "  -o OUTPUT, --output OUTPUT   ..."), each split at its commas."""
    found: List[str] = []
    for line in text.splitlines():
        if not re.match(r"  -", line) or line.startswith("   "):
            continue
        column = re.split(r"\s{2,}", line.strip(), maxsplit=1)[0]
        for piece in re.split(r",\s*", column):
            word = piece.split()[0] if piece.split() else ""
            if re.fullmatch(r"--?[A-Za-z0-9][\w-]*", word) and word not in found:
                found.append(word)
    return found


def cli11_subcommands(text: str) -> List[str]:
    """The subcommands listed under "Subcommands:" in CLI11's help."""
    names: List[str] = []
    inside = False
    for line in text.splitlines():
        if re.match(r"^\S.*:\s*$", line):
            inside = line.strip() == "Subcommands:"
            continue
        m = re.match(r"^  ([a-z][\w-]*)(\s|$)", line)
        if inside and m:
            names.append(m.group(1))
    return names


def argparse_subcommands(text: str) -> List[str]:
    """The subcommands of argparse's "{a,b,c}" choice of a sub-parser."""
    m = re.search(r"^\s+\{([\w,-]+)\}", text, re.M)
    return m.group(1).split(",") if m else []


@dataclass
class Program:
    path: str
    options: List[str]                                   # of the program itself
    subcommands: Dict[str, List[str]]                    # name -> its options

    @property
    def name(self) -> str:
        return os.path.basename(self.path)


def describe_program(path: str, subcommands_of) -> Program:
    top = help_text(path)
    subcommands = {name: options_in_help(help_text(path, name)) for name in subcommands_of(top)}
    return Program(path, options_in_help(top), subcommands)


# The checks, as functions of pages, so that they are tested on made-up pages too.

def undocumented(program: Program, pages: List[Page]) -> List[str]:
    """What of ``program`` the pages leave out, each in words."""
    missing = []
    for option in program.options:
        if not any(has_token(span, option) for page in pages for span in page.spans):
            missing.append(f"{program.name} {option}: in no inline code span of docs/")
    for subcommand, options in program.subcommands.items():
        homes = [page for page in pages
                 if any(mentions_command(code, program.path, subcommand) for code in page.spans + page.fences)]
        if not homes:
            missing.append(f"{program.name} {subcommand}: no page of docs/ shows `{program.name} {subcommand}` "
                           "in backticks")
            continue
        for option in options:
            if not any(has_token(span, option) for page in homes for span in page.spans):
                where = ", ".join(page.name for page in homes)
                missing.append(f"{program.name} {subcommand} {option}: in no inline code span of the pages "
                               f"of {subcommand} ({where})")
    return missing


_DOTTED = re.compile(r"(?<![\w.])\d+(?:\.\d+)+(?![\w])")
_FIND_PACKAGE = re.compile(r"find_package\(\s*tolvek\s+([0-9][0-9.]*)")
_NAMED = re.compile(r"(?<![\w-])tolvek\s+v?(\d+(?:\.\d+)+)(?![\w.])", re.I)


def wrong_versions(page: Page, version: str) -> List[str]:
    """Version numbers on the page that are not the project's ``version``."""
    major_minor = ".".join(version.split(".")[:2])
    wrong = []
    for m in _DOTTED.finditer(page.text):
        number = m.group(0).rstrip(".")
        if number.count(".") == 2 and number != version:
            wrong.append(f"{page.name}: version {number} is not the project's {version}")
    for m in _FIND_PACKAGE.finditer(page.text):
        asked = m.group(1).rstrip(".")
        if asked not in (major_minor, version):
            wrong.append(f"{page.name}: find_package(tolvek {asked} ...) should name {major_minor}")
    for m in _NAMED.finditer(page.text):
        if re.search(r"find_package\(\s*$", page.text[max(0, m.start() - 40):m.start()]):
            continue                                     # said above
        named = m.group(1)
        if named not in (major_minor, version):
            wrong.append(f"{page.name}: 'tolvek {named}' is not version {version}")
    return wrong


def broken_links(page: Page, pages_by_path: Dict[str, Page]) -> List[str]:
    broken = []
    for m in _LINK.finditer(page.prose):
        target = m.group(1)
        if re.match(r"[a-z][a-z0-9+.-]*:", target, re.I):
            continue                                     # https:, mailto: ...
        if target.startswith("/"):
            broken.append(f"{page.name}: link {target} is not relative")
            continue
        path, _, anchor = target.partition("#")
        resolved = os.path.normpath(os.path.join(os.path.dirname(page.path), path)) if path else page.path
        if resolved not in pages_by_path and not os.path.exists(resolved):
            broken.append(f"{page.name}: link {target} leads to no file")
            continue
        if anchor and resolved.endswith(".md"):
            linked = pages_by_path.get(resolved) or read_page(resolved)
            if anchor not in anchors(linked):
                broken.append(f"{page.name}: link {target}: no heading #{anchor} in {linked.name}")
    return broken


def opening_faults(page: Page) -> List[str]:
    """A page starts with its title and then a paragraph of prose."""
    blocks = [block.strip() for block in re.split(r"\n\s*\n", page.text) if block.strip()]
    if not blocks or not blocks[0].startswith("# "):
        return [f"{page.name}: does not start with a title (# ...)"]
    if len(blocks) < 2 or re.match(r"(#|```|~~~|\||- |\* |\d+\. )", blocks[1]):
        return [f"{page.name}: the title is not followed by a paragraph saying what the page covers"]
    return []


def project_version() -> str:
    with open(os.path.join(SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as file:
        m = re.search(r"project\(\s*tolvek\s+VERSION\s+(\d+\.\d+\.\d+)", file.read())
    if m is None:
        raise AssertionError("no project(tolvek VERSION x.y.z ...) in CMakeLists.txt")
    return m.group(1)


def doc_pages() -> List[Page]:
    return [read_page(path) for path in sorted(glob.glob(os.path.join(SOURCE_DIR, "docs", "*.md")))]


def report(problems: Iterable[str]) -> Optional[str]:
    problems = list(problems)
    return None if not problems else f"{len(problems)} found:\n  " + "\n  ".join(problems)


class Programs(unittest.TestCase):
    """Every subcommand and option of both programs is documented in docs/."""

    programs: Dict[str, Program] = {}

    @classmethod
    def setUpClass(cls) -> None:
        cls.programs = {
            "tolvek": describe_program(TOLVEK, cli11_subcommands),
            "tolvek-ground": describe_program(TOLVEK_GROUND, argparse_subcommands),
        }
        cls.pages = doc_pages()

    def test_the_help_is_read(self) -> None:
        # A parser that finds nothing would make the next tests pass on any docs.
        tolvek, ground = self.programs["tolvek"], self.programs["tolvek-ground"]
        self.assertEqual(sorted(tolvek.subcommands), ["check", "decode", "encode", "formats", "wspr"])
        self.assertIn("--format", tolvek.subcommands["encode"])
        self.assertIn("--from", tolvek.subcommands["wspr"])
        self.assertIn("--help", tolvek.options)
        for name in ("header", "pack", "unpack", "describe", "ingest", "records", "decode", "query", "listen"):
            self.assertIn(name, ground.subcommands)
        self.assertIn("-o", ground.subcommands["header"])
        self.assertIn("--output", ground.subcommands["header"])
        self.assertIn("--since", ground.subcommands["records"])
        self.assertIn("--frequency-window-hz", ground.subcommands["ingest"])
        self.assertIn("--timeout-seconds", ground.subcommands["query"])
        for options in list(tolvek.subcommands.values()) + list(ground.subcommands.values()):
            self.assertIn("--help", options)

    def test_tolvek_is_documented(self) -> None:
        problem = report(undocumented(self.programs["tolvek"], self.pages))
        if problem:
            self.fail(f"the tolvek program has undocumented parts; {problem}")

    def test_tolvek_ground_is_documented(self) -> None:
        problem = report(undocumented(self.programs["tolvek-ground"], self.pages))
        if problem:
            self.fail(f"tolvek-ground has undocumented parts; {problem}")

    def test_command_pages_point_to_the_exit_statuses(self) -> None:
        faults = []
        for page in self.pages:
            if os.path.basename(page.path) == EXIT_STATUS_PAGE:
                continue
            # A page documents a subcommand where it shows it and explains an option of it.
            documents = [f"{program.name} {sub}" for program in self.programs.values()
                         for sub, options in program.subcommands.items()
                         if any(mentions_command(code, program.path, sub) for code in page.spans + page.fences)
                         and any(has_token(span, option) for option in options if option not in ("-h", "--help")
                                 for span in page.spans)]
            if documents and EXIT_STATUS_PAGE not in page.prose:
                faults.append(f"{page.name} documents {documents[0]} but does not link {EXIT_STATUS_PAGE}")
        problem = report(faults)
        if problem:
            self.fail(problem)


class Versions(unittest.TestCase):
    def test_every_version_is_the_projects(self) -> None:
        version = project_version()
        pages = [read_page(os.path.join(SOURCE_DIR, "README.md"))] + doc_pages()
        problem = report(fault for page in pages for fault in wrong_versions(page, version))
        if problem:
            self.fail(problem)


class Pages(unittest.TestCase):
    def setUp(self) -> None:
        self.pages = doc_pages()
        self.readme = read_page(os.path.join(SOURCE_DIR, "README.md"))
        self.changelog = read_page(os.path.join(SOURCE_DIR, "CHANGELOG.md"))

    def test_there_are_pages(self) -> None:
        names = {os.path.basename(page.path) for page in self.pages}
        self.assertIn(EXIT_STATUS_PAGE, names)
        self.assertGreaterEqual(len(names), 5)

    def test_links_lead_somewhere(self) -> None:
        pages = [self.readme, self.changelog] + self.pages
        by_path = {page.path: page for page in pages}
        problem = report(fault for page in pages for fault in broken_links(page, by_path))
        if problem:
            self.fail(problem)

    def test_each_page_opens_with_what_it_covers(self) -> None:
        problem = report(fault for page in self.pages for fault in opening_faults(page))
        if problem:
            self.fail(problem)

    def test_the_readme_links_every_page(self) -> None:
        linked = {os.path.normpath(os.path.join(SOURCE_DIR, m.group(1).partition("#")[0]))
                  for m in _LINK.finditer(self.readme.prose)}
        unlinked = [page.name for page in self.pages if page.path not in linked]
        if unlinked:
            self.fail("README.md links no page " + ", ".join(unlinked))

    def test_the_quick_start_is_whole(self) -> None:
        # CI runs the second line of the first code block after this heading.
        text = self.readme.text
        self.assertIn("\n## Quick start\n", text)
        block = _FENCE.search(text, text.index("\n## Quick start\n"))
        self.assertIsNotNone(block)
        assert block is not None
        lines = block.group(2).splitlines()
        self.assertGreaterEqual(len(lines), 2)
        self.assertIn("cmake --workflow --preset default", lines[1])


class TheChecksThemselves(unittest.TestCase):
    """The checks above on made-up pages and help texts: each finds what it is for."""

    PROGRAM = Program("/bin/tolvek-ground", ["-h", "--help"], {"records": ["-h", "--help", "--since", "--until"]})

    def page(self, text: str, name: str = "station.md") -> Page:
        return parse_page(os.path.join(SOURCE_DIR, "docs", name), text)

    def test_a_documented_command_passes(self) -> None:
        page = self.page("# S\n\nWhat.\n\n```sh\ntolvek-ground records --db x\n```\n\n"
                         "`-h`/`--help`, `--since T` and `--until T`.\n")
        self.assertEqual(undocumented(self.PROGRAM, [page]), [])

    def test_a_missing_option_is_named(self) -> None:
        page = self.page("# S\n\nWhat.\n\n`tolvek-ground records --since T`, `-h`, `--help`.\n")
        self.assertEqual(undocumented(self.PROGRAM, [page]),
                         ["tolvek-ground records --until: in no inline code span of the pages of records "
                          "(docs/station.md)"])

    def test_an_option_in_a_fenced_example_only_is_missing(self) -> None:
        page = self.page("# S\n\nWhat.\n\n```sh\ntolvek-ground records --since T --until T\n```\n\n`-h`, `--help`\n")
        self.assertEqual(len(undocumented(self.PROGRAM, [page])), 2)

    def test_a_longer_option_does_not_stand_for_a_shorter(self) -> None:
        self.assertFalse(has_token("--since-time", "--since"))
        self.assertFalse(has_token("tolvek-ground", "-g"))
        self.assertTrue(has_token("-o/--output", "-o"))
        self.assertFalse(mentions_command("tolvek-ground decode", "tolvek", "decode"))
        self.assertTrue(mentions_command("tolvek decode --format ft4", "/build/tolvek_cli/tolvek", "decode"))

    def test_a_missing_subcommand_is_named(self) -> None:
        page = self.page("# S\n\nWhat.\n\n`--since`, `--until`, `-h`, `--help`.\n")
        self.assertEqual(len(undocumented(self.PROGRAM, [page])), 1)

    def test_options_are_read_from_both_kinds_of_help(self) -> None:
        cli11 = ("Usage: tolvek encode [OPTIONS] HEX\n\nPositionals:\n  HEX TEXT REQUIRED   bytes\n\nOptions:\n"
                 "  -h,--help                   Print this help message and exit\n"
                 "  --format wspr|ft4|jt9 REQUIRED\n                              wspr, ft4 or jt9\n"
                 "  --from TEXT x 3             CALLSIGN LOCATOR DBM\n")
        self.assertEqual(options_in_help(cli11), ["-h", "--help", "--format", "--from"])
        argparse_help = ("usage: x [-h] [-o OUTPUT] schema\n\npositional arguments:\n  schema   the schema\n\n"
                         "options:\n  -h, --help            show this help message and exit\n"
                         "  -o OUTPUT, --output OUTPUT\n                        the header to write (default: -o)\n"
                         "  --output {jsonl,csv}  default jsonl\n")
        self.assertEqual(options_in_help(argparse_help), ["-h", "--help", "-o", "--output"])
        self.assertEqual(cli11_subcommands("Options:\n  -h,--help  x\n\nSubcommands:\n  encode   e\n  check  c\n"),
                         ["encode", "check"])
        self.assertEqual(argparse_subcommands("positional arguments:\n  {header,pack}\n    header  h\n"),
                         ["header", "pack"])

    def test_versions(self) -> None:
        page = self.page("# V\n\nWhat.\n\n`TOLVEK_VERSION` (`\"1.0.0\"`); find_package(tolvek 1.0 REQUIRED); "
                         "tolvek 1.1; listen on 127.0.0.1 or 239.255.0.1; ClickHouse 18.16.\n")
        self.assertEqual(wrong_versions(page, "1.1.0"),
                         ["docs/station.md: version 1.0.0 is not the project's 1.1.0",
                          "docs/station.md: find_package(tolvek 1.0 ...) should name 1.1"])
        good = self.page("# V\n\nWhat.\n\n`\"1.1.0\"`, find_package(tolvek 1.1 REQUIRED), tolvek 1.1.0.\n")
        self.assertEqual(wrong_versions(good, "1.1.0"), [])

    def test_links(self) -> None:
        page = self.page("# L\n\nWhat. [a](library.md) [b](library.md#no-such-heading) [c](gone.md) "
                         "[d](https://example.org/) [e](/etc/passwd) [f](#l)\n")
        target = self.page("# Library\n\nWhat.\n\n## The `tolvek` program\n", "library.md")
        faults = broken_links(page, {target.path: target, page.path: page})
        self.assertEqual(faults, ["docs/station.md: link library.md#no-such-heading: no heading #no-such-heading "
                                  "in docs/library.md",
                                  "docs/station.md: link gone.md leads to no file",
                                  "docs/station.md: link /etc/passwd is not relative"])
        self.assertIn("the-tolvek-program", anchors(target))

    def test_openings(self) -> None:
        self.assertEqual(opening_faults(self.page("# T\n\nThis page covers it.\n\n## A\n")), [])
        self.assertEqual(len(opening_faults(self.page("# T\n\n## A\n\ntext\n"))), 1)
        self.assertEqual(len(opening_faults(self.page("Text first.\n"))), 1)


if __name__ == "__main__":
    unittest.main()
