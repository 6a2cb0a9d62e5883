# SPDX-License-Identifier: MIT
"""Names a schema may give: identifiers that C++ and Python both take as they are."""

from __future__ import annotations

import keyword
import re
from typing import Optional

from .errors import SchemaError

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*\Z")
# C++20's keywords and alternative tokens; a member or an enumerator may be none of them.
CXX_KEYWORDS = frozenset(
    """alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t char16_t
    char32_t class compl concept const consteval constexpr constinit const_cast continue co_await
    co_return co_yield decltype default delete do double dynamic_cast else enum explicit export extern
    false float for friend goto if inline int long mutable namespace new noexcept not not_eq nullptr
    operator or or_eq private protected public register reinterpret_cast requires return short signed
    sizeof static static_assert static_cast struct switch template this thread_local throw true try
    typedef typeid typename union unsigned using virtual void volatile wchar_t while xor xor_eq""".split()
)
# Macros of the C library that a firmware's other headers bring in, those the
# generated header's own includes (<cstdint>, <cstddef>) define, and those GCC
# and Clang predefine in their GNU modes (CMake's default): a member or an
# enumerator of such a name would not compile.
C_MACROS = frozenset("errno stdin stdout stderr NULL EOF BUFSIZ FILENAME_MAX SEEK_SET SEEK_CUR SEEK_END".split())
_HEADER_MACROS = re.compile(
    r"U?INT(8|16|32|64|MAX|PTR|_FAST(8|16|32|64)|_LEAST(8|16|32|64))_(MIN|MAX|C|WIDTH)"
    r"|(PTRDIFF|SIG_ATOMIC|SIZE|WCHAR|WINT)_(MIN|MAX|WIDTH)|NULL|offsetof|linux|unix"
)


# The library's own macros (its configuration among them) all begin so, and
# the generated header includes the library.
LIBRARY_MACRO_PREFIX = "TOLVEK_"


def is_cxx_macro(name: str) -> bool:
    """Whether C++ would read ``name`` as a macro where the header uses it."""
    return (name in C_MACROS or name.startswith(LIBRARY_MACRO_PREFIX)
            or _HEADER_MACROS.fullmatch(name) is not None)


def upper_camel(name: str) -> str:
    """``altitude_m`` -> ``AltitudeM``: the C++ spelling of type and enumerator names."""
    return "".join(part[:1].upper() + part[1:] for part in name.split("_") if part)


def check_identifier(name: object, what: str, field: Optional[str]) -> str:
    """``name`` if C++ and Python can both use it as it is; ``SchemaError`` saying why not."""
    if not isinstance(name, str):
        raise SchemaError(f"{what} must be a text, not {type(name).__name__}", field)
    if not IDENTIFIER.match(name):
        raise SchemaError(f"{what} {name!r} is not an identifier (letters, digits, _; not first a digit)", field)
    if keyword.iskeyword(name) or name in CXX_KEYWORDS:
        raise SchemaError(f"{what} {name!r} is a keyword of C++ or Python", field)
    if is_cxx_macro(name):
        raise SchemaError(f"{what} {name!r} is a macro in C++", field)
    if "__" in name or re.match(r"_[A-Z]", name):
        raise SchemaError(f"{what} {name!r} is reserved in C++ (double underscore or _ and a capital)", field)
    camel = upper_camel(name)
    if not camel or camel[0].isdigit():
        raise SchemaError(f"{what} {name!r} has no C++ type name (UpperCamel {camel!r})", field)
    return name



def record_type_name(schema_name: str) -> str:
    """The C++ struct of a schema's record: ``tracker`` gives ``TTrackerRecord``."""
    return f"T{upper_camel(schema_name)}Record"


def codec_type_name(schema_name: str) -> str:
    """The C++ codec class: ``CTrackerRecordCodec``."""
    return f"C{upper_camel(schema_name)}RecordCodec"


def schedule_type_name(schema_name: str) -> str:
    """The C++ schedule of a schema's records: ``CTrackerRecordSchedule``."""
    return f"C{upper_camel(schema_name)}RecordSchedule"


def enum_type_name(schema_name: str, field_name: str) -> str:
    """The C++ enum class of an enum field: ``TTrackerRecordPhase``."""
    return f"{record_type_name(schema_name)}{upper_camel(field_name)}"


def cxx_type_names(schema_name: str, enum_fields: "list[str]") -> frozenset:
    """Every type name the generated header declares: a member named like
    one of them would hide it from the members after it."""
    return frozenset([record_type_name(schema_name), codec_type_name(schema_name), schedule_type_name(schema_name)]
                     + [enum_type_name(schema_name, name) for name in enum_fields])
