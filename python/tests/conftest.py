"""Fixtures of the Python tests: a small RIFF/WAVE writer of our own for
the records the library does not write, and paths of the build."""

import os
import struct

import pytest


def chunk(cid: bytes, body: bytes) -> bytes:
    return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) % 2 else b"")


def wav(channels: int, rate: int, samples16: list, *extra: bytes) -> bytes:
    """A 16-bit PCM RIFF/WAVE of interleaved samples, with extra chunks
    before 'data'."""
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    data = struct.pack(f"<{len(samples16)}h", *samples16)
    body = b"WAVE" + chunk(b"fmt ", fmt) + b"".join(extra) + chunk(b"data", data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def text(s: str, width: int) -> bytes:
    return s.encode("latin-1").ljust(width, b"\0")


@pytest.fixture
def scan_program() -> str:
    program = os.environ.get("NIMBREL_SCAN")
    if not program:
        pytest.skip("NIMBREL_SCAN names no nimbrel-scan program")
    return program
