# SPDX-License-Identifier: MIT
"""Debian's Chromium, headless, driven by Selenium through chromedriver: a
fresh profile in a temporary folder, no network of its own."""

from __future__ import annotations

import os
import shutil
import tempfile
import time
from typing import Any, Callable

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

CHROMIUM = os.environ.get("TOLVEK_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("TOLVEK_CHROMEDRIVER", "/usr/bin/chromedriver")


class Browser:
    """A headless Chromium. Use as a context manager."""

    def __init__(self, width: int = 1400, height: int = 1000) -> None:
        self.profile = tempfile.mkdtemp(prefix="tolvek-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", f"--user-data-dir={self.profile}",
                     f"--window-size={width},{height}"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            # Chromium's sandbox refuses to run as root; users are not root.
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        try:
            self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        except BaseException:
            shutil.rmtree(self.profile, ignore_errors=True)
            raise
        self.driver.set_page_load_timeout(60)
        self.driver.set_script_timeout(60)

    def set_viewport(self, width: int, height: int, phone: bool = False) -> None:
        """The page's size exactly (a window cannot be made as narrow as a
        phone's), and on a phone a touch screen and a mobile viewport."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": phone})
        self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": phone, "maxTouchPoints": 5})

    def block(self, *patterns: str) -> None:
        """The browser refuses URLs matching any of ``patterns`` ("*world-110m*") until blocked again."""
        self.driver.execute_cdp_cmd("Network.enable", {})
        self.driver.execute_cdp_cmd("Network.setBlockedURLs", {"urls": list(patterns)})

    def errors(self) -> list[str]:
        """The console's errors and warnings since last asked."""
        return [entry["message"] for entry in self.driver.get_log("browser")
                if entry["level"] in ("SEVERE", "WARNING")]

    def run(self, script: str, *args: Any) -> Any:
        return self.driver.execute_script(script, *args)

    def wait(self, condition: Callable[[], Any], timeout: float = 30.0, what: str = "the page") -> Any:
        deadline = time.monotonic() + timeout
        while True:
            result = condition()
            if result:
                return result
            if time.monotonic() > deadline:
                raise AssertionError(f"waited {timeout:.0f} s for {what}")
            time.sleep(0.05)

    def open(self, url: str, draws: int = 1, timeout: float = 30.0) -> None:
        """Loads the page and waits until it has drawn its flight."""
        self.driver.get(url)
        self.wait_drawn(draws, timeout)

    def wait_drawn(self, draws: int, timeout: float = 30.0) -> None:
        def drawn() -> bool:
            state = self.run("return [document.body.dataset.state, Number(document.body.dataset.draws || 0)]")
            if state[0] == "failed":
                note = self.run("return document.getElementById('note').textContent")
                raise AssertionError(f"the page failed: {note}")
            return state[0] == "ready" and state[1] >= draws
        self.wait(drawn, timeout, f"draw {draws} of the page")

    def close(self) -> None:
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self) -> Browser:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
