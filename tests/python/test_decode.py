"""Capture decoding from bytes, a bytearray, a memoryview, a file, a pipe or a
sigrok session, frame after frame, a chunk at a time."""

import _thread
import json
import os
import re
import subprocess
import sys
import threading
import zipfile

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


def test_the_error_frame_and_what_followed_as_the_tool_tells_them(device, instrument, tmp_path):
    # ISO 11898-1 error signalling: the flag, the delimiter, intermission.
    segment = segment_of(device, instrument, "123#1122", candev.Injection(toggle="CRC+STUFF"))
    (frame,) = candev.decode(segment, bitrate=500000, sample_rate=SAMPLE_RATE, sjw=4)
    kinds = [(b.kind, b.position) for b in frame.after]
    assert kinds[0] == ("error-flag", 41)
    assert frame.after[0].dominant_bits >= 6
    assert frame.after[-1].kind == "bus-idle"
    path = tmp_path / "segment.bin"
    path.write_bytes(segment)
    _, out, _ = run_tool("decode", str(path), "--bitrate", "500k", "--sample-rate", "100M", "--json")
    told = [(e["type"], e["position"]) for e in json.loads(out)["events"][1:]]
    assert told == kinds
    with pytest.raises(ValueError, match="sjw 5"):
        candev.decode(segment, bitrate=500000, sample_rate=SAMPLE_RATE, sjw=5)


def test_a_capture_cut_off_and_an_empty_one(capture):
    (cut,) = candev.decode(capture[:5000], bitrate=500000, sample_rate=SAMPLE_RATE)
    assert cut.verdict.state == "in_frame"
    assert decoded(b"") == []
    assert decoded(bytes([1]) * 1000) == []


def test_a_strided_view_is_decoded_in_its_own_order(capture):
    # Every second byte of the interleaved buffer is the capture; the others are noise.
    interleaved = bytes(b for level in capture for b in (level, 0x00))
    assert decoded(memoryview(interleaved)[::2]) == decoded(capture)
    assert decoded(memoryview(capture[::-1])[::-1]) == decoded(capture)


def sigrok_session(path, samples, rate="100 MHz", names=("CANH", "CANL", "RX")):
    """A session as sigrok-cli saves one: zip of version, metadata and the logic chunks."""
    probes = "".join(f"probe{i + 1}={n}\n" for i, n in enumerate(names))
    metadata = (f"[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes={len(names)}\n"
                f"samplerate={rate}\n{probes}unitsize=1\n")
    half = len(samples) // 2
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("version", "2")
        z.writestr("metadata", metadata)
        z.writestr("logic-1-1", samples[:half])
        z.writestr("logic-1-2", samples[half:])


def test_a_sigrok_session_is_told_by_its_content(capture, tmp_path):
    # The level rides on RX, bit 2 of each sample; the name says nothing of a session.
    path = tmp_path / "capture.bin"
    sigrok_session(path, bytes((level << 2) | 0x01 for level in capture))
    expected = decoded(capture)
    frames = candev.decode(path, bitrate=500000, channel="RX")
    assert frames.sample_rate == SAMPLE_RATE  # from the session
    assert [(c.ok, str(c.frame), c.start_sample, c.end_sample) for c in frames] == expected
    assert decoded(path, channel=2) == expected
    _, out, _ = run_tool("decode", str(path), "--bitrate", "500k", "--channel", "RX")
    assert out.count("ok") >= len(FRAMES) and FRAMES[0].split("#")[0] in out


@pytest.mark.parametrize("channel,message", [
    ("TX", "channel 'TX' is no channel of this session; it has CANH, CANL, RX"),
    (3, "channel"),
])
def test_a_sessions_channel_is_one_of_its_own(capture, tmp_path, channel, message):
    path = tmp_path / "capture.sr"
    sigrok_session(path, capture)
    with pytest.raises(ValueError, match=message):
        candev.decode(path, bitrate=500000, channel=channel)


def test_a_raw_file_needs_its_sample_rate(capture, tmp_path):
    path = tmp_path / "capture.bin"
    path.write_bytes(capture)
    with pytest.raises(ValueError, match="give the capture's sample rate"):
        candev.decode(path, bitrate=500000)


def test_a_pipe_is_read_to_its_end(capture, tmp_path):
    fifo = tmp_path / "capture.fifo"
    os.mkfifo(fifo)
    writer = threading.Thread(target=lambda: fifo.write_bytes(capture))
    writer.start()
    try:
        assert decoded(str(fifo)) == decoded(capture)
    finally:
        writer.join()


def test_a_capture_without_end_is_read_until_ctrl_c(ctrl_c):
    frames = candev.decode("/dev/zero", bitrate=500000, sample_rate=SAMPLE_RATE, channel=0)
    first = next(frames)  # all dominant: a stuff error at the sixth bit
    assert (first.verdict.state, first.error.kind) == ("failed", "stuff")
    timer = threading.Timer(0.2, _thread.interrupt_main)
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        for _ in frames:
            pass
    timer.join()
    assert frames.samples_fed > 1 << 20


DECODE_IN_A_CHILD = """
import resource, sys, candev
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
frames = candev.decode(sys.argv[1], bitrate=500000, sample_rate=100_000_000, channel=3)
for _ in frames:
    pass
assert frames.samples_fed == int(sys.argv[2]), frames.samples_fed
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) // 1024)
"""


def test_a_file_is_decoded_in_chunks(tmp_path):
    # 64 MiB of zeros (a sparse file): bit 3 dominant throughout. Reading it
    # whole would take 64 MiB, and as many again for the channel's levels.
    path = tmp_path / "zeros.bin"
    size = 64 << 20
    with open(path, "wb") as f:
        f.truncate(size)
    done = subprocess.run([sys.executable, "-c", DECODE_IN_A_CHILD, str(path), str(size)],
                          capture_output=True, text=True, check=True)
    assert int(done.stdout) < 16, f"{done.stdout} MiB more at the peak"


hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings, strategies as st  # noqa: E402


@pytest.fixture(scope="module")
def kept_capture():
    """The three frames' capture, made once for the examples."""
    instrument = candev.VirtualInstrument()
    with candev.Device(instrument) as d:
        d.set_timing(0x1C00, SAMPLE_RATE)
        d.start()
        d.set_send_flag(1)
        return b"".join(segment_of(d, instrument, f) for f in FRAMES)


# sjw= is the resynchronisation jump width, 1 to 4 time quanta as a timing
# word's two bits hold it: any integer within decodes the undisturbed capture
# whole, any other is refused naming sjw, before it is cast, however large.
@settings(max_examples=150, deadline=None)
@given(sjw=st.one_of(st.integers(-8, 8), st.integers(), st.integers(2**31, 2**70), st.booleans()))
def test_a_jump_width_decodes_exactly_when_it_is_1_to_4_quanta(kept_capture, sjw):
    try:
        frames = list(candev.decode(kept_capture, bitrate=500000, sample_rate=SAMPLE_RATE, sjw=sjw))
    except ValueError as error:
        assert not 1 <= sjw <= 4
        assert str(error) == f"sjw {int(sjw)} must be 1 to 4 time quanta"
    else:
        assert 1 <= sjw <= 4
        assert [str(c.frame) for c in frames] == FRAMES and all(c.ok for c in frames)


@settings(max_examples=50, deadline=None)
@given(sjw=st.one_of(st.floats(), st.text(max_size=4), st.none()))
def test_a_jump_width_that_is_no_integer_is_a_type_error_naming_it(kept_capture, sjw):
    with pytest.raises(TypeError, match="^sjw must be an integer"):
        candev.decode(kept_capture, bitrate=500000, sample_rate=SAMPLE_RATE, sjw=sjw)
