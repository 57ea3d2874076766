"""Names of the fields of a format code, as the nimbrel tools show them."""

from __future__ import annotations

CONTAINER_MASK = 0x0FFF0000
CODEC_MASK = 0x0000FFFF
ENDIAN_MASK = 0x30000000

#: Containers by name (the names of ``NB_FORMAT_…`` in nimbrel.h).
CONTAINERS: dict[str, int] = {
    "WAV": 0x010000, "AIFF": 0x020000, "AU": 0x030000, "RAW": 0x040000,
    "PAF": 0x050000, "SVX": 0x060000, "NIST": 0x070000, "VOC": 0x080000,
    "IRCAM": 0x0A0000, "W64": 0x0B0000, "MAT4": 0x0C0000, "MAT5": 0x0D0000,
    "PVF": 0x0E0000, "XI": 0x0F0000, "HTK": 0x100000, "SDS": 0x110000,
    "AVR": 0x120000, "WAVEX": 0x130000, "SD2": 0x160000, "FLAC": 0x170000,
    "CAF": 0x180000, "WVE": 0x190000, "OGG": 0x200000, "MPC2K": 0x210000,
    "RF64": 0x220000,
}

# Codecs: the name of the constant in nimbrel.h, the value, the name shown.
_CODEC_ROWS = [
    ("PCM_S8", 0x0001, "signed 8 bit PCM"),
    ("PCM_16", 0x0002, "16 bit PCM"),
    ("PCM_24", 0x0003, "24 bit PCM"),
    ("PCM_32", 0x0004, "32 bit PCM"),
    ("PCM_U8", 0x0005, "unsigned 8 bit PCM"),
    ("FLOAT", 0x0006, "32 bit float"),
    ("DOUBLE", 0x0007, "64 bit double"),
    ("ULAW", 0x0010, "u-law"),
    ("ALAW", 0x0011, "a-law"),
    ("IMA_ADPCM", 0x0012, "IMA ADPCM"),
    ("MS_ADPCM", 0x0013, "MS ADPCM"),
    ("GSM610", 0x0020, "gsm610"),
    ("VOX_ADPCM", 0x0021, "Vox ADPCM"),
    ("G721_32", 0x0030, "g721 32kbps"),
    ("G723_24", 0x0031, "g723 24kbps"),
    ("G723_40", 0x0032, "g723 40kbps"),
    ("DWVW_12", 0x0040, "12 bit DWVW"),
    ("DWVW_16", 0x0041, "16 bit DWVW"),
    ("DWVW_24", 0x0042, "14 bit DWVW"),
    ("DWVW_N", 0x0043, "DWVW"),
    ("DPCM_8", 0x0050, "8 bit DPCM"),
    ("DPCM_16", 0x0051, "16 bit DPCM"),
    ("VORBIS", 0x0060, "Vorbis"),
    ("OPUS", 0x0064, "Opus"),
    ("ALAC_16", 0x0070, "16 bit ALAC"),
    ("ALAC_20", 0x0071, "20 bit ALAC"),
    ("ALAC_24", 0x0072, "24 bit ALAC"),
    ("ALAC_32", 0x0073, "32 bit ALAC"),
]

#: Codecs by name (the names of ``NB_FORMAT_…`` in nimbrel.h).
CODECS: dict[str, int] = {name: value for name, value, _ in _CODEC_ROWS}
_CODEC_SHOWN = {value: shown for _, value, shown in _CODEC_ROWS}
_CONTAINER_SHOWN = {value: name for name, value in CONTAINERS.items()}

ENDIANS: dict[str, int] = {"file": 0, "little": 0x10000000, "big": 0x20000000, "cpu": 0x30000000}
_ENDIAN_SHOWN = {value: name for name, value in ENDIANS.items()}

#: Channel positions of the channel map, by their value.
CHANNEL_POSITIONS = [
    "invalid", "mono", "left", "right", "center", "front_left", "front_right",
    "front_center", "rear_center", "rear_left", "rear_right", "lfe",
    "front_left_of_center", "front_right_of_center", "side_left", "side_right",
    "top_center", "top_front_left", "top_front_right", "top_front_center",
    "top_rear_left", "top_rear_right", "top_rear_center", "ambisonic_b_w",
    "ambisonic_b_x", "ambisonic_b_y", "ambisonic_b_z",
]

LOOP_MODES = {800: "none", 801: "forward", 802: "backward", 803: "alternating"}

#: Text item ids and their names.
STRING_IDS = {"title": 1, "copyright": 2, "software": 3, "artist": 4,
              "comment": 5, "date": 6, "album": 7, "genre": 8}


def container_name(fmt: int) -> str:
    """The container field of a format code by name, e.g. ``"WAV"``."""
    return _CONTAINER_SHOWN.get(fmt & CONTAINER_MASK, "unknown")


def codec_name(fmt: int) -> str:
    """The codec field of a format code by name, e.g. ``"16 bit PCM"``."""
    return _CODEC_SHOWN.get(fmt & CODEC_MASK, "unknown")


def endian_name(fmt: int) -> str:
    """The endianness field: ``"file"``, ``"little"``, ``"big"`` or ``"cpu"``."""
    return _ENDIAN_SHOWN[fmt & ENDIAN_MASK]


def format_code(container: str | int, codec: str | int | None, endian: str | int = 0) -> int:
    """A whole format code from the names (or values) of its fields."""
    def value(table: dict[str, int], v: str | int | None, what: str) -> int:
        if v is None:
            return 0
        if isinstance(v, int):
            return v
        try:
            return table[v.upper() if table is not ENDIANS else v.lower()]
        except KeyError:
            raise ValueError(f"unknown {what} {v!r}; known: {', '.join(table)}") from None
    return value(CONTAINERS, container, "container") | value(CODECS, codec, "codec") | value(ENDIANS, endian, "endianness")
