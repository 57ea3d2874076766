"""Loudness after EBU R 128 through libebur128 (cffi in ABI mode), measured
as ``nimbrel-scan --loudness`` measures it: the same modes, the same use of
the file's channel map, and the momentary and short-term loudness taken
every 100 ms once their window is full, so that both give the same figures.
"""

from __future__ import annotations

import math
from typing import Optional

import cffi
import numpy as np

_ffi = cffi.FFI()
_ffi.cdef(
    """
    typedef struct ebur128_state ebur128_state;
    ebur128_state* ebur128_init(unsigned int channels, unsigned long samplerate, int mode);
    void ebur128_destroy(ebur128_state** st);
    int ebur128_set_channel(ebur128_state* st, unsigned int channel_number, int value);
    int ebur128_add_frames_double(ebur128_state* st, const double* src, size_t frames);
    int ebur128_loudness_global(ebur128_state* st, double* out);
    int ebur128_loudness_momentary(ebur128_state* st, double* out);
    int ebur128_loudness_shortterm(ebur128_state* st, double* out);
    int ebur128_loudness_range(ebur128_state* st, double* out);
    int ebur128_true_peak(ebur128_state* st, unsigned int channel_number, double* out);
    """
)

# EBUR128_MODE_M (1), _S (3), _I (5), _LRA (11) and _TRUE_PEAK (49).
_MODES = 1 | 3 | 5 | 11 | 49

# Channel positions of the library (by the names nimbrel gives them) and the
# channel each counts as; an LFE channel counts for nothing (0).
_CHANNELS = {
    "left": 1, "front_left": 1, "right": 2, "front_right": 2,
    "center": 3, "front_center": 3, "mono": 3,
    "rear_left": 4, "side_left": 4, "rear_right": 5, "side_right": 5,
    "lfe": 0,
}

_lib = None


def _library():
    global _lib
    if _lib is None:
        _lib = _ffi.dlopen("libebur128.so.1")
    return _lib


class Meter:
    """A measurement in progress: frames come in blocks of any size and go to
    libebur128 100 ms at a time."""

    def __init__(self, channels: int, samplerate: int, channel_map: Optional[list] = None):
        lib = _library()
        st = lib.ebur128_init(channels, samplerate, _MODES) if channels > 0 and samplerate > 0 else _ffi.NULL
        if st == _ffi.NULL:
            raise ValueError("the loudness cannot be measured at this rate and channel count")
        self._lib, self._st = lib, st
        self._channels, self._rate = channels, samplerate
        self._step = max(1, samplerate // 10)
        self._frames = self._filled = 0
        self._failed = False
        self._max_m = self._max_s = -math.inf
        if channel_map and channels > 1:
            for c, name in enumerate(channel_map):
                value = _CHANNELS.get(name)
                if value is not None:
                    lib.ebur128_set_channel(st, c, value)

    def add(self, block: np.ndarray) -> None:
        """Adds frames (frames x channels, float64, C order)."""
        if self._failed:
            return
        lib, st, out = self._lib, self._st, _ffi.new("double *")
        block = np.ascontiguousarray(block, dtype=np.float64)
        at, frames = 0, block.shape[0]
        while at < frames:
            n = min(frames - at, self._step - self._filled)
            ptr = _ffi.from_buffer("double[]", block[at:at + n])
            if lib.ebur128_add_frames_double(st, ptr, n) != 0:
                self._failed = True
                return
            at += n
            self._frames += n
            self._filled += n
            if self._filled < self._step:
                break
            self._filled = 0
            # A window is measured once it is full.
            if self._frames * 10 >= self._rate * 4 and lib.ebur128_loudness_momentary(st, out) == 0:
                self._max_m = max(self._max_m, out[0])
            if self._frames >= self._rate * 3 and lib.ebur128_loudness_shortterm(st, out) == 0:
                self._max_s = max(self._max_s, out[0])

    def finish(self) -> Optional[dict]:
        """The figures in hundredths (None for the silence of minus infinity),
        or None when the measurement failed. Frees the meter."""
        lib, st = self._lib, self._st
        try:
            if self._failed:
                return None
            integrated, lra, p = _ffi.new("double *"), _ffi.new("double *"), _ffi.new("double *")
            if lib.ebur128_loudness_global(st, integrated) != 0 or lib.ebur128_loudness_range(st, lra) != 0:
                return None
            peak = 0.0
            for c in range(self._channels):
                if lib.ebur128_true_peak(st, c, p) != 0:
                    return None
                peak = max(peak, p[0])
            true_peak = 20.0 * math.log10(peak) if peak > 0 else -math.inf
            return {"integrated": _level(integrated[0]), "range": _level(lra[0]),
                    "true_peak": _level(true_peak), "max_momentary": _level(self._max_m),
                    "max_short_term": _level(self._max_s)}
        finally:
            holder = _ffi.new("ebur128_state **", st)
            lib.ebur128_destroy(holder)
            self._st = _ffi.NULL


def _level(v: float) -> Optional[float]:
    if not math.isfinite(v):
        return None
    return math.copysign(math.floor(abs(v * 100.0) + 0.5), v * 100.0) / 100.0
