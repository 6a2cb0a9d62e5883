# SPDX-License-Identifier: MIT
"""A test class's page: the fixture flight in a database of its own, the
server on it, and one headless Chromium for all the class's checks."""

from __future__ import annotations

import shutil
import tempfile

from browser import Browser
from served import Served, folder_database


class ServedPage:
    """Mixed into a TestCase: ``folder``, ``database``, ``flight``,
    ``server`` and ``browser`` for the class. ``make_database(folder)``
    gives the database and its flight (by default the fixture flight's);
    ``more(folder)`` may add to it before the server starts; ``VIEWPORT``
    is the page's size."""

    VIEWPORT = (1400, 1000, False)

    @classmethod
    def make_database(cls, folder: str):
        return folder_database(folder)

    @classmethod
    def more(cls, folder: str) -> None:
        pass

    @classmethod
    def setUpClass(cls) -> None:
        cls.folder = tempfile.mkdtemp(prefix="tolvek-page-")
        cls.database, cls.flight = cls.make_database(cls.folder)
        cls.more(cls.folder)
        cls.server = Served(cls.database)
        try:
            cls.browser = Browser()
            cls.browser.set_viewport(*cls.VIEWPORT)
        except BaseException:
            cls.server.stop()
            raise

    @classmethod
    def tearDownClass(cls) -> None:
        try:
            cls.browser.close()
            status, stderr = cls.server.stop()
            assert status == 0, stderr
        finally:
            shutil.rmtree(cls.folder)
