# SPDX-License-Identifier: MIT
"""The package carries a compiled library: its wheel is for one platform."""

from setuptools import setup
from setuptools.dist import Distribution


class BinaryDistribution(Distribution):
    def has_ext_modules(self) -> bool:
        return True


setup(distclass=BinaryDistribution)
