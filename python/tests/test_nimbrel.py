"""The Python module against the real library."""

import json
import os
import shutil
import struct
import subprocess

import numpy as np
import pytest

import nimbrel
import nimbrel.scan
from conftest import chunk, text, wav

# Two channels: the left one peaks at half of full scale, the right one at
# a quarter.
STEREO = np.array([[(1 if i % 2 else -1) * (16384 if i % 7 == 3 else 1000),
                    (-1 if i % 2 else 1) * (8192 if i % 5 == 2 else 500)] for i in range(400)], np.int16)


@pytest.fixture
def stereo(tmp_path):
    p = tmp_path / "stereo.wav"
    nimbrel.write(p, STEREO, 8000)
    return p


@pytest.mark.parametrize("dtype,expect", [
    ("float64", STEREO / 32768.0),
    ("float32", (STEREO / 32768.0).astype(np.float32)),
    ("int32", STEREO.astype(np.int32) << 16),
    ("int16", STEREO),
])
def test_read_every_dtype(stereo, dtype, expect):
    with nimbrel.open(stereo) as f:
        assert (f.frames, f.channels, f.samplerate) == (400, 2, 8000)
        assert (f.container, f.codec, f.format) == ("WAV", "16 bit PCM", 0x010002)
        x = f.read(dtype=dtype)
    assert x.dtype == np.dtype(dtype)
    assert x.shape == (400, 2)
    np.testing.assert_array_equal(x, expect)


def test_shapes_of_mono_and_frame_counts(tmp_path):
    p = tmp_path / "mono.wav"
    nimbrel.write(p, STEREO[:, 0], 8000)
    with nimbrel.open(p) as f:
        assert f.channels == 1
        assert f.read(10).shape == (10,)
        assert f.read(10, always_2d=True).shape == (10, 1)
        rest = f.read()
        assert rest.shape == (380,)
        np.testing.assert_array_equal(rest, STEREO[20:, 0] / 32768.0)
        assert f.read().shape == (0,)      # at the end
        assert f.read(5).shape == (0,)


def test_blocks_and_seek(stereo):
    with nimbrel.open(stereo) as f:
        blocks = list(f.blocks(150, dtype="int16"))
        assert [b.shape[0] for b in blocks] == [150, 150, 100]
        np.testing.assert_array_equal(np.concatenate(blocks), STEREO)
        assert f.tell() == 400

        assert f.seek(100) == 100
        np.testing.assert_array_equal(f.read(3, dtype="int16"), STEREO[100:103])
        assert f.seek(-10, os.SEEK_CUR) == 93
        assert f.seek(-1, os.SEEK_END) == 399
        np.testing.assert_array_equal(f.read(dtype="int16"), STEREO[399:])
        f.seek(0)
        assert [b.shape[0] for b in f.blocks(64, frames=100)] == [64, 36]
        with pytest.raises(nimbrel.Error):
            f.seek(401)


def test_records_written_and_read(tmp_path):
    p = tmp_path / "bwf.wav"
    bext = {"description": "Take 7, scene 12", "originator": "Recorder", "origination_ref": "REF-7",
            "origination_date": "2026-03-04", "origination_time": "10:03:22",
            "time_reference": 8000 * 36202, "version": 1, "coding_history": "A=PCM,F=8000,W=16\r\n"}
    nimbrel.write(p, STEREO, 8000, codec="PCM_24", strings={"title": "Dawn chorus", "artist": "Birds"},
                  broadcast=bext)
    with nimbrel.open(p) as f:
        b = f.broadcast
        assert f.codec == "24 bit PCM"
        assert {k: b[k] for k in bext} == bext
        assert b["time_of_day"] == "10:03:22.000"
        assert b["loudness_value"] is None          # version 1 has none
        assert f.strings["title"] == "Dawn chorus"
        assert f.strings["artist"] == "Birds"
        assert f.channel_map == ["front_left", "front_right"]  # more than 16 bits: extensible, with its speakers
        assert f.cart is None
        assert f.instrument is None
        np.testing.assert_array_equal(f.read(dtype="int16"), STEREO)


def test_cart_and_instrument_of_a_file(tmp_path):
    cart = (b"0101" + text("Spot 30", 64) + text("Voice", 64) + text("CUT-1", 64) + text("Client", 64)
            + text("NEWS", 64) + text("A", 64) + text("out", 64) + text("2026-01-01", 10) + text("00:00:00", 8)
            + text("2026-12-31", 10) + text("23:59:59", 8) + text("App", 64) + text("1.0", 64)
            + text("", 64) + struct.pack("<i", -2000) + b"SEG1" + struct.pack("<I", 4000) + b"\0" * 56
            + b"\0" * 276 + text("http://example.invalid/spot", 1024)) + b"tag text"
    loop = struct.pack("<6I", 0, 0, 100, 200, 0, 3)
    smpl = struct.pack("<9I", 0, 0, 125000, 60, 0, 0, 0, 1, 0) + loop
    p = tmp_path / "cart.wav"
    p.write_bytes(wav(1, 8000, list(range(300)), chunk(b"cart", cart), chunk(b"smpl", smpl)))
    with nimbrel.open(p) as f:
        c = f.cart
        assert (c["title"], c["artist"], c["cut_id"], c["client_id"]) == ("Spot 30", "Voice", "CUT-1", "Client")
        assert c["level_reference"] == -2000
        assert c["post_timers"] == [{"usage": "SEG1", "value": 4000}]
        assert c["url"] == "http://example.invalid/spot"
        assert c["tag_text"] == "tag text"
        i = f.instrument
        assert i["base_note"] == 60
        assert i["loops"] == [{"mode": "forward", "start": 100, "end": 200, "count": 3}]
    assert nimbrel.info(p).loops == 1


def test_write_in_blocks_and_every_written_kind(tmp_path):
    p = tmp_path / "blocks.wav"
    x = np.linspace(-0.5, 0.5, 1000).reshape(500, 2)
    with nimbrel.open(p, "w", samplerate=44100, channels=2, codec="FLOAT") as f:
        f.write(x[:200].astype(np.float32))
        f.write(x[200:].astype(np.float32))
    with nimbrel.open(p) as f:
        assert (f.codec, f.frames) == ("32 bit float", 500)
        np.testing.assert_array_equal(f.read(dtype="float32"), x.astype(np.float32))

    for dtype, codec in (("int16", "16 bit PCM"), ("int32", "32 bit PCM"), ("float32", "32 bit float"),
                         ("float64", "64 bit double")):
        q = tmp_path / f"{dtype}.wav"
        data = (STEREO.astype(np.int32) << 16 if dtype == "int32" else
                STEREO if dtype == "int16" else (STEREO / 32768.0).astype(dtype))
        nimbrel.write(q, data, 8000)
        with nimbrel.open(q) as f:
            assert f.codec == codec
            np.testing.assert_array_equal(f.read(dtype="int16"), STEREO)


def test_a_write_given_up_leaves_nothing(tmp_path):
    p = tmp_path / "kept.wav"
    nimbrel.write(p, STEREO, 8000)
    before = p.read_bytes()
    with pytest.raises(RuntimeError):
        with nimbrel.open(p, "w", samplerate=8000, channels=2) as f:
            f.write(np.zeros((10, 2), np.int16))
            raise RuntimeError("stopped")
    assert p.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["kept.wav"]


def test_errors(tmp_path):
    with pytest.raises(nimbrel.Error) as e:
        nimbrel.open(tmp_path / "missing.wav")
    assert "does not exist" in str(e.value)
    assert "missing.wav" in e.value.log

    (tmp_path / "notes.txt").write_bytes(b"plain text")
    with pytest.raises(nimbrel.Error, match="not a sound file"):
        nimbrel.info(tmp_path / "notes.txt")

    with pytest.raises(nimbrel.Error, match="little-endian only"):
        nimbrel.open(tmp_path / "be.wav", "w", samplerate=8000, channels=1, format="RF64",
                     codec=nimbrel.CODECS["PCM_16"] | 0x20000000)
    with pytest.raises(ValueError):
        nimbrel.open(tmp_path / "x.wav", "w", samplerate=8000, channels=1, codec="PCM_17")

    p = tmp_path / "ok.wav"
    nimbrel.write(p, STEREO, 8000)
    f = nimbrel.open(p)
    with pytest.raises(ValueError):
        f.read(dtype="uint8")
    f.close()
    with pytest.raises(ValueError, match="closed"):
        f.read()


def test_damaged_samples_raise(tmp_path):
    if shutil.which("flac") is None:
        pytest.skip("flac is not installed")
    src = tmp_path / "long.wav"
    nimbrel.write(src, np.tile(STEREO, (100, 1)), 8000)
    subprocess.run(["flac", "-s", "-f", "-o", str(tmp_path / "long.flac"), str(src)], check=True)
    whole = (tmp_path / "long.flac").read_bytes()
    cut = tmp_path / "cut.flac"
    cut.write_bytes(whole[:len(whole) * 6 // 10])
    with nimbrel.open(cut) as f:
        assert f.frames == 40000
        with pytest.raises(nimbrel.Error, match="could not be read to the end"):
            f.read()
    assert nimbrel.scan.record(cut)["status"] == "failed"


def test_info(stereo):
    i = nimbrel.info(stereo)
    assert (i.container, i.codec, i.frames, i.channels, i.duration) == ("WAV", "16 bit PCM", 400, 2, 0.05)
    assert i.peak == [0.5, 0.25]
    assert i.peak_dbfs == [-6.02, -12.04]
    assert i.peak_overall_dbfs == -6.02
    assert i.warnings == []
    assert "Samples : 400 frames" in i.log
    assert nimbrel.info(stereo, peak=False).peak is None


def make_tree(root):
    """Files of several kinds in folders: sound files, a damaged one, one
    with warnings, and files of other kinds that a scan passes over."""
    (root / "a").mkdir()
    (root / "a" / "b").mkdir()
    for i in range(12):
        nimbrel.write(root / "a" / f"t{i:02d}.wav", STEREO[: 20 + 30 * i], 8000 + 1000 * i)
    nimbrel.write(root / "a" / "b" / "deep.wav", STEREO, 8000, codec="PCM_24",
                  broadcast={"description": "deep", "time_reference": 8000 * 60}, strings={"title": "Deep"})
    bad = bytearray(wav(1, 8000, [1, 2, 3]))
    bad[4] = 0xF0
    (root / "a" / "warned.wav").write_bytes(bytes(bad))
    (root / "a" / "broken.wav").write_bytes(b"RIFF\x10\0\0\0WAVEdata\x04\0\0\0\0\0\0\0")
    (root / "a" / "notes.txt").write_bytes(b"not sound")
    os.symlink("t00.wav", root / "a" / "link.wav")


def scan_json(program, root):
    out = subprocess.run([program, "--json", "-r", str(root)], capture_output=True, check=False)
    assert out.returncode == 1, out.stderr   # the broken file
    return [json.loads(line) for line in out.stdout.decode().splitlines()]


def test_scan_records_equal_those_of_the_program(tmp_path, scan_program):
    make_tree(tmp_path)
    expected = scan_json(scan_program, tmp_path)
    assert len(expected) == 15
    got = [r for r in (nimbrel.scan._entry_record(p, k, w, True) for p, k, w in nimbrel.scan.walk(tmp_path))
           if r["status"] != "skipped"]
    assert got == expected


def test_scan_records_with_loudness_and_verify_equal_those_of_the_program(tmp_path, scan_program):
    """--loudness and --verify: the same figures and verdicts as the program,
    file by file and through Dask."""
    rate = 48000
    t = np.arange(4 * rate) / rate
    left = 0.1 * np.sin(2 * np.pi * 1000 * t)
    nimbrel.write(tmp_path / "a-sine.wav", np.stack([left, 0.5 * left], axis=1).astype(np.float32), rate)
    nimbrel.write(tmp_path / "b-short.wav", STEREO, 8000)   # shorter than a window
    nimbrel.write(tmp_path / "c-silent.wav", np.zeros((rate, 1), np.int16), rate)
    if shutil.which("flac"):
        src = tmp_path / "src.tmp"
        nimbrel.write(src, STEREO, 8000)
        subprocess.run(["flac", "-s", "-f", "-o", str(tmp_path / "d-good.flac"), str(src)], check=True)
        src.unlink()
        bad = bytearray((tmp_path / "d-good.flac").read_bytes())
        bad[8 + 18 + 5] ^= 0xFF          # STREAMINFO's MD5
        (tmp_path / "e-bad.flac").write_bytes(bytes(bad))
    out = subprocess.run([scan_program, "--json", "--loudness", "--verify", "-r", str(tmp_path)],
                         capture_output=True, check=False)
    expected = [json.loads(line) for line in out.stdout.decode().splitlines()]
    assert out.returncode == (1 if shutil.which("flac") else 0), out.stderr
    got = [nimbrel.scan.record(p, k == "found", True, loudness=True, verify=True)
           for p, k, _ in nimbrel.scan.walk(tmp_path)]
    assert got == expected
    sine = expected[0]["loudness"]
    assert sine["integrated"] is not None and sine["max_short_term"] is not None
    assert expected[1]["loudness"]["max_momentary"] is None
    assert expected[2]["loudness"]["integrated"] is None
    if shutil.which("flac"):
        assert [r["md5"]["status"] for r in expected[3:]] == ["match", "mismatch"]
        assert expected[4]["status"] == "failed"
    bag = nimbrel.scan.dask(tmp_path, loudness=True, verify=True, partition_size=2)
    assert bag.compute(scheduler="sync") == expected


def test_dask_scan_on_a_local_cluster(tmp_path, scan_program):
    distributed = pytest.importorskip("distributed")
    make_tree(tmp_path)
    expected = scan_json(scan_program, tmp_path)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        bag = nimbrel.scan.dask(tmp_path, client=client, partition_size=4)
        assert bag.npartitions == 4
        records = bag.compute()
        workers = client.run(lambda: os.getpid())
    assert len(workers) == 2
    assert records == expected


@pytest.mark.parametrize("container", ["WAV", "WAVEX", "AIFF", "AU", "CAF", "W64", "RF64", "FLAC"])
def test_write_every_container_the_library_writes(tmp_path, container):
    if not nimbrel.writable(container, "PCM_16"):
        pytest.skip(f"this library writes no {container} files")
    p = tmp_path / "out"
    nimbrel.write(p, STEREO, 8000, format=container)
    with nimbrel.open(p) as f:
        assert f.container == ("WAV" if container == "WAVEX" else container)
        assert (f.frames, f.channels, f.samplerate) == (400, 2, 8000)
        np.testing.assert_array_equal(f.read(dtype="int16"), STEREO)


def test_writer_settings(tmp_path):
    assert nimbrel.writable("WAV", "PCM_24")
    if nimbrel.writable("FLAC", "PCM_16"):
        small, fast = tmp_path / "small.flac", tmp_path / "fast.flac"
        noise = (np.random.default_rng(1).standard_normal((20000, 2)) * 3000).astype(np.int16)
        nimbrel.write(small, noise, 8000, format="FLAC", compression_level=1.0)
        nimbrel.write(fast, noise, 8000, format="FLAC", compression_level=0.0)
        assert small.stat().st_size <= fast.stat().st_size
        np.testing.assert_array_equal(nimbrel.open(small).read(dtype="int16"), noise)
    with pytest.raises(nimbrel.Error, match="quality"):
        nimbrel.write(tmp_path / "q.wav", STEREO, 8000, quality=0.5)
    assert not (tmp_path / "q.wav").exists()


def test_cues_and_checksum(tmp_path):
    cue = struct.pack("<I", 2) + struct.pack("<II4sIII", 1, 1, b"data", 0, 0, 10) \
        + struct.pack("<II4sIII", 2, 2, b"data", 0, 0, 250)
    adtl = b"adtl" + chunk(b"labl", struct.pack("<I", 1) + b"Start\0") + chunk(b"labl", struct.pack("<I", 2) + b"Chorus\0")
    p = tmp_path / "cues.wav"
    ixml = b"<BWFXML><PROJECT>Film</PROJECT><SCENE>12A</SCENE><TAKE>3</TAKE></BWFXML>"
    p.write_bytes(wav(1, 8000, list(range(300)), chunk(b"cue ", cue), chunk(b"LIST", adtl), chunk(b"iXML", ixml)))
    with nimbrel.open(p) as f:
        assert [(c["id"], c["frame"], c["label"]) for c in f.cues] == [(1, 10, "Start"), (2, 250, "Chorus")]
        assert f.checksum is None
        assert f.chunk("iXML") == ixml
        assert f.chunk("iXML", 1) is None
        assert f.chunk(b"axml") is None
        assert f.ixml["PROJECT"] == "Film"
        assert f.ixml["SCENE"] == "12A"
    assert nimbrel.scan.record(p)["cues"] == 2
    if shutil.which("flac") is None:
        return
    src = tmp_path / "s.wav"
    nimbrel.write(src, STEREO, 8000)
    subprocess.run(["flac", "-s", "-f", "-o", str(tmp_path / "s.flac"), str(src)], check=True)
    good = (tmp_path / "s.flac").read_bytes()
    bad = bytearray(good)
    bad[8 + 18 + 5] ^= 0xFF  # in STREAMINFO's MD5
    (tmp_path / "bad.flac").write_bytes(bytes(bad))
    for name, verdict in (("s.flac", "match"), ("bad.flac", "mismatch")):
        with nimbrel.open(tmp_path / name) as f:
            assert f.checksum["kind"] == "flac"
            assert f.checksum["status"] == "not checked"
            assert f.verify_checksum()["status"] == verdict
            assert f.tell() == 0
            np.testing.assert_array_equal(f.read(dtype="int16"), STEREO)
