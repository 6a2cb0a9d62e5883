# SPDX-License-Identifier: MIT
"""The framedecode package and the C functions under it, through the real library."""

from __future__ import annotations

import ctypes
import os
import shutil
import subprocess
import sys
import threading
import unittest
from pathlib import Path

import framedecode

FT4_FRAMES = ["CQ 4N0CIYHRZZ", "CQ 4N1DFQALCP", "CQ 4N2AAKFSRV"]
SAMPLE = bytes.fromhex("1f23272b2f33373b3f4347")
LIBRARY = Path(framedecode.__file__).with_name("libframedecode.so")


def raw_library() -> ctypes.CDLL:
    """The exports with loose argument types, so that tests can pass NULL and
    buffers of any size."""
    library = ctypes.CDLL(str(LIBRARY))
    library.DecodeSuperframe.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_void_p, ctypes.c_uint16]
    library.DecodeSuperframe.restype = None
    library.DecodeWsprFrame.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    library.DecodeWsprFrame.restype = None
    return library


def frame_array(*frames: bytes | None) -> ctypes.Array:
    return (ctypes.c_char_p * len(frames))(*frames)


class DecodeSuperframeTest(unittest.TestCase):
    def test_worked_superframe(self) -> None:
        self.assertEqual(framedecode.decode_superframe(FT4_FRAMES), SAMPLE + b"\x00")
        self.assertEqual(framedecode.decode_superframe(tuple(f.encode() for f in FT4_FRAMES)), SAMPLE + b"\x00")

    def test_frames_come_back_in_the_order_given(self) -> None:
        groups = [framedecode.decode_superframe([frame]) for frame in FT4_FRAMES]
        self.assertEqual(framedecode.decode_superframe(FT4_FRAMES[::-1]), b"".join(groups[::-1]))

    def test_content_never_raises(self) -> None:
        cases = {
            "short": ["CQ 4N0CIYHR"],
            "empty": [""],
            "long": ["CQ 4N0CIYHRZZ and more"],
            "outside the alphabet": ["cq 4n0ciyhrzz"],
            "non-ASCII": ["CQ 4N0ÇIYHRZZ"],
            "lone surrogate": ["CQ 4N0\udc80IYHRZZ"],
            "embedded NUL": [b"CQ 4N0C\x00YHRZZ"],
            "high bytes": [bytes(range(200, 213))],
        }
        for name, frames in cases.items():
            with self.subTest(name):
                self.assertEqual(len(framedecode.decode_superframe(frames)), 4)
        # Lenient decoding: cut at 13 characters, padded with digit 0.
        self.assertEqual(framedecode.decode_superframe(["CQ 4N0CIYHRZZ and more"]), SAMPLE[:4])
        self.assertEqual(
            framedecode.decode_superframe(["CQ 4N0CIYHR"]), framedecode.decode_superframe(["CQ 4N0CIYHRAA"])
        )

    def test_eight_frames_and_the_limits(self) -> None:
        self.assertEqual(len(framedecode.decode_superframe(FT4_FRAMES[:1] * 8)), 32)
        for frames in ([], FT4_FRAMES * 3):
            with self.subTest(count=len(frames)), self.assertRaises(ValueError):
                framedecode.decode_superframe(frames)

    def test_wrong_types(self) -> None:
        for frames in (None, 42, "CQ 4N0CIYHRZZ", b"CQ 4N0CIYHRZZ", [None], [1, 2], iter(FT4_FRAMES)):
            with self.subTest(frames=repr(frames)), self.assertRaises(TypeError):
                framedecode.decode_superframe(frames)  # type: ignore[arg-type]


class DecodeWsprFrameTest(unittest.TestCase):
    def test_worked_frame(self) -> None:
        self.assertEqual(framedecode.decode_wspr_frame("018SVH HK68 D"), bytes.fromhex("1f23272b2f"))
        self.assertEqual(framedecode.decode_wspr_frame(b"102PAP ON94 Q"), framedecode.decode_wspr_frame("Q02PAP ON94 Q"))

    def test_top_bit_is_zero_and_content_never_raises(self) -> None:
        for frame in ("SSSZZZ RR99 S", "", "0", "018SVH HK68 D plus", "ÿÿÿÿ", b"\xff" * 20):
            with self.subTest(frame=frame):
                decoded = framedecode.decode_wspr_frame(frame)
                self.assertEqual(len(decoded), 5)
                self.assertEqual(decoded[4] & 0x80, 0)
        self.assertEqual(framedecode.decode_wspr_frame("018"), framedecode.decode_wspr_frame("018AAA AA00 A"))

    def test_wrong_types(self) -> None:
        for frame in (None, 7, ["018SVH HK68 D"], bytearray(b"018SVH HK68 D")):
            with self.subTest(frame=repr(frame)), self.assertRaises(TypeError):
                framedecode.decode_wspr_frame(frame)  # type: ignore[arg-type]


class HostileArgumentsTest(unittest.TestCase):
    """Bad arguments straight to the C functions leave the buffer as it was."""

    def setUp(self) -> None:
        self.library = raw_library()

    def assert_untouched(self, call) -> None:  # type: ignore[no-untyped-def]
        buffer = ctypes.create_string_buffer(b"\xee" * 40, 40)
        call(buffer)
        self.assertEqual(buffer.raw, b"\xee" * 40)

    def test_superframe_refusals(self) -> None:
        frames = frame_array(*(f.encode() for f in FT4_FRAMES))
        nine = frame_array(*[FT4_FRAMES[0].encode()] * 9)
        with_null = frame_array(FT4_FRAMES[0].encode(), None, FT4_FRAMES[2].encode())
        cases = {
            "null frames": lambda out: self.library.DecodeSuperframe(None, 3, out, 12),
            "count 0": lambda out: self.library.DecodeSuperframe(frames, 0, out, 12),
            "capacity 11": lambda out: self.library.DecodeSuperframe(frames, 3, out, 11),
            "count 9": lambda out: self.library.DecodeSuperframe(nine, 9, out, 40),
            "null entry": lambda out: self.library.DecodeSuperframe(with_null, 3, out, 12),
        }
        for name, call in cases.items():
            with self.subTest(name):
                self.assert_untouched(call)
        self.library.DecodeSuperframe(frames, 3, None, 12)

    def test_superframe_writes_only_its_bytes(self) -> None:
        frames = frame_array(*(f.encode() for f in FT4_FRAMES))
        buffer = ctypes.create_string_buffer(b"\xee" * 16, 16)
        self.library.DecodeSuperframe(frames, 3, buffer, 16)
        self.assertEqual(buffer.raw, SAMPLE + b"\x00" + b"\xee" * 4)

    def test_thirteen_characters_without_nul(self) -> None:
        bare = (ctypes.c_char * 13).from_buffer_copy(FT4_FRAMES[0].encode())
        frames = (ctypes.c_void_p * 1)(ctypes.addressof(bare))
        buffer = ctypes.create_string_buffer(4)
        self.library.DecodeSuperframe(frames, 1, buffer, 4)
        self.assertEqual(buffer.raw, SAMPLE[:4])

    def test_wspr_refusal_and_bit_seven(self) -> None:
        self.assert_untouched(lambda out: self.library.DecodeWsprFrame(None, out))
        self.library.DecodeWsprFrame(b"018SVH HK68 D", None)
        buffer = ctypes.create_string_buffer(b"\xff" * 6, 6)
        self.library.DecodeWsprFrame(b"018SVH HK68 D", buffer)
        self.assertEqual(buffer.raw, bytes.fromhex("1f23272baf") + b"\xff")


class ConcurrencyTest(unittest.TestCase):
    def test_many_threads_get_the_right_answers(self) -> None:
        superframes = [FT4_FRAMES, FT4_FRAMES[::-1], FT4_FRAMES[1:], ["CQ 4N0ZZZZZZZ"] * 8]
        expected = [framedecode.decode_superframe(frames) for frames in superframes]
        wspr_expected = framedecode.decode_wspr_frame("018SVH HK68 D")
        failures: list[str] = []

        def work(index: int) -> None:
            for round_ in range(3000):
                which = (index + round_) % len(superframes)
                if framedecode.decode_superframe(superframes[which]) != expected[which]:
                    failures.append(f"thread {index} superframe {which}")
                if framedecode.decode_wspr_frame("018SVH HK68 D") != wspr_expected:
                    failures.append(f"thread {index} wspr")

        threads = [threading.Thread(target=work, args=(index,)) for index in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(failures, [])


class LibraryTest(unittest.TestCase):
    def test_only_the_c_interface_is_exported(self) -> None:
        nm = shutil.which("nm")
        self.assertIsNotNone(nm, "nm (binutils) is needed to read the symbol table")
        listing = subprocess.run(
            [str(nm), "-D", "--defined-only", str(LIBRARY)], check=True, capture_output=True, text=True
        ).stdout
        names = sorted(line.split()[-1] for line in listing.splitlines() if line.strip())
        self.assertEqual(
            names,
            [
                "CheckFrame",
                "CheckFt4Frame",
                "CheckWsprFrame",
                "DecodeFrames",
                "DecodeSuperframe",
                "DecodeWsprFrame",
                "EncodeFrames",
                "FrameBits",
                "FrameFaultText",
                "SpotScanClose",
                "SpotScanFeatures",
                "SpotScanLine",
                "SpotScanNext",
                "SpotScanOpen",
                "SpotScanWsprFrame",
                "WsprFieldsToFrame",
                "WsprFrameToFields",
            ],
        )

    @unittest.skipUnless(os.environ.get("SPOTSCAN_LAYOUT"), "the layout program (SPOTSCAN_LAYOUT) is not given")
    def test_the_scan_structures_are_laid_out_as_c_lays_them_out(self) -> None:
        from framedecode import _scan

        printed = subprocess.run([os.environ["SPOTSCAN_LAYOUT"]], check=True, capture_output=True, text=True).stdout
        layout: dict[str, dict[str, tuple[int, int]]] = {}
        for line in printed.splitlines():
            struct, field, offset, size = line.split()
            layout.setdefault(struct, {})[field] = (int(offset), int(size))
        structures = {"SpotScanFields": _scan.Fields, "SpotScanOptions": _scan.Options, "SpotScanEvent": _scan.Event}
        self.assertEqual(set(layout), set(structures))
        for name, structure in structures.items():
            with self.subTest(name):
                self.assertEqual(ctypes.sizeof(structure), layout[name].pop("-")[1])
                fields = {field: (getattr(structure, field).offset, getattr(structure, field).size)
                          for field, _ in structure._fields_}
                self.assertEqual(fields, layout[name])

    def test_does_not_link_libpython(self) -> None:
        readelf = shutil.which("readelf")
        self.assertIsNotNone(readelf, "readelf (binutils) is needed to read the dynamic section")
        dynamic = subprocess.run(
            [str(readelf), "-d", str(LIBRARY)], check=True, capture_output=True, text=True
        ).stdout
        self.assertIn("Dynamic section", dynamic)
        self.assertNotIn("libpython", dynamic)

    def test_library_path_from_the_environment(self) -> None:
        env = dict(os.environ, FRAMEDECODE_LIBRARY=str(LIBRARY))
        run = subprocess.run(
            [sys.executable, "-c", "import framedecode; print(framedecode.decode_wspr_frame('018SVH HK68 D').hex())"],
            env=env, capture_output=True, text=True,
        )
        self.assertEqual(run.stdout.strip(), "1f23272b2f", run.stderr)

        missing = "/nonexistent/libframedecode.so"
        env["FRAMEDECODE_LIBRARY"] = missing
        run = subprocess.run([sys.executable, "-c", "import framedecode"], env=env, capture_output=True, text=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertIn("ImportError", run.stderr)
        self.assertIn(missing, run.stderr)


if __name__ == "__main__":
    unittest.main()
