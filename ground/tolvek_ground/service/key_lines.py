# SPDX-License-Identifier: MIT
"""The line each key of a TOML text is on, which ``tomllib`` does not say.

One pass over a text ``tomllib`` has already taken: strings (four kinds,
one- and many-lined) and comments are stepped over, brackets counted, and
at the start of each statement outside brackets a table header or a
(dotted, quoted) key is read. A key's path holds the index of each array
of tables it is in, as ``tomllib``'s result nests it: ``("alerts",
"rules", 1, "hours")``. Keys inside inline tables and arrays are not
traced: such a key is placed on the line of the key whose value holds it.
"""

from __future__ import annotations

from typing import Union

Path = tuple[Union[str, int], ...]

_BARE = frozenset("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-")
_ESCAPES = {"b": "\b", "t": "\t", "n": "\n", "f": "\f", "r": "\r", '"': '"', "\\": "\\"}


class _Scan:
    def __init__(self, text: str) -> None:
        self.text = text
        self.at = 0
        self.line = 1

    def peek(self, length: int = 1) -> str:
        return self.text[self.at:self.at + length]

    def step(self, count: int = 1) -> None:
        self.line += self.text.count("\n", self.at, self.at + count)
        self.at += count

    def blanks(self) -> None:
        while self.peek() in (" ", "\t"):
            self.step()

    def skip_string(self) -> None:
        quote = self.peek()
        if self.peek(3) == quote * 3:
            end = self.text.find(quote * 3, self.at + 3)
            end = len(self.text) if end < 0 else end + 3
            while self.text[end:end + 1] == quote:      # up to two quotes may end the string's content
                end += 1
            self.step(end - self.at)
            return
        self.step()
        while self.at < len(self.text) and self.peek() not in (quote, "\n"):
            self.step(2 if quote == '"' and self.peek() == "\\" else 1)
        self.step()

    def key_part(self) -> str:
        """A bare or quoted key; the scan after it."""
        if self.peek() == '"':
            start = self.at
            self.skip_string()
            return _unquote(self.text[start + 1:self.at - 1])
        if self.peek() == "'":
            start = self.at
            self.skip_string()
            return self.text[start + 1:self.at - 1]
        start = self.at
        while self.peek() and self.peek() in _BARE:
            self.step()
        return self.text[start:self.at]

    def dotted_key(self) -> list[str]:
        parts = []
        while True:
            self.blanks()
            parts.append(self.key_part())
            self.blanks()
            if self.peek() != ".":
                return parts
            self.step()


def _unquote(text: str) -> str:
    out = []
    index = 0
    while index < len(text):
        ch = text[index]
        if ch == "\\" and index + 1 < len(text):
            code = text[index + 1]
            if code in _ESCAPES:
                out.append(_ESCAPES[code])
                index += 2
                continue
            width = {"u": 4, "U": 8}.get(code)
            if width is not None:
                try:
                    out.append(chr(int(text[index + 2:index + 2 + width], 16)))
                except ValueError:
                    out.append(text[index:index + 2 + width])
                index += 2 + width
                continue
        out.append(ch)
        index += 1
    return "".join(out)


def key_lines(text: str) -> dict[Path, int]:
    """Each key's and table header's path to its line (1-based)."""
    scan = _Scan(text)
    lines: dict[Path, int] = {}
    table: Path = ()
    arrays: dict[tuple[str, ...], int] = {}     # the count of each array of tables seen so far
    depth = 0
    at_start = True
    while scan.at < len(text):
        ch = scan.peek()
        if ch == "\n":
            scan.step()
            at_start = depth == 0
            continue
        if ch in (" ", "\t", "\r"):
            scan.step()
            continue
        if ch == "#":
            end = text.find("\n", scan.at)
            scan.step((len(text) if end < 0 else end) - scan.at)
            continue
        if at_start and depth == 0:
            at_start = False
            line = scan.line
            if ch == "[":
                many = scan.peek(2) == "[["
                scan.step(2 if many else 1)
                names = scan.dotted_key()
                table = _table_path(names, many, arrays)
                lines.setdefault(table, line)
                scan.step(2 if many else 1)
                continue
            names = scan.dotted_key()
            for length in range(1, len(names) + 1):
                lines.setdefault(table + tuple(names[:length]), line)
            continue
        if ch in ('"', "'"):
            scan.skip_string()
            continue
        if ch in "[{":
            depth += 1
        elif ch in "]}":
            depth = max(0, depth - 1)
        scan.step()
    return lines


def _table_path(names: list[str], many: bool, arrays: dict[tuple[str, ...], int]) -> Path:
    """A header's path: each prefix that is an array of tables takes the
    index of its latest table; a new ``[[...]]`` counts one more."""
    path: list[Union[str, int]] = []
    for length in range(1, len(names) + 1):
        prefix = tuple(names[:length])
        path.append(names[length - 1])
        if many and length == len(names):
            arrays[prefix] = arrays.get(prefix, 0) + 1
            for deeper in [key for key in arrays if len(key) > length and key[:length] == prefix]:
                del arrays[deeper]    # a new table of the array begins its own sub-arrays
        if prefix in arrays:
            path.append(arrays[prefix] - 1)
    return tuple(path)


def line_of(lines: dict[Path, int], path: Path) -> int:
    """The line of the key at ``path``; for one the text lacks, the first
    line of anything under it (a table made by its sub-tables' headers),
    else that of the nearest table or key holding it; 1 where none does."""
    if path in lines:
        return lines[path]
    under = [line for key, line in lines.items() if key[:len(path)] == path]
    if under:
        return min(under)
    for length in range(len(path) - 1, 0, -1):
        if path[:length] in lines:
            return lines[path[:length]]
    return 1
