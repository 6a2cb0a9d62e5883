# SPDX-License-Identifier: MIT
"""A password or token, read from an environment variable or a file and
never shown: its repr and str name only where it came from."""

from __future__ import annotations

import os


class SecretError(Exception):
    def __init__(self, source: str, reason: str) -> None:
        super().__init__(f"{source}: {reason}")
        self.source = source
        self.reason = reason


class Secret:
    __slots__ = ("source", "_value")

    def __init__(self, source: str, value: str) -> None:
        self.source = source          # "environment variable X" or "file F", safe to show
        self._value = value

    def reveal(self) -> str:
        return self._value

    def __repr__(self) -> str:
        return f"Secret(from {self.source})"

    __str__ = __repr__

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Secret) and other.source == self.source and other._value == self._value

    def __hash__(self) -> int:
        return hash(self.source)

    @classmethod
    def from_environment(cls, name: str) -> "Secret":
        source = f"environment variable {name}"
        value = os.environ.get(name)
        if not value:
            raise SecretError(source, "not set" if value is None else "empty")
        return cls(source, value)

    @classmethod
    def from_file(cls, path: str) -> "Secret":
        """The file's first line: a trailing newline is an editor's, not the secret's."""
        source = f"file {path}"
        try:
            with open(path, encoding="utf-8") as file:
                value = file.readline(4096).rstrip("\r\n")
        except (OSError, UnicodeDecodeError) as error:
            raise SecretError(source, getattr(error, "strerror", None) or str(error)) from None
        if not value:
            raise SecretError(source, "empty")
        return cls(source, value)
