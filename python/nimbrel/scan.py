"""Audits of many files: the records of ``nimbrel-scan --json``, file by file
or on a Dask cluster.

>>> import nimbrel.scan
>>> nimbrel.scan.record("take1.wav")["peak_overall_dbfs"]
>>> bag = nimbrel.scan.dask("/archive")              # every core of this machine
>>> failed = bag.filter(lambda r: r["status"] == "failed").compute()

The records are those of ``nimbrel-scan --json`` (the same keys and
values), so reports made either way can be joined or compared.
"""

from __future__ import annotations

import os
import stat
from typing import Iterable, Iterator, Optional, Union

from . import Error, SoundFile, _dbfs, _hms, _peaks, _text, _warnings

# Texts of the library after which a file found in a folder is taken for
# something other than a sound file and passed over.
_NOT_SOUND = (
    "The file is not a sound file of any format this library reads",
    "The file is empty.",
)


def _path_fields(path: bytes) -> dict:
    r = {"path": _text(path)}
    try:
        path.decode("utf-8")
    except UnicodeDecodeError:
        r["path_hex"] = path.hex()
    return r


# What a file whose samples do not give its stored checksum fails with.
_MISMATCH = "The samples do not give the checksum the file stores: the data or the checksum is damaged."


def record(path: Union[str, bytes, "os.PathLike"], found: bool = False, peak: bool = True,
           loudness: bool = False, verify: bool = False) -> dict:
    """The record of one file, as ``nimbrel-scan --json`` prints it.

    ``status`` is ``"ok"``, or ``"failed"`` with the library's reason in
    ``error``; with ``found`` (a file met in a folder rather than named) a
    file that is no sound file gets ``"skipped"`` instead. ``peak=False`` is
    ``--no-peak``; ``loudness`` measures the loudness (libebur128) in the same
    pass, as ``--loudness``; ``verify`` checks a stored MD5 against the
    samples, as ``--verify`` (a mismatch makes the file a failure). Never
    raises for a file that cannot be read."""
    raw = os.fsencode(path)
    r = _path_fields(raw)
    try:
        st = os.stat(raw)
        size = st.st_size if stat.S_ISREG(st.st_mode) else None
    except OSError:
        size = None
    try:
        f = SoundFile(raw)
    except Error as e:
        why = str(e)
        r["status"] = "skipped" if found and why.startswith(_NOT_SOUND) else "failed"
        if size is not None:
            r["size"] = size
        r["error"] = why
        r["warnings"] = _warnings(e.log)
        return r
    with f:
        r["status"] = "ok"
        r["size"] = size or 0
        r["container"] = f.container
        r["codec"] = f.codec
        r["format"] = f"0x{f.format:08X}"
        r["endian"] = f.endian
        r["samplerate"] = f.samplerate
        r["frames"] = f.frames
        r["channels"] = f.channels
        r["sections"] = f.sections
        r["seekable"] = f.seekable
        r["duration"] = f.duration
        warnings = _warnings(f.log)
        if verify:
            f._verify_checksums()
        if (peak or loudness or verify) and f.channels > 0:
            meter = _meter(f) if loudness else None
            peaks, got, why = _peaks(f, meter.add if meter else None)
            if peak:
                overall = max(peaks)
                r["peak"] = peaks
                r["peak_dbfs"] = [_dbfs(p) for p in peaks]
                r["peak_overall"] = overall
                r["peak_overall_dbfs"] = _dbfs(overall)
            if loudness:
                r["loudness"] = meter.finish() if meter else None
            if why is not None:
                r["status"] = "failed"
                r["error"] = why
            elif f.frames is not None and got != f.frames:
                warnings.append(f"only {got} of the {f.frames} frames could be read")
        md5 = f.checksum
        if verify and md5 is not None and md5["status"] == "not checked":
            # A checksum that a read of every frame does not check is checked
            # by the library's own pass.
            md5 = f.verify_checksum()
        if verify and md5 is not None and md5["status"] == "mismatch" and r["status"] == "ok":
            r["status"] = "failed"
            r["error"] = _MISMATCH
        r["warnings"] = warnings
        r["md5"] = md5
        r["cues"] = len(f.cues)
        b = f.broadcast
        r["broadcast"] = None if b is None else {
            k: b[k] for k in ("description", "originator", "origination_ref", "origination_date",
                              "origination_time", "time_reference", "time_of_day", "version")}
        r["strings"] = f.strings
        inst = f.instrument
        r["loops"] = len(inst["loops"]) if inst else 0
    return r


def _meter(f: SoundFile):
    """A loudness meter for the file, or None when it cannot be measured
    (no libebur128, or a rate or channel count it does not take)."""
    try:
        from ._loudness import Meter
        return Meter(f.channels, f.samplerate, f.channel_map)
    except (ImportError, OSError, ValueError):
        return None


def walk(paths: Union[str, bytes, "os.PathLike", Iterable], follow: bool = False) -> Iterator[tuple]:
    """The entries of a scan, in the order of ``nimbrel-scan -r``: each path
    named, and for a folder every regular file below it, the entries of
    each folder in the byte order of their names, depth first. Yields
    (path, kind, reason): kind is "named", "found" (a file met in a folder)
    or "failed" (a folder that could not be read; reason says why).
    Symbolic links in folders are followed only with ``follow``."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    for p in paths:
        raw = os.fsencode(p)
        if os.path.isdir(raw):
            yield from _folder(raw, follow, [os.stat(raw)])
        else:
            yield raw, "named", ""


def _folder(d: bytes, follow: bool, above: list) -> Iterator[tuple]:
    try:
        with os.scandir(d) as it:
            entries = sorted(it, key=lambda e: e.name)
    except OSError as e:
        yield d, "failed", "the folder cannot be read: " + os.strerror(e.errno or 0)
        return
    prefix = d if d.endswith(b"/") else d + b"/"
    for e in entries:
        p = prefix + e.name
        try:
            if e.is_symlink():
                if not follow:
                    continue
                st = os.stat(p)
            else:
                st = e.stat(follow_symlinks=False)
        except OSError:
            continue
        if stat.S_ISREG(st.st_mode):
            yield p, "found", ""
        elif stat.S_ISDIR(st.st_mode):
            if any(a.st_dev == st.st_dev and a.st_ino == st.st_ino for a in above):
                continue
            yield from _folder(p, follow, above + [st])


def _entry_record(path: bytes, kind: str, reason: str, peak: bool, loudness: bool = False,
                  verify: bool = False) -> dict:
    if kind == "failed":
        return {**_path_fields(path), "status": "failed", "error": reason}
    return record(path, kind == "found", peak, loudness, verify)


def _records(batch: list, peak: bool, loudness: bool = False, verify: bool = False) -> list:
    return [_entry_record(p, kind, reason, peak, loudness, verify) for p, kind, reason in batch]


def dask(paths_or_root, client=None, peak: bool = True, follow: bool = False,
         partition_size: int = 64, loudness: bool = False, verify: bool = False):
    """A Dask bag of the records of every sound file named or below the
    folders named, in the order of ``nimbrel-scan -r``; ``peak=False``,
    ``loudness`` and ``verify`` as for :func:`record` (``--no-peak``,
    ``--loudness`` and ``--verify``).

    The walk runs here; the files are read where the bag is computed: on the
    threads of this process by default, or on the workers of a
    ``distributed`` cluster when ``client`` is given (or is the default
    client), which must all see the files under the same paths and have
    ``nimbrel`` installed. Files met in folders that are no sound files are
    left out, as ``nimbrel-scan`` leaves them out without ``--all``.

    >>> from dask.distributed import Client
    >>> client = Client("tcp://scheduler:8786")
    >>> records = nimbrel.scan.dask("/archive", client=client).compute()
    """
    import dask.bag as db

    batch: list = []
    batches: list = []
    for item in walk(paths_or_root, follow):
        batch.append(item)
        if len(batch) == partition_size:
            batches.append(batch)
            batch = []
    if batch:
        batches.append(batch)
    bag = db.from_sequence(batches, npartitions=max(1, len(batches)))
    bag = bag.map(_records, peak, loudness, verify).flatten().filter(lambda r: r["status"] != "skipped")
    if client is not None:
        # The work starts on that cluster now; compute() gathers it.
        bag = client.persist(bag)
    return bag
