#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the codes a C interface shares with its callers, from one definitions file.

    python3 generate_codes.py DEFINITIONS.json [--header OUT.h] [--python OUT.py]

The definitions (JSON) hold groups of codes and some limits. A group has a
``name`` (the macros are ``SPOTSCAN_<GROUP>_<NAME>``), a ``doc``, its
``codes`` (each a ``name``, an integer ``value``, and optionally a ``text``,
the word callers use for it, and a ``doc``), optionally a ``table`` (the
Python name of the code -> text mapping) and ``counted`` (the codes run
from the first one up without a gap, and ``SPOTSCAN_<GROUP>_COUNT`` says how
many). A limit is a ``name``, a ``value`` and a ``doc``.

The C header holds a macro per code and limit; the Python module a constant
per code and limit, and each table. Definitions that cannot work give a
message on standard error and status 2, so that a build stops with the
reason. Needs only Python's standard library.
"""

from __future__ import annotations

import argparse
import json
import os
import re
import sys
import tempfile
import textwrap
from typing import Any, NoReturn, Optional, Sequence

PROGRAM = "generate_codes.py"
PREFIX = "SPOTSCAN_"
_NAME = re.compile(r"[A-Z][A-Z0-9_]*\Z")
_INT32 = range(-(2**31), 2**31)


class DefinitionError(Exception):
    pass


def _check_name(name: object, where: str) -> str:
    if not isinstance(name, str) or not _NAME.match(name):
        raise DefinitionError(f"{where}: name {name!r} is not an upper-case identifier")
    return name


def _check_value(value: object, where: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or value not in _INT32:
        raise DefinitionError(f"{where}: value {value!r} is not a 32-bit integer")
    return value


def _check_text(text: object, where: str) -> str:
    if not isinstance(text, str) or not text or not text.isprintable() or "*/" in text or '"' in text:
        raise DefinitionError(f"{where}: text {text!r} is not a short printable text without quotes")
    return text


def _doc(item: dict, where: str, required: bool = True) -> str:
    doc = item.get("doc", "")
    if (required and not doc) or not isinstance(doc, str) or "*/" in doc:
        raise DefinitionError(f"{where}: needs a doc (text without \"*/\")")
    return doc


def check(definitions: Any) -> dict:
    """The definitions, checked; DefinitionError says what is wrong."""
    if not isinstance(definitions, dict):
        raise DefinitionError("the definitions are not a JSON object")
    _doc(definitions, "the definitions")
    groups = definitions.get("groups")
    if not isinstance(groups, list) or not groups:
        raise DefinitionError("no groups")
    macros: set[str] = set()
    python: set[str] = set()

    def claim(macro: str, name: str, where: str) -> None:
        if macro in macros or name in python:
            raise DefinitionError(f"{where}: {macro} is defined twice")
        macros.add(macro)
        python.add(name)

    for group in groups:
        if not isinstance(group, dict):
            raise DefinitionError("a group is not a JSON object")
        name = _check_name(group.get("name"), "a group")
        where = f"group {name}"
        _doc(group, where)
        codes = group.get("codes")
        if not isinstance(codes, list) or not codes:
            raise DefinitionError(f"{where}: no codes")
        values, texts = set(), set()
        for code in codes:
            if not isinstance(code, dict):
                raise DefinitionError(f"{where}: a code is not a JSON object")
            code_name = _check_name(code.get("name"), where)
            at = f"{where}, code {code_name}"
            value = _check_value(code.get("value"), at)
            if value in values:
                raise DefinitionError(f"{at}: value {value} is taken")
            values.add(value)
            if "text" in code:
                text = _check_text(code["text"], at)
                if text in texts:
                    raise DefinitionError(f"{at}: text {text!r} is taken")
                texts.add(text)
            _doc(code, at, required=False)
            claim(f"{PREFIX}{name}_{code_name}", f"{name}_{code_name}", at)
        table = group.get("table")
        if table is not None:
            _check_name(table, where)
            if not texts:
                raise DefinitionError(f"{where}: a table of codes without texts")
            claim(f"{PREFIX}{table}", table, where)
        if group.get("counted"):
            first = codes[0]["value"]
            if sorted(values) != list(range(first, first + len(codes))):
                raise DefinitionError(f"{where}: counted, but its values do not run from {first} without a gap")
            claim(f"{PREFIX}{name}_COUNT", f"{name}_COUNT", where)
    for limit in definitions.get("limits", []):
        if not isinstance(limit, dict):
            raise DefinitionError("a limit is not a JSON object")
        name = _check_name(limit.get("name"), "a limit")
        _check_value(limit.get("value"), f"limit {name}")
        _doc(limit, f"limit {name}")
        claim(f"{PREFIX}{name}", name, f"limit {name}")
    return definitions


def _c_value(value: int) -> str:
    if value == -(2**31):
        return "(-2147483647 - 1)"  # INT32_MIN, which C cannot write as one literal
    return f"({value})" if value < 0 else str(value)


def _c_comment(text: str, indent: str = "") -> list[str]:
    lines = textwrap.wrap(text, 100 - len(indent) - 6, break_on_hyphens=False)
    if len(lines) == 1:
        return [f"{indent}/* {lines[0]} */"]
    return [f"{indent}/* {lines[0]}"] + [f"{indent} * {line}" for line in lines[1:-1]] + \
           [f"{indent} * {lines[-1]} */"]


def header(definitions: dict, source: str) -> str:
    guard = "FRAMEDECODE_SPOTSCAN_CODES_H"
    out = ["/* SPDX-License-Identifier: MIT */"]
    out += _c_comment(f"{definitions['doc']} Generated from {source}: do not edit.")
    out += [f"#ifndef {guard}", f"#define {guard}", ""]
    for group in definitions["groups"]:
        out += _c_comment(group["doc"])
        for code in group["codes"]:
            notes = [f'"{code["text"]}"'] if "text" in code else []
            notes += [code["doc"]] if code.get("doc") else []
            line = f"#define {PREFIX}{group['name']}_{code['name']} {_c_value(code['value'])}"
            out.append(line + (f" /* {': '.join(notes)} */" if notes else ""))
        if group.get("counted"):
            out.append(f"#define {PREFIX}{group['name']}_COUNT {len(group['codes'])}")
        out.append("")
    for limit in definitions.get("limits", []):
        out += _c_comment(limit["doc"])
        out.append(f"#define {PREFIX}{limit['name']} {_c_value(limit['value'])}")
        out.append("")
    out.append(f"#endif /* {guard} */")
    return "\n".join(out) + "\n"


def _python_comment(text: str) -> list[str]:
    return [f"#: {line}" for line in textwrap.wrap(text, 96, break_on_hyphens=False)]


def python_module(definitions: dict, source: str) -> str:
    doc = textwrap.fill(f"{definitions['doc']} Generated from {source}: do not edit.", 96, break_on_hyphens=False)
    out = ["# SPDX-License-Identifier: MIT", f'"""{doc}"""', ""]
    for group in definitions["groups"]:
        out += _python_comment(group["doc"])
        for code in group["codes"]:
            out.append(f"{group['name']}_{code['name']} = {code['value']}")
        if group.get("counted"):
            out.append(f"{group['name']}_COUNT = {len(group['codes'])}")
        if group.get("table"):
            entries = ", ".join(f"{code['value']}: {code['text']!r}" for code in group["codes"] if "text" in code)
            out.append(f"{group['table']} = {{{entries}}}")
        out.append("")
    for limit in definitions.get("limits", []):
        out += _python_comment(limit["doc"])
        out.append(f"{limit['name']} = {limit['value']}")
        out.append("")
    return "\n".join(out).rstrip("\n") + "\n"


def write_text(path: str, text: str) -> None:
    """Written beside itself and renamed into place: a build never sees half a file."""
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=f".{os.path.basename(path)}.", suffix=".tmp")
    try:
        with os.fdopen(handle, "w", encoding="ascii") as out:
            out.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.exit(2, f"{PROGRAM}: {message}\n")


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = _Parser(prog=PROGRAM, description="Writes a C header and a Python module of shared codes.")
    parser.add_argument("definitions", help="the codes (JSON file)")
    parser.add_argument("--header", help="the C header to write")
    parser.add_argument("--python", help="the Python module to write")
    args = parser.parse_args(argv)
    if args.header is None and args.python is None:
        parser.error("nothing to write: give --header, --python or both")
    try:
        with open(args.definitions, encoding="utf-8") as source:
            definitions = check(json.load(source))
    except OSError as error:
        return _fail(f"{args.definitions!r}: cannot read: {error.strerror or error}")
    except ValueError as error:  # json.JSONDecodeError, UnicodeDecodeError
        return _fail(f"{args.definitions!r}: not JSON: {error}")
    except DefinitionError as error:
        return _fail(f"{args.definitions!r}: {error}")
    name = os.path.basename(args.definitions)
    outputs = [(args.header, header(definitions, name)), (args.python, python_module(definitions, name))]
    for path, text in outputs:
        if path is None:
            continue
        try:
            write_text(path, text)
        except OSError as error:
            return _fail(f"cannot write {path!r}: {error.strerror or error}")
    return 0


def _fail(message: str) -> int:
    print(f"{PROGRAM}: {message}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
