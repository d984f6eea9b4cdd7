"""Bad frames and options raise ValueError with the message the tool gives for them."""

import re

import pytest

import candev
from conftest import tool_message

BAD_FRAMES = ["800#11", "123#112233445566778899", "12#11", "123#1", "123#R9", "123#11_C", "123", "",
              "12345678Z#", "123#1.122", "FFFFFFFF#", "123#R4_C", "123#GG"]


@pytest.mark.parametrize("notation", BAD_FRAMES)
def test_bad_notation(notation):
    with pytest.raises(ValueError) as failure:
        candev.Frame.parse(notation)
    assert str(failure.value) == tool_message("frame", notation)


# The module's frames are classical: it refuses the FD notation `candev frame` reads.
def test_fd_notation_is_refused_with_a_classical_example():
    with pytest.raises(ValueError) as failure:
        candev.Frame.parse("123##11")
    assert str(failure.value).startswith("CAN FD frames (ID##FLAGS DATA) are not supported")


@pytest.mark.parametrize("kwargs,args", [
    (dict(id=0x800, data=b"\x11"), ["800#11"]),
    (dict(id=0x123, data=bytes(9)), ["123#000000000000000000"]),
    (dict(id=0x20000000, extended=True), ["20000000#"]),
    (dict(id=0x123, data=b"\x11", dlc=12), ["123#11", "--dlc", "12"]),
    (dict(id=0x123, data=bytes(8), dlc=16), ["123#0000000000000000", "--dlc", "16"]),
    (dict(id=0x123, data=b"\x11", dlc=3), ["123#11", "--dlc", "3"]),
    (dict(id=0x123, data=bytes(8), dlc=-1), ["123#0000000000000000", "--dlc", "-1"]),
    (dict(id=0x123, data=bytes(8), dlc=1 << 40), ["123#0000000000000000", "--dlc", str(1 << 40)]),
])
def test_bad_fields_give_the_tools_message(kwargs, args):
    with pytest.raises(ValueError) as failure:
        candev.Frame(**kwargs)
    assert str(failure.value) == tool_message("frame", *args)


@pytest.mark.parametrize("dlc", [-1, 8, 16, 1 << 33])
def test_bad_raw_dlc_of_parsed_frames(dlc):
    with pytest.raises(ValueError) as failure:
        candev.Frame.parse("123#0000000000000000", dlc=dlc)
    assert str(failure.value) == tool_message("frame", "123#0000000000000000", "--dlc", str(dlc))


@pytest.mark.parametrize("kwargs,message", [
    (dict(id=-1), "identifier -1 is negative"),
    (dict(id=0x1000), "identifier 0x1000 is too large for a standard frame (at most 0x7FF); pass extended=True for an extended identifier"),
    (dict(id=0x123, data=b"\x11", remote=True), "a remote frame carries no data, but 1 bytes were given"),
])
def test_fields_the_notation_cannot_write(kwargs, message):
    with pytest.raises(ValueError, match="^" + message.replace("(", r"\(").replace(")", r"\)") + "$"):
        candev.Frame(**kwargs)


BAD_OPTIONS = [
    (dict(toggle="CRC+FOO"), ["--toggle", "CRC+FOO"]),
    (dict(id_mask="zz"), ["--id-mask", "zz"]),
    (dict(crc_mask=-1), ["--crc-mask", "-1"]),
    (dict(data_mask=1 << 64), ["--data-mask", str(1 << 64)]),
    (dict(window="80"), ["--window", "80"]),
    (dict(window=(101, 0)), ["--window", "101,0"]),
    (dict(random_percent=101), ["--random-percent", "101"]),
    (dict(repeat=256), ["--repeat", "256"]),
    (dict(bitrate=0), ["--bitrate", "0"]),
    (dict(bitrate="fast"), ["--bitrate", "fast"]),
    (dict(dlc_mask="0x"), ["--dlc-mask", "0x"]),
]


@pytest.mark.parametrize("kwargs,args", BAD_OPTIONS)
def test_bad_injection_options(kwargs, args):
    with pytest.raises(ValueError) as failure:
        candev.Injection(**kwargs)
    assert str(failure.value) == tool_message("frame", "123#11", *args)


@pytest.mark.parametrize("word", ["0x10000", "xyz", "-1"])
def test_bad_timing_words(word):
    with pytest.raises(ValueError) as failure:
        candev.Timing(word)
    assert str(failure.value) == tool_message("timing", word)


@pytest.mark.parametrize("identifier,extended,message", [
    (2**70, False, "identifier 0x400000000000000000 is too large for a standard frame (at most 0x7FF)"),
    (2**70, True, "identifier 0x400000000000000000 is too large for an extended frame (at most 0x1FFFFFFF)"),
    (-(2**70), False, "identifier -1180591620717411303424 is negative"),
])
def test_identifiers_of_any_size(identifier, extended, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        candev.Frame(identifier, extended=extended)


@pytest.mark.parametrize("number", [0x10000, -1, 2**70, -(2**70)])
def test_bad_timing_number_gives_the_tools_message(number):
    with pytest.raises(ValueError) as failure:
        candev.Timing(number)
    assert str(failure.value) == tool_message("timing", str(number))


@pytest.mark.parametrize("kwargs,args", [
    (dict(bitrate="500x", sample_rate="100M"), ["--bitrate", "500x", "--sample-rate", "100M"]),
    (dict(bitrate=500000, sample_rate=0), ["--bitrate", "500000", "--sample-rate", "0"]),
    (dict(bitrate="1M", sample_rate="1M"), ["--bitrate", "1M", "--sample-rate", "1M"]),
])
def test_bad_decode_settings(tmp_path, kwargs, args):
    path = tmp_path / "empty.bin"
    path.write_bytes(b"")
    with pytest.raises(ValueError) as failure:
        candev.decode(path, **kwargs)
    assert str(failure.value) == tool_message("decode", str(path), *args)


def test_missing_capture_file(tmp_path):
    with pytest.raises(ValueError, match="cannot read"):
        candev.decode(tmp_path / "none.bin", bitrate=500000, sample_rate=100_000_000)


def test_bad_device_settings(device):
    with pytest.raises(ValueError) as failure:
        device.set_timing("0x1C00", "fast")
    assert str(failure.value) == tool_message("timing", "0x1C00", "--sample-rate", "fast")
    with pytest.raises(ValueError) as failure:
        device.send_frame("800#11")
    assert str(failure.value) == tool_message("frame", "800#11")


# Integers beyond an argument's range are refused by name before any cast,
# on each side of the range; a value that is no integer stays a TypeError.
OUT_OF_RANGE = [
    (lambda: candev.VirtualInstrument().run_bus(2**70), "microseconds 1180591620717411303424 is out of range"),
    (lambda: candev.VirtualInstrument().run_bus(-1), "microseconds -1 is out of range"),
    (lambda: candev.VirtualInstrument(seed=2**64), "seed 18446744073709551616 is out of range"),
    (lambda: candev.VirtualInstrument().counters(2**32), "node 4294967296 is out of range"),
    (lambda: candev.VirtualInstrument().set_bus_bit_rate(-500000), "bitrate -500000 is out of range"),
    (lambda: candev.VirtualInstrument().segment_address(2**40), "segment 1099511627776 is out of range"),
    (lambda: candev.VirtualInstrument().fail_next_calls("transfer", 1, count=2**33), "count 8589934592 is out of"),
    (lambda: candev.VirtualInstrument().bus_errors_since(2**63), "transmission 9223372036854775808 is out of"),
    (lambda: candev.Channel().run_to(2**63), "bit 9223372036854775808 is out of range"),
    (lambda: candev.Channel().leave(-1), "node -1 is out of range"),
    (lambda: candev.Channel().set_filters(0, [(2**32, 0, None)]), "a filter's can_id 4294967296 is out of range"),
    (lambda: candev.seed_random(2**32), "seed 4294967296 is out of range (0..4294967295)"),
]


@pytest.mark.parametrize("call,message", OUT_OF_RANGE)
def test_integers_out_of_range_name_the_argument(call, message):
    with pytest.raises(ValueError, match=re.escape(message)) as failure:
        call()
    assert "\n" not in str(failure.value)


def test_integer_arguments_take_no_floats_or_text():
    with pytest.raises(TypeError):
        candev.VirtualInstrument().run_bus(1.5)
    with pytest.raises(TypeError, match="a filter's can_mask must be an integer"):
        candev.Channel().set_filters(0, [(0x123, "x", None)])


@pytest.mark.parametrize("call,message", [
    (lambda d: d.read_segment(2**32), "address 4294967296 is out of range"),
    (lambda d: d.read_segment(0, param=2**31), "param 2147483648 is out of range (-2147483648..2147483647)"),
    (lambda d: d.measure_bit_rate(timeout_ms=-1), "timeout_ms -1 is out of range"),
    (lambda d: d.read_frames(count=2**32), "count 4294967296 is out of range"),
    (lambda d: d.set_send_flag(2**31), "enable 2147483648 is out of range"),
])
def test_device_integers_out_of_range(device, call, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        call(device)
