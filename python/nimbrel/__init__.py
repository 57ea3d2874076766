"""Sound files through libnimbrel: samples as NumPy arrays, and the records.

>>> import nimbrel
>>> with nimbrel.open("take1.wav") as f:
...     samples = f.read(dtype="float32")      # (frames, channels)
...     print(f.samplerate, f.channels, f.broadcast["description"])
>>> nimbrel.write("out.wav", samples, 48000, codec="PCM_24")
>>> nimbrel.info("take1.wav").peak_dbfs

Every failure of the library is raised as :class:`nimbrel.Error`, with the
library's own text. A file may be used by one thread at a time; different
files may be used from many threads at once.
"""

from __future__ import annotations

import math
import os
from dataclasses import dataclass, field
from typing import Any, Iterator, Optional, Union

import numpy as np

from . import _formats
from ._ffi import ffi, lib
from ._ffi import (CMD_CALC_SIGNAL_MAX, CMD_READ_CHANNEL_PEAKS, CMD_GET_CHECKSUM, CMD_GET_CHUNK, CMD_GET_CUE, CMD_GET_IXML_FIELDS, CMD_GET_CUE_COUNT, CMD_SET_VERIFY_CHECKSUMS)
from ._ffi import (CMD_CHECK_FORMAT, CMD_GET_BROADCAST, CMD_GET_CART, CMD_GET_CHANNEL_MAP,
                   CMD_GET_INSTRUMENT, CMD_GET_LOG_TEXT, CMD_SET_BITRATE, CMD_SET_BROADCAST,
                   CMD_SET_COMPRESSION_LEVEL, CMD_SET_VBR_QUALITY, FRAMES_UNKNOWN, LOG_SIZE, MODE_RDWR,
                   MODE_READ, MODE_WRITE)
from ._formats import CODECS, CONTAINERS, codec_name, container_name, endian_name, format_code

__all__ = [
    "Error", "SoundFile", "Info", "open", "info", "write", "writable", "version",
    "CONTAINERS", "CODECS", "format_code", "container_name", "codec_name", "endian_name",
]

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# Samples per block of the conversions that go through a buffer of ours.
_BLOCK_SAMPLES = 1 << 16

_DTYPES = {"float64": np.float64, "float32": np.float32, "int32": np.int32, "int16": np.int16}


class Error(Exception):
    """A failure of libnimbrel. ``str(e)`` is the library's text; ``log``
    holds the library's log of the attempt, where there is one."""

    def __init__(self, message: str, log: str = ""):
        super().__init__(message)
        self.log = log


def version() -> str:
    """The library's name and version, e.g. ``"libnimbrel-0.1.0"``."""
    return _text(ffi.string(lib.nb_version_string()))


def _text(raw: bytes) -> str:
    """Bytes of a file as text: UTF-8 when they are, else Latin-1."""
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


def _field(raw: bytes) -> str:
    """A fixed-width text field: up to its first NUL, trailing spaces dropped."""
    return _text(raw.split(b"\0", 1)[0].rstrip(b" "))


def _char_field(cdata, size: Optional[int] = None) -> str:
    raw = bytes(ffi.buffer(cdata))
    if size is not None:
        raw = raw[:max(0, min(size, len(raw)))]
        return _text(raw.rstrip(b"\0"))
    return _field(raw)


def _log_of(handle) -> str:
    buf = ffi.new("char[]", LOG_SIZE)
    lib.nb_command(handle, CMD_GET_LOG_TEXT, buf, LOG_SIZE)
    return _text(ffi.string(buf))


def _dtype(dtype: Any) -> type:
    name = np.dtype(dtype).name
    if name not in _DTYPES:
        raise ValueError(f"dtype must be one of {', '.join(_DTYPES)}, not {name}")
    return _DTYPES[name]


def _set_broadcast_fields(b, record: dict) -> None:
    """Fills an nb_broadcast from a dict shaped like SoundFile.broadcast."""
    def put(name: str, value: str) -> None:
        raw = value.encode("utf-8")
        dst = getattr(b, name)
        width = len(ffi.buffer(dst))
        if len(raw) > width:
            raise ValueError(f"broadcast field {name} holds at most {width} bytes, not {len(raw)}")
        ffi.memmove(dst, raw, len(raw))

    texts = ("description", "originator", "origination_ref", "origination_date", "origination_time")
    known = set(texts) | {"time_reference", "version", "umid", "coding_history", "loudness_value",
                          "loudness_range", "max_true_peak_level", "max_momentary_loudness",
                          "max_short_term_loudness"}
    unknown = set(record) - known
    if unknown:
        raise ValueError(f"unknown broadcast fields: {', '.join(sorted(unknown))}")
    for name in texts:
        if record.get(name):
            put(name, record[name])
    ref = int(record.get("time_reference") or 0)
    if not 0 <= ref < 1 << 64:
        raise ValueError("time_reference must be a frame count from 0 to 2**64 - 1")
    b.time_ref_low = ref & 0xFFFFFFFF
    b.time_ref_high = ref >> 32
    b.bwf_version = int(record.get("version") or 0)
    umid = record.get("umid") or b""
    if len(umid) > 64:
        raise ValueError("umid holds at most 64 bytes")
    ffi.memmove(b.umid, bytes(umid), len(umid))
    for name in ("loudness_value", "loudness_range", "max_true_peak_level", "max_momentary_loudness",
                 "max_short_term_loudness"):
        v = record.get(name)
        # The record keeps hundredths; in version 2, 0x7FFF marks a value
        # that is not set (before it, the bytes are reserved and zero).
        if v is None:
            setattr(b, name, 0x7FFF if b.bwf_version >= 2 else 0)
        else:
            setattr(b, name, int(round(v * 100)))
    history = (record.get("coding_history") or "").encode("utf-8")
    if len(history) > 2048:
        raise ValueError("coding_history holds at most 2048 bytes")
    ffi.memmove(b.coding_history, history, len(history))
    b.coding_history_size = len(history)


def _fill_write_info(info, samplerate: int, channels: int, format: Union[str, int],
                     codec: Union[str, int, None]) -> None:
    if samplerate <= 0 or channels <= 0:
        raise ValueError("writing needs a samplerate and a channel count above 0")
    info.samplerate = samplerate
    info.channels = channels
    code = format if isinstance(format, int) else format_code(format, codec)
    info.format = code - (1 << 32) if code >= 1 << 31 else code


def writable(format: Union[str, int] = "WAV", codec: Union[str, int, None] = "PCM_16",
             samplerate: int = 48000, channels: int = 2) -> bool:
    """Whether the library writes files of this format, codec, rate and
    channel count (nothing is written)."""
    info = ffi.new("nb_info *")
    _fill_write_info(info, samplerate, channels, format, codec)
    return bool(lib.nb_command(ffi.NULL, CMD_CHECK_FORMAT, info, ffi.sizeof("nb_info")))


class SoundFile:
    """An open sound file. Use :func:`nimbrel.open` to make one, and close it
    (or use it in a ``with`` block)."""

    def __init__(self, path: PathLike, mode: str = "r", samplerate: int = 0, channels: int = 0,
                 format: Union[str, int] = "WAV", codec: Union[str, int, None] = "PCM_16",
                 compression_level: Optional[float] = None, quality: Optional[float] = None,
                 bitrate: Optional[int] = None):
        self.path = os.fsdecode(path)
        if mode not in ("r", "w", "r+"):
            raise ValueError(f"mode must be 'r', 'w' or 'r+', not {mode!r}")
        self.mode = mode
        self._info = ffi.new("nb_info *")
        self._h = None
        if mode == "w":
            _fill_write_info(self._info, samplerate, channels, format, codec)
        elif compression_level is not None or quality is not None or bitrate is not None:
            raise ValueError("compression_level, quality and bitrate are settings for writing")
        open_mode = {"r": MODE_READ, "w": MODE_WRITE, "r+": MODE_RDWR}[mode]
        handle = lib.nb_open(os.fsencode(path), open_mode, self._info)
        if handle == ffi.NULL:
            why = _text(ffi.string(lib.nb_strerror(ffi.NULL)))
            raise Error(why, _log_of(ffi.NULL))
        self._h = handle
        self._pos = 0
        settings = ((CMD_SET_COMPRESSION_LEVEL, "double *", compression_level, "compression_level"),
                    (CMD_SET_VBR_QUALITY, "double *", quality, "quality"),
                    (CMD_SET_BITRATE, "int32_t *", bitrate, "bitrate"))
        for cmd, ctype, value, name in settings:
            if value is None:
                continue
            v = ffi.new(ctype, value)
            if not lib.nb_command(handle, cmd, v, ffi.sizeof(ffi.typeof(v).item)):
                self.abandon()
                raise Error(f"The setting {name}={value!r} is not taken: the format has no such setting, "
                            "or the value is out of range.")

    # -- what the file is

    @property
    def closed(self) -> bool:
        return self._h is None

    def _handle(self):
        if self._h is None:
            raise ValueError("the file is closed")
        return self._h

    @property
    def frames(self) -> Optional[int]:
        """Frames per channel, or None when the file does not say."""
        n = self._info.frames
        return None if n == FRAMES_UNKNOWN else n

    @property
    def samplerate(self) -> int:
        return self._info.samplerate

    @property
    def channels(self) -> int:
        return self._info.channels

    @property
    def format(self) -> int:
        """The format code: container | codec | endianness."""
        return self._info.format & 0xFFFFFFFF

    @property
    def container(self) -> str:
        return container_name(self.format)

    @property
    def codec(self) -> str:
        return codec_name(self.format)

    @property
    def endian(self) -> str:
        return endian_name(self.format)

    @property
    def sections(self) -> int:
        return self._info.sections

    @property
    def seekable(self) -> bool:
        return bool(self._info.seekable)

    @property
    def duration(self) -> Optional[float]:
        """Seconds, or None when the frame count or the rate is unknown."""
        if self.frames is None or self.samplerate <= 0:
            return None
        return self.frames / self.samplerate

    @property
    def log(self) -> str:
        """The library's log of what it found in the file."""
        return _log_of(self._handle())

    # -- samples

    def tell(self) -> int:
        """The frame the next read starts at."""
        return self._pos

    def seek(self, frames: int, whence: int = os.SEEK_SET) -> int:
        """Moves the read position (``whence`` as for files: SEEK_SET, SEEK_CUR,
        SEEK_END) and returns the new position."""
        if whence == os.SEEK_CUR:
            frames += self._pos
        elif whence == os.SEEK_END:
            if self.frames is None:
                raise Error("The file does not say how long it is; it cannot be positioned from its end.")
            frames += self.frames
        elif whence != os.SEEK_SET:
            raise ValueError("whence must be SEEK_SET, SEEK_CUR or SEEK_END")
        got = lib.nb_seek(self._handle(), frames)
        if got < 0:
            raise Error(f"The file cannot be positioned at frame {frames}.")
        self._pos = got
        return got

    def _check_read(self) -> None:
        if lib.nb_error(self._h):
            raise Error(_text(ffi.string(lib.nb_strerror(self._h))), self.log)

    def _read_into(self, out: np.ndarray) -> int:
        """Fills out (frames x channels, C order) from the read position;
        returns the frames read."""
        h = self._handle()
        want = out.shape[0]
        ch = self.channels
        kind = out.dtype
        got = 0
        if kind == np.float64 or kind == np.int32:
            fn = lib.nb_readf_double if kind == np.float64 else lib.nb_readf_int
            ctype = "double[]" if kind == np.float64 else "int32_t[]"
            ptr = ffi.from_buffer(ctype, out, require_writable=True)
            while got < want:
                n = fn(h, ptr + got * ch, want - got)
                if n <= 0:
                    break
                got += n
        else:
            block = max(1, _BLOCK_SAMPLES // ch)
            if kind == np.float32:
                tmp = np.empty((block, ch), np.float64)
                fn, ctype = lib.nb_readf_double, "double[]"
            else:
                tmp = np.empty((block, ch), np.int32)
                fn, ctype = lib.nb_readf_int, "int32_t[]"
            ptr = ffi.from_buffer(ctype, tmp, require_writable=True)
            while got < want:
                n = fn(h, ptr, min(block, want - got))
                if n <= 0:
                    break
                if kind == np.float32:
                    out[got:got + n] = tmp[:n]
                else:
                    np.right_shift(tmp[:n], 16, out=tmp[:n])
                    out[got:got + n] = tmp[:n]
                got += n
        self._pos += got
        return got

    def read(self, frames: int = -1, dtype: Any = "float64", always_2d: bool = False) -> np.ndarray:
        """Reads up to ``frames`` frames from the read position (all that are
        left with -1) as a NumPy array of shape (frames, channels), or
        (frames,) for a mono file unless ``always_2d``.

        ``float64`` and ``float32`` give samples of integer codecs
        normalised to [-1, 1) and floating-point samples as they are;
        ``int32`` gives samples left-justified in 32 bits and ``int16`` their
        top 16 bits. Fewer frames come back at the end of the file; damaged
        samples raise :class:`Error`."""
        kind = _dtype(dtype)
        ch = self.channels
        if frames is None or frames < 0:
            left = None if self.frames is None else max(0, self.frames - self._pos)
        else:
            left = frames
        if left is not None:
            out = np.empty((left, ch), kind)
            got = self._read_into(out)
            self._check_read()
            if got < left:
                out = out[:got].copy()
        else:
            # No length known: blocks until the end.
            parts = []
            while True:
                part = np.empty((max(1, (1 << 20) // ch), ch), kind)
                got = self._read_into(part)
                self._check_read()
                if got:
                    parts.append(part[:got])
                if got < part.shape[0]:
                    break
            out = np.concatenate(parts) if parts else np.empty((0, ch), kind)
        if ch == 1 and not always_2d:
            return out.reshape(-1)
        return out

    def blocks(self, blocksize: int, dtype: Any = "float64", always_2d: bool = False,
               frames: int = -1) -> Iterator[np.ndarray]:
        """Yields blocks of ``blocksize`` frames (the last may be shorter)
        from the read position to the end, or over ``frames`` frames."""
        if blocksize <= 0:
            raise ValueError("blocksize must be above 0")
        left = frames if frames is not None and frames >= 0 else None
        while left is None or left > 0:
            n = blocksize if left is None else min(blocksize, left)
            b = self.read(n, dtype=dtype, always_2d=always_2d)
            if b.shape[0] == 0:
                return
            yield b
            if left is not None:
                left -= b.shape[0]
            if b.shape[0] < n:
                return

    def write(self, data: np.ndarray) -> None:
        """Appends frames to a file opened with mode ``"w"``: an array of shape
        (frames, channels), or (frames,) for one channel. Integer arrays
        (int16, int32) are taken as full-scale integers, float arrays as
        samples normalised to [-1, 1]."""
        h = self._handle()
        a = np.asarray(data)
        if a.ndim == 1:
            a = a.reshape(-1, 1)
        if a.ndim != 2 or a.shape[1] != self.channels:
            raise ValueError(f"data must have {self.channels} channels, not shape {np.shape(data)}")
        if a.dtype == np.int16:
            a = a.astype(np.int32) << 16
        elif a.dtype not in (np.int32, np.float64, np.float32):
            raise ValueError(f"data must be int16, int32, float32 or float64, not {a.dtype}")
        if a.dtype == np.float32:
            a = a.astype(np.float64)
        a = np.ascontiguousarray(a)
        if a.dtype == np.int32:
            fn, ptr = lib.nb_writef_int, ffi.from_buffer("int32_t[]", a)
        else:
            fn, ptr = lib.nb_writef_double, ffi.from_buffer("double[]", a)
        n = a.shape[0]
        if n and fn(h, ptr, n) != n:
            raise Error(_text(ffi.string(lib.nb_strerror(h))) or "The samples could not all be written.")

    # -- records

    @property
    def broadcast(self) -> Optional[dict]:
        """The broadcast extension (BWF 'bext'), or None."""
        b = ffi.new("nb_broadcast *")
        if not lib.nb_command(self._handle(), CMD_GET_BROADCAST, b, ffi.sizeof("nb_broadcast")):
            return None
        rate = self.samplerate
        ref = (b.time_ref_high << 32) | b.time_ref_low

        def hundredths(v: int) -> Optional[float]:
            return None if v == 0x7FFF or b.bwf_version < 2 else v / 100

        return {
            "description": _char_field(b.description),
            "originator": _char_field(b.originator),
            "origination_ref": _char_field(b.origination_ref),
            "origination_date": _char_field(b.origination_date),
            "origination_time": _char_field(b.origination_time),
            "time_reference": ref,
            "time_of_day": _hms(ref / rate) if rate > 0 else None,
            "version": b.bwf_version,
            "umid": bytes(ffi.buffer(b.umid)).rstrip(b"\0"),
            "loudness_value": hundredths(b.loudness_value),
            "loudness_range": hundredths(b.loudness_range),
            "max_true_peak_level": hundredths(b.max_true_peak_level),
            "max_momentary_loudness": hundredths(b.max_momentary_loudness),
            "max_short_term_loudness": hundredths(b.max_short_term_loudness),
            "coding_history": _char_field(b.coding_history, b.coding_history_size),
        }

    @broadcast.setter
    def broadcast(self, record: dict) -> None:
        b = ffi.new("nb_broadcast *")
        _set_broadcast_fields(b, record)
        if not lib.nb_command(self._handle(), CMD_SET_BROADCAST, b, ffi.sizeof("nb_broadcast")):
            raise Error("The broadcast record cannot be stored in this file.", self.log)

    @property
    def cart(self) -> Optional[dict]:
        """The cart chunk (AES46), or None."""
        c = ffi.new("nb_cart *")
        if not lib.nb_command(self._handle(), CMD_GET_CART, c, ffi.sizeof("nb_cart")):
            return None
        timers = []
        for t in c.post_timers:
            usage = bytes(ffi.buffer(t.usage))
            if usage[:1] != b"\0":
                timers.append({"usage": _field(usage), "value": t.value})
        return {
            "version": _char_field(c.version),
            "title": _char_field(c.title),
            "artist": _char_field(c.artist),
            "cut_id": _char_field(c.cut_id),
            "client_id": _char_field(c.text_after_cut_id),
            "category": _char_field(c.category),
            "classification": _char_field(c.classification),
            "out_cue": _char_field(c.out_cue),
            "start_date": _char_field(c.start_date),
            "start_time": _char_field(c.start_time),
            "end_date": _char_field(c.end_date),
            "end_time": _char_field(c.end_time),
            "producer_app_id": _char_field(c.app_id),
            "producer_app_version": _char_field(c.app_version),
            "user_defined": _char_field(c.user_defined),
            "level_reference": c.level_ref,
            "post_timers": timers,
            "url": _char_field(c.url),
            "tag_text": _char_field(c.tag_text, c.tag_text_size),
        }

    @property
    def instrument(self) -> Optional[dict]:
        """The instrument record (base note, ranges, loops), or None."""
        i = ffi.new("nb_instrument *")
        if not lib.nb_command(self._handle(), CMD_GET_INSTRUMENT, i, ffi.sizeof("nb_instrument")):
            return None
        count = max(0, min(16, i.loop_count))
        return {
            "gain": i.gain,
            "base_note": i.base_note,
            "detune": i.byte_after_base_note,
            "velocity_range": (i.velocity_lo, i.velocity_hi),
            "key_range": (i.key_lo, i.key_hi),
            "loops": [{"mode": _formats.LOOP_MODES.get(lp.mode, "unknown"), "start": lp.start,
                       "end": lp.end, "count": lp.count} for lp in list(i.loops)[:count]],
        }

    @property
    def channel_map(self) -> Optional[list]:
        """The position of each channel ("left", "right", "lfe", ...), or None."""
        ch = self.channels
        if ch <= 0:
            return None
        m = ffi.new("int32_t[]", ch)
        if not lib.nb_command(self._handle(), CMD_GET_CHANNEL_MAP, m, 4 * ch):
            return None
        names = _formats.CHANNEL_POSITIONS
        return [names[p] if 0 <= p < len(names) else "unknown" for p in m]

    @property
    def cues(self) -> list:
        """The cue points with their labels: dicts of id, position, frame,
        length (of a region, 0 for a point), purpose, label, note, text."""
        h = self._handle()
        count = ffi.new("uint32_t *")
        if not lib.nb_command(h, CMD_GET_CUE_COUNT, count, 4) or count[0] == 0:
            return []
        n = count[0]
        points = ffi.new("nb_cue_point[]", n)
        got = min(n, lib.nb_command(h, CMD_GET_CUE, points, n * ffi.sizeof("nb_cue_point")))
        return [{"id": p.id, "position": p.position, "frame": p.frame, "length": p.length,
                 "purpose": _char_field(p.purpose), "label": _char_field(p.label),
                 "note": _char_field(p.note), "text": _char_field(p.text)} for p in list(points)[:got]]

    @property
    def checksum(self) -> Optional[dict]:
        """The checksum the file stores ('MD5 ' chunk or FLAC's MD5) and its
        verdict, or None: kind ("md5 chunk" or "flac"), stored (hex) and
        status ("not checked", "match", "mismatch", "unset")."""
        c = ffi.new("nb_checksum *")
        if not lib.nb_command(self._handle(), CMD_GET_CHECKSUM, c, ffi.sizeof("nb_checksum")):
            return None
        names = ("not checked", "match", "mismatch", "unset")
        return {"kind": "flac" if c.kind == 2 else "md5 chunk",
                "stored": "" if c.status == 3 else bytes(ffi.buffer(c.stored)).hex(),
                "status": names[c.status] if 0 <= c.status < 4 else "unknown"}

    def chunk(self, cid: Union[str, bytes], index: int = 0) -> Optional[bytes]:
        """The raw body of a chunk by its four-character id ("iXML", "axml",
        ...), the ``index``-th of that id, or None when there is none
        (RIFF/WAVE, RF64, Wave64 and AIFF files)."""
        raw = cid.encode("latin-1") if isinstance(cid, str) else bytes(cid)
        if len(raw) != 4:
            raise ValueError("a chunk id has four characters")
        h = self._handle()
        c = ffi.new("nb_chunk_data *")
        ffi.memmove(c.id, raw, 4)
        c.index = index
        if not lib.nb_command(h, CMD_GET_CHUNK, c, ffi.sizeof("nb_chunk_data")):
            return None
        buf = ffi.new("char[]", max(1, c.size))
        c.data = buf
        c.capacity = c.size
        if not lib.nb_command(h, CMD_GET_CHUNK, c, ffi.sizeof("nb_chunk_data")):
            return None
        return bytes(ffi.buffer(buf, min(c.size, c.capacity)))

    @property
    def ixml(self) -> dict:
        """The fields of the iXML chunk that the log shows, by their XML path
        (PROJECT, SCENE, SPEED/TIMECODE_RATE, TRACK_LIST/TRACK[2]/NAME, ...)."""
        buf = ffi.new("char[]", LOG_SIZE)
        if lib.nb_command(self._handle(), CMD_GET_IXML_FIELDS, buf, LOG_SIZE) <= 0:
            return {}
        fields = {}
        for line in _text(ffi.string(buf)).split("\n"):
            name, tab, value = line.partition("\t")
            if tab:
                fields[name] = value
        return fields

    def verify_checksum(self) -> Optional[dict]:
        """Checks the stored checksum against the samples (a pass over all of
        them; the read position is kept) and returns :attr:`checksum` with
        the verdict, or None when the file stores none."""
        self._verify_checksums()
        peak = ffi.new("double *")
        lib.nb_command(self._handle(), CMD_CALC_SIGNAL_MAX, peak, ffi.sizeof("double"))
        return self.checksum

    def _verify_checksums(self) -> None:
        """Has later passes over all the samples (a read of every frame, the
        peak) check the stored checksum."""
        flag = ffi.new("int *", 1)
        lib.nb_command(self._handle(), CMD_SET_VERIFY_CHECKSUMS, flag, ffi.sizeof("int"))

    @property
    def strings(self) -> dict:
        """The text items the file has, by name (title, artist, ...)."""
        h = self._handle()
        out = {}
        for name, sid in _formats.STRING_IDS.items():
            s = lib.nb_get_string(h, sid)
            if s != ffi.NULL:
                out[name] = _text(ffi.string(s))
        return out

    def set_string(self, name: str, text: str) -> None:
        """Sets a text item (title, copyright, software, artist, comment,
        date, album, genre) of a file opened with mode "w" or "r+"."""
        if name not in _formats.STRING_IDS:
            raise ValueError(f"unknown text item {name!r}; known: {', '.join(_formats.STRING_IDS)}")
        h = self._handle()
        if lib.nb_set_string(h, _formats.STRING_IDS[name], text.encode("utf-8")) != 0:
            raise Error(_text(ffi.string(lib.nb_strerror(h))), self.log)

    # -- lifetime

    def close(self) -> None:
        """Closes the file; a file being written is completed, and a failure
        to complete it raises :class:`Error`."""
        if self._h is None:
            return
        h, self._h = self._h, None
        if lib.nb_close(h) != 0:
            raise Error(_text(ffi.string(lib.nb_strerror(ffi.NULL))), _log_of(ffi.NULL))

    def abandon(self) -> None:
        """Closes the file without completing it: a file being written is not
        created (a file of its name is left as it was), changes to a file
        opened with "r+" are not stored."""
        if self._h is None:
            return
        h, self._h = self._h, None
        lib.nb_abandon(h)

    def __enter__(self) -> "SoundFile":
        return self

    def __exit__(self, kind, value, tb) -> None:
        if kind is not None and self.mode != "r":
            self.abandon()
        else:
            self.close()

    def __del__(self):
        h = getattr(self, "_h", None)
        if h is not None:
            # Never completed on purpose: a file given up on is not stored.
            lib.nb_abandon(h)
            self._h = None

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{self.container}, {self.codec}, {self.samplerate} Hz, {self.channels} ch"
        return f"<nimbrel.SoundFile {self.path!r} mode={self.mode!r} {state}>"


def open(path: PathLike, mode: str = "r", samplerate: int = 0, channels: int = 0,
         format: Union[str, int] = "WAV", codec: Union[str, int, None] = "PCM_16",
         compression_level: Optional[float] = None, quality: Optional[float] = None,
         bitrate: Optional[int] = None) -> SoundFile:
    """Opens a sound file.

    ``mode`` is ``"r"`` to read (the container is recognised by content),
    ``"w"`` to create a file of ``samplerate``, ``channels``, ``format`` (a
    container name such as ``"WAV"``, or a whole format code) and ``codec``
    (``"PCM_16"``, ``"PCM_24"``, ``"FLOAT"``, ...), or ``"r+"`` to change the
    text items and broadcast record of an existing file. A file written is
    complete only once closed; leaving a ``with`` block through an exception
    abandons it. The encoders' settings, where the format has them:
    ``compression_level`` from 0 (fastest) to 1 (smallest, FLAC),
    ``quality`` from 0 to 1 (Vorbis), ``bitrate`` in bits a second (Opus).
    :func:`writable` tells which formats the library writes."""
    return SoundFile(path, mode, samplerate, channels, format, codec, compression_level, quality, bitrate)


def _default_codec(dtype: np.dtype) -> str:
    return {"int16": "PCM_16", "int32": "PCM_32", "float32": "FLOAT", "float64": "DOUBLE"}.get(
        np.dtype(dtype).name, "PCM_16")


def write(path: PathLike, data: np.ndarray, samplerate: int, format: Union[str, int] = "WAV",
          codec: Union[str, int, None] = None, strings: Optional[dict] = None,
          broadcast: Optional[dict] = None, **settings) -> None:
    """Writes a whole file from an array of shape (frames, channels) or
    (frames,). Without ``codec`` the data's own type is kept: int16 gives
    PCM_16, int32 PCM_32, float32 FLOAT, float64 DOUBLE. ``strings`` and
    ``broadcast`` are stored with it; ``settings`` are those of :func:`open`."""
    a = np.asarray(data)
    channels = 1 if a.ndim == 1 else a.shape[1]
    if codec is None and not isinstance(format, int):
        codec = _default_codec(a.dtype)
    with open(path, "w", samplerate=samplerate, channels=channels, format=format, codec=codec,
              **settings) as f:
        if broadcast is not None:
            f.broadcast = broadcast
        for name, text in (strings or {}).items():
            f.set_string(name, text)
        f.write(a)


def _c_round(x: float) -> float:
    """Rounds halves away from zero, as C's round does."""
    return math.copysign(math.floor(abs(x) + 0.5), x)


def _hms(seconds: float) -> str:
    """Seconds as hh:mm:ss.fff, rounded to the millisecond."""
    if not math.isfinite(seconds) or seconds < 0 or seconds > 9.0e15:
        return "unknown"
    ms = int(_c_round(seconds * 1000.0))
    return f"{ms // 3600000:02d}:{ms // 60000 % 60:02d}:{ms // 1000 % 60:02d}.{ms % 1000:03d}"


def _dbfs(peak: float) -> Optional[float]:
    if not peak > 0:
        return None
    return _c_round(20.0 * math.log10(peak) * 100.0) / 100.0


def _peaks(f: SoundFile, feed=None) -> tuple[list, int, Optional[str]]:
    """The peak of each channel over every sample from the read position,
    as a fraction of full scale, the frames read, and why the samples ended
    early (None when they did not). Each block read also goes to feed,
    when one is given."""
    if feed is None:
        # The library reads the peaks from the file's own sample words.
        peaks = ffi.new("double[]", f.channels)
        p = ffi.new("nb_channel_peaks *")
        p.peaks = peaks
        p.channels = f.channels
        lib.nb_command(f._handle(), CMD_READ_CHANNEL_PEAKS, p, ffi.sizeof("nb_channel_peaks"))
        why = _text(ffi.string(lib.nb_strerror(f._h))) if lib.nb_error(f._h) else None
        return [float(peaks[c]) for c in range(f.channels)], int(p.frames), why
    peak = np.zeros(f.channels, np.float64)
    block = np.empty((max(1, 32768 // f.channels), f.channels), np.float64)
    total = 0
    while True:
        got = f._read_into(block)
        if got:
            # fmax leaves NaNs out.
            np.fmax(peak, np.fmax.reduce(np.abs(block[:got]), axis=0), out=peak)
            if feed is not None:
                feed(block[:got])
            total += got
        if got < block.shape[0]:
            break
    why = _text(ffi.string(lib.nb_strerror(f._h))) if lib.nb_error(f._h) else None
    return [float(p) for p in peak], total, why


@dataclass
class Info:
    """What :func:`nimbrel.info` finds in a file."""

    path: str
    size: int
    container: str
    codec: str
    format: int
    endian: str
    samplerate: int
    frames: Optional[int]
    channels: int
    sections: int
    seekable: bool
    duration: Optional[float]
    peak: Optional[list] = None
    peak_dbfs: Optional[list] = None
    peak_overall: Optional[float] = None
    peak_overall_dbfs: Optional[float] = None
    warnings: list = field(default_factory=list)
    broadcast: Optional[dict] = None
    cart: Optional[dict] = None
    instrument: Optional[dict] = None
    channel_map: Optional[list] = None
    strings: dict = field(default_factory=dict)
    loops: int = 0
    cues: list = field(default_factory=list)
    checksum: Optional[dict] = None
    log: str = ""


def _warnings(log: str) -> list:
    mark = "Warning : "
    return [line.lstrip(" ")[len(mark):] for line in log.split("\n") if line.lstrip(" ").startswith(mark)]


def info(path: PathLike, peak: bool = True) -> Info:
    """Everything the library knows of a file, and (unless ``peak`` is
    False) the peak of each channel over all of its samples. Raises
    :class:`Error` when the file cannot be read."""
    with open(path) as f:
        log = f.log
        i = Info(path=f.path, size=os.stat(path).st_size, container=f.container, codec=f.codec,
                 format=f.format, endian=f.endian, samplerate=f.samplerate, frames=f.frames,
                 channels=f.channels, sections=f.sections, seekable=f.seekable, duration=f.duration,
                 warnings=_warnings(log), broadcast=f.broadcast, cart=f.cart, instrument=f.instrument,
                 channel_map=f.channel_map, strings=f.strings, log=log)
        i.loops = len(i.instrument["loops"]) if i.instrument else 0
        i.cues = f.cues
        i.checksum = f.checksum
        if peak and f.channels > 0:
            i.peak, _, why = _peaks(f)
            if why is not None:
                raise Error(why, f.log)
            i.peak_dbfs = [_dbfs(p) for p in i.peak]
            i.peak_overall = max(i.peak)
            i.peak_overall_dbfs = _dbfs(i.peak_overall)
    return i


from . import scan  # noqa: E402  (needs the names above)
