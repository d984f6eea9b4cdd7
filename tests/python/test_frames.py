"""Frames: construction, notation, and their bits on the wire as the tool shows them."""

import json

import pytest

import candev
from conftest import run_tool

FRAMES = [
    # (constructor arguments, notation, id, extended, remote, dlc, data)
    (dict(id=0x123, data=b"\x11\x22"), "123#1122", 0x123, False, False, 2, b"\x11\x22"),
    (dict(id=0x12345678, data=bytes.fromhex("DEADBEEF"), extended=True), "12345678#DEADBEEF", 0x12345678, True, False, 4, bytes.fromhex("DEADBEEF")),
    (dict(id=0x7FF), "7FF#", 0x7FF, False, False, 0, b""),
    (dict(id=0x123, remote=True, dlc=4), "123#R4", 0x123, False, True, 4, b""),
    (dict(id=0x1ABCDEF, remote=True, extended=True), "01ABCDEF#R", 0x1ABCDEF, True, True, 0, b""),
    (dict(id=0x123, data=bytes(range(8)), dlc=12), "123#0001020304050607_C", 0x123, False, False, 12, bytes(range(8))),
    (dict(id=0x123, remote=True, dlc=15), "123#R8_F", 0x123, False, True, 15, b""),
    (dict(id=0x42, data=[1, 2, 3]), "042#010203", 0x42, False, False, 3, b"\x01\x02\x03"),
]


@pytest.mark.parametrize("kwargs,notation,ident,extended,remote,dlc,data", FRAMES)
def test_frame_fields_and_notation(kwargs, notation, ident, extended, remote, dlc, data):
    frame = candev.Frame(**kwargs)
    assert (frame.id, frame.extended, frame.remote, frame.dlc, frame.data) == (ident, extended, remote, dlc, data)
    assert str(frame) == notation
    assert candev.Frame.parse(notation) == frame
    assert candev.Frame.from_image(frame.image) == frame
    assert len(frame.image) == 13


def test_image_layout():
    frame = candev.Frame(0x12345678, b"\xAA", extended=True)
    # Info byte (extended, DLC 1), the identifier little-endian, then the data.
    assert frame.image == bytes([0x81, 0x78, 0x56, 0x34, 0x12, 0xAA]) + bytes(7)


def test_raw_dlc_through_parse_as_the_tool_gives_it():
    assert candev.Frame.parse("123#0001020304050607", dlc=9) == candev.Frame.parse("123#0001020304050607_9")


@pytest.mark.parametrize("notation", ["123#1122", "12345678#DEADBEEF", "123#R4", "7FF#FFFFFFFFFFFFFFFF", "00000000#R8_F"])
def test_encoding_is_the_tools_bit_table(notation):
    _, out, _ = run_tool("frame", notation, "--json")
    shown = json.loads(out)
    encoding = candev.Frame.parse(notation).encode()
    bits = [dict(position=b.position, level=b.level, field=b.field, index=b.index, stuff=b.stuff) for b in encoding.bits]
    assert bits == shown["bits"]
    assert encoding.crc == shown["crc"]
    counts = shown["bitCounts"]
    assert (encoding.raw_bits, encoding.stuff_bits, encoding.total_bits) == (counts["raw"], counts["stuff"], counts["total"])
    assert encoding.levels == bytes(b["level"] for b in shown["bits"])


# ISO 11898-1: stuff rule, a stuff bit after five equal bits from SOF through the CRC
def test_stuff_bits_of_the_readme_frame():
    bits = candev.Frame.parse("123#1122").encode().bits
    stuffed = [(b.position, b.field, b.index) for b in bits if b.stuff]
    assert stuffed == [(17, "DLC", 2), (40, "CRC", 4)]
    assert [b.level for b in bits[12:18]] == [0, 0, 0, 0, 0, 1]


@pytest.mark.parametrize("options,args", [
    (None, []),
    (dict(bitrate="250k"), ["--bitrate", "250k"]),
    (dict(toggle="CRC+STUFF", crc_mask=0x4000, window=(80, 20)), ["--toggle", "CRC+STUFF", "--crc-mask", "0x4000", "--window", "80,20"]),
    (dict(random_percent=100, repeat=2), ["--random-percent", "100", "--repeat", "2", "--seed", "9"]),
])
def test_describe_is_the_tools_text(options, args):
    _, out, _ = run_tool("frame", "123#1122", *args)
    injection = candev.Injection(**options) if options else None
    assert candev.describe("123#1122", injection, seed=9 if "--seed" in args else 1) == out


def test_frames_compare_and_hash_by_image():
    assert candev.Frame(0x123, b"\x11") == candev.Frame.parse("123#11")
    assert candev.Frame(0x123, b"\x11") != candev.Frame(0x123, b"\x11", extended=True)
    assert len({candev.Frame(0x1, b""), candev.Frame.parse("001#")}) == 1
