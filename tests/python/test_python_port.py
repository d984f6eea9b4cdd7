"""A driver port written in Python: the calls the library makes, the blocks it
writes, records it normalises, and failures and exceptions on the way back."""

import struct

import pytest

import candev

FRAME = candev.Frame.parse("123#1122")


class ScriptedPort(candev.Port):
    """Keeps every call; answers from its own state, finishing each transmission at once."""

    def __init__(self):
        super().__init__()
        self.calls = []
        self.status = 0x7
        self.blocks = {}
        self.records = b""
        self.segment = b""
        self.fail = set()

    def query_status(self):
        self.calls.append(("query_status",))
        return None if "query_status" in self.fail else self.status

    def write_block(self, code, words):
        self.calls.append(("write_block", code, list(words)))
        if ("write_block", code) in self.fail:
            return False
        self.blocks[code] = list(words)
        return None

    def read_block(self, code, length):
        self.calls.append(("read_block", code, length))
        if ("read_block", code) in self.fail:
            return None
        if code == 18:
            block = list(self.blocks.get(18, [0] * 15))
            block[7] = 0  # finished
            return block
        if code == 1:
            return [0, len(self.records), 0]
        return self.blocks.get(code, [])[:length]

    def transfer(self, kind, byte_count, address, param, segment):
        self.calls.append(("transfer", kind, byte_count, address, param, segment))
        if kind == 0:
            delivered, self.records = self.records[:byte_count], self.records[byte_count:]
            return delivered
        return self.segment[:byte_count]


def sja1000_record(identifier, data, timestamp_us):
    """A record as an instrument delivers it: identifier << 5 big-endian, the timestamp's halves exchanged."""
    record = bytearray(48)
    record[14:18] = struct.pack("<HH", timestamp_us >> 16, timestamp_us & 0xFFFF)
    record[19] = len(data)
    record[20:22] = struct.pack(">H", identifier << 5)
    record[22 : 22 + len(data)] = data
    return bytes(record)


@pytest.fixture
def port():
    return ScriptedPort()


def test_timing_and_start_write_the_tools_blocks(port):
    with candev.Device(port) as d:
        d.set_timing(0x1C00, 100_000_000)
        d.start()
    # The words `candev timing 0x1C00` shows.
    assert port.blocks[0] == [0x1, 0x11C00, 0, 0, 0, 0, 0]
    assert port.blocks[1] == [0x3333330, 0, 0]
    assert port.blocks[2] == [0, 0x11940, 0x3333330, 0x1FFF06B0, 0, 0]
    assert port.blocks[5] == [0x80000000, 0xB]


def test_send_frame_writes_and_polls_command_18(port):
    with candev.Device(port) as d:
        d.set_timing(0x1C00)
        port.calls.clear()
        d.send_frame(FRAME)
    assert [c[:2] for c in port.calls] == [("write_block", 18), ("read_block", 18)]
    block = port.calls[0][2]
    assert len(block) == 15 and block[7] == 1
    assert block[0] >> 16 & 0xFF == FRAME.encode().total_bits


def test_records_are_normalised(port):
    port.records = sja1000_record(0x123, b"\x11\x22", 0x12345678) + sja1000_record(0x7FF, b"", 5)
    with candev.Device(port) as d:
        assert d.pending_frame_count() == 2
        first, second = d.read_frames()
    assert (first.frame, first.timestamp_us) == (FRAME, 0x12345678)
    assert (str(second.frame), second.timestamp_us) == ("7FF#", 5)
    assert port.calls[-1] == ("transfer", 0, 96, 0, 0, 0)


def test_a_shorter_transfer_rewrites_the_byte_count(port):
    port.blocks[2] = [0, 64, 0x3333330, 0x1FFF06B0, 0, 0]
    port.segment = bytes([0, 1]) * 10
    with candev.Device(port) as d:
        assert d.read_segment(0x3333330 + 64, 9) == port.segment
    assert port.calls[-1] == ("transfer", 1, 64, 0x3333330 + 64, 9, 1)


def test_raw_block_reaches_the_port_whole(port):
    with candev.Device(port) as d:
        d.write_raw_block([0xA, 0xB, 0xC])
    assert port.calls[-1] == ("write_block", 20, [0xA, 0xB, 0xC])


def test_status_word_from_python(port):
    with candev.Device(port) as d:
        port.status = 0x3
        assert d.is_status_mask3() and not d.is_status_mask7()
        port.fail.add("query_status")
        assert not d.is_status_mask3()


@pytest.mark.parametrize("failing,call,name", [
    (("write_block", 5), lambda d: d.start(), "Start"),
    (("read_block", 18), lambda d: d.send_frame(FRAME), "SendFrame"),
    (("read_block", 17), lambda d: d.query_aux_unit(), "QueryAuxUnit"),
])
def test_a_failed_python_call_is_a_device_error(port, failing, call, name):
    port.fail.add(failing)
    with candev.Device(port) as d, pytest.raises(candev.DeviceError) as failure:
        call(d)
    assert failure.value.operation == name


class RaisingPort(ScriptedPort):
    def write_block(self, code, words):
        raise RuntimeError(f"driver lost the device writing command {code}")


def test_an_exception_in_the_port_is_raised_from_the_operation():
    port = RaisingPort()
    with candev.Device(port) as d:
        with pytest.raises(RuntimeError, match="writing command 18"):
            d.send_frame(FRAME)
        # The library saw a failed call and carried on; the next operation is clean.
        assert d.is_status_mask7()


class OverlongPort(ScriptedPort):
    def read_block(self, code, length):
        return [0] * (length + 1)


def test_a_block_longer_than_the_command_is_refused():
    with candev.Device(OverlongPort()) as d, pytest.raises(ValueError, match="gave 7 words; the block has 6"):
        d.segment_info()


class Incomplete(candev.Port):
    def __init__(self):
        super().__init__()


def test_a_missing_method_names_itself():
    with candev.Device(Incomplete()) as d, pytest.raises(TypeError, match="implement query_status"):
        d.is_status_mask3()
