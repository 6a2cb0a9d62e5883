# SPDX-License-Identifier: MIT
"""Packages whose names load their modules when first used.

A command imports what it uses: ``records`` reads the store and has no use
for the readers of spot files, the decoding library or the worker pool, yet
the store's package names them all. A package made lazy (``lazy_package``)
loads the module behind a name when the name is first asked for.
"""

from __future__ import annotations

import sys
import types
from typing import Any, Mapping


def lazy_package(package: str, names: Mapping[str, str]) -> None:
    """Makes the package ``package`` (its ``__name__``) give each of
    ``names`` (name -> the module holding it, relative) from its module,
    loaded when the name is first asked for."""

    class Package(types.ModuleType):
        def __getattr__(self, name: str) -> Any:
            where = names.get(name)
            if where is None:
                raise AttributeError(f"module {package!r} has no attribute {name!r}")
            # The import statement's road, not importlib's: -X importtime
            # then shows the module and what it costs.
            module = package + where
            __import__(module)
            value = getattr(sys.modules[module], name)
            self.__dict__[name] = value
            return value

        def __setattr__(self, name: str, value: Any) -> None:
            # Once a module is loaded its package is given it by its name;
            # where the package names that module's function so, the
            # function keeps the name.
            if isinstance(value, types.ModuleType) and names.get(name) == "." + name:
                value = getattr(value, name)
            super().__setattr__(name, value)

        def __dir__(self) -> list[str]:
            return sorted(set(self.__dict__) | set(names))

    sys.modules[package].__class__ = Package
