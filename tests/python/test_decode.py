"""Capture decoding from bytes, a bytearray, a memoryview or a file, frame after frame."""

import re

import pytest

import candev
from conftest import SAMPLE_RATE, run_tool

FRAMES = ["123#1122", "12345678#DEADBEEF", "7FF#R2"]


def segment_of(device, instrument, frame, injection=None):
    device.send_frame(frame, injection)
    return device.read_segment(instrument.segment_address(instrument.latest_segment))


@pytest.fixture
def capture(device, instrument):
    """Three frames as the virtual instrument's sample memory holds them, one after another."""
    return b"".join(segment_of(device, instrument, f) for f in FRAMES)


def decoded(source, **kwargs):
    return [(c.ok, str(c.frame), c.start_sample, c.end_sample) for c in candev.decode(source, bitrate=500000, sample_rate=SAMPLE_RATE, **kwargs)]


def test_every_frame_in_order(capture):
    frames = list(candev.decode(capture, bitrate="500k", sample_rate="100M"))
    assert [str(c.frame) for c in frames] == FRAMES
    assert all(c.ok and c.verdict.state == "complete" for c in frames)
    assert [c.start_sample for c in frames] == [400, 72000 + 400, 144000 + 400]  # two idle bits of lead-in


def test_sources_give_the_same_frames(capture, tmp_path):
    path = tmp_path / "capture.bin"
    path.write_bytes(capture)
    expected = decoded(capture)
    assert decoded(bytearray(capture)) == expected
    assert decoded(memoryview(capture)) == expected
    assert decoded(str(path)) == expected
    assert decoded(path) == expected


def test_frames_are_decoded_as_iterated(capture):
    frames = candev.decode(capture, bitrate=500000, sample_rate=SAMPLE_RATE)
    assert str(next(frames).frame) == FRAMES[0]
    assert [str(c.frame) for c in frames] == FRAMES[1:]
    with pytest.raises(StopIteration):
        next(frames)


def test_a_channel_bit_of_logic_analyser_bytes(capture):
    # The level rides on bit 3; the other bits carry noise the decoder must ignore.
    packed = bytes((level << 3) | 0x85 for level in capture)
    assert decoded(packed, channel=3) == decoded(capture)
    assert decoded(packed) == []  # without a channel every nonzero byte is recessive


def test_an_injected_error_as_the_tool_decodes_it(device, instrument, tmp_path):
    segment = segment_of(device, instrument, "123#1122", candev.Injection(toggle="CRC+STUFF"))
    (frame,) = candev.decode(segment, bitrate=500000, sample_rate=SAMPLE_RATE)
    assert not frame.ok
    assert (frame.error.kind, frame.error.position, frame.error.field, frame.error.index, frame.error.stuff) == ("stuff", 40, "CRC", 4, True)
    path = tmp_path / "segment.bin"
    path.write_bytes(segment)
    _, out, _ = run_tool("decode", str(path), "--bitrate", "500k", "--sample-rate", "100M")
    assert f"samples {frame.start_sample}-{frame.end_sample} " in out
    assert re.search(r"error: +" + re.escape(str(frame.error).split(",")[0]), out)


def test_a_capture_cut_off_and_an_empty_one(capture):
    (cut,) = candev.decode(capture[:5000], bitrate=500000, sample_rate=SAMPLE_RATE)
    assert cut.verdict.state == "in_frame"
    assert decoded(b"") == []
    assert decoded(bytes([1]) * 1000) == []
