"""The python-can interface: the entry point, send and recv, injected errors as
SocketCAN error frames, and a notifier with a logger writing a candump log."""

import importlib.metadata
import subprocess
import shutil
import time

import can
import pytest

import candev

FRAME = can.Message(arbitration_id=0x123, data=[0x11, 0x22], is_extended_id=False)


@pytest.fixture
def bus():
    """The instrument's bus, run only as far as sends and receptions need."""
    with can.Bus(interface="candev", channel="virtual", bitrate=500000, receive_own_messages=True, instrument=True,
                 timing="as-fast-as-possible") as b:
        yield b


def same_frame(a, b):
    return (a.arbitration_id, a.is_extended_id, a.is_remote_frame, a.dlc, bytes(a.data)) == (
        b.arbitration_id, b.is_extended_id, b.is_remote_frame, b.dlc, bytes(b.data))


def test_registered_through_the_entry_point():
    (entry,) = [e for e in importlib.metadata.entry_points(group="can.interface") if e.name == "candev"]
    assert entry.value == "can_candev:CandevBus"
    assert can.interfaces.BACKENDS["candev"] == ("can_candev", "CandevBus")


def test_send_and_receive_own_frames(bus):
    messages = [FRAME,
                can.Message(arbitration_id=0x12345678, data=b"\xDE\xAD", is_extended_id=True),
                can.Message(arbitration_id=0x7FF, is_remote_frame=True, dlc=3, is_extended_id=False),
                can.Message(arbitration_id=0x1, data=bytes(8), dlc=12, is_extended_id=False)]
    for m in messages:
        bus.send(m)
    received = [bus.recv(1.0) for _ in messages]
    assert all(same_frame(r, m) for r, m in zip(received, messages))
    assert all(not r.is_rx and not r.is_error_frame and r.channel == "virtual" for r in received)
    # The record's timestamp: the simulated bus time of each start of frame.
    starts = [t.frames[0].start_tick for t in bus.instrument.log]
    assert [r.timestamp - bus.epoch for r in received] == pytest.approx([s // 100 / 1e6 for s in starts], abs=1e-7)
    assert bus.recv(0.01) is None


def test_frames_of_another_node_arrive_as_received(bus):
    bus.instrument.put_frame("321#ABCD")
    msg = bus.recv(1.0)
    assert msg.is_rx and (msg.arbitration_id, bytes(msg.data)) == (0x321, b"\xAB\xCD")


ERRORS = [
    # (injection, other nodes' sample points, can_id, data[2], data[3])
    # ISO 11898-1: stuff error, CAN_ERR_PROT_STUFF on transmission in the CRC sequence
    (dict(toggle="CRC+STUFF"), None, 0x20000088, 0x84, 0x08),
    # ISO 11898-1: bit error, the transmitter sent dominant and read recessive (CAN_ERR_PROT_BIT0)
    (dict(id_mask=0x1), None, 0x20000088, 0x88, 0x02),
    # ISO 11898-1: form error in the CRC delimiter
    (dict(toggle="CRC_DELIM"), None, 0x20000088, 0x82, 0x18),
    # ISO 11898-1: bit error sending recessive (CAN_ERR_PROT_BIT1), in the data field
    (dict(data_mask=0x8), None, 0x20000088, 0x90, 0x0A),
    # ISO 11898-1: acknowledgement error, no other node on the bus (the instrument still receives its frame)
    ({}, [], 0x200000A0, 0x80, 0x19),
]


def drain(bus):
    messages = []
    while (m := bus.recv(0.01)) is not None:
        messages.append(m)
    return messages


@pytest.mark.parametrize("options,nodes,can_id,error_type,location", ERRORS)
def test_errors_on_the_bus_arrive_as_socketcan_error_frames(bus, options, nodes, can_id, error_type, location):
    if nodes is not None:
        bus.instrument.set_other_nodes(nodes)
    bus.send_injected(FRAME, **options)
    messages = drain(bus)
    (error,) = [m for m in messages if m.is_error_frame]
    records = [m for m in messages if not m.is_error_frame]
    assert error.dlc == 8
    assert (error.arbitration_id | 0x20000000, error.data[2], error.data[3]) == (can_id, error_type, location)
    assert bytes(error.data[:2]) + bytes(error.data[4:]) == bytes(6)
    on_bus = bus.instrument.log[-1].frames[0]
    first = min((v.error for v in [on_bus.transmitter, *on_bus.nodes] if v.error), key=lambda e: e.position)
    assert error.timestamp - bus.epoch == pytest.approx((on_bus.start_tick + first.flag_start * on_bus.bit_ticks) / 1e8, abs=1e-7)
    # A frame some node rejected leaves no record; one only unacknowledged does.
    assert len(records) == (1 if nodes == [] else 0)
    assert messages.index(error) == len(records)


EXPLAINED = [
    # (frame, toggle, receiver's error frame: can_id, data[2], data[3])
    ("123#1122", "CRC", 0x20000088, 0x00, 0x08),        # CRC error: unspecified type, CRC sequence
    ("123#1122", "ACK_DELIM", 0x20000088, 0x02, 0x1B),
    ("123#1122", "EOF", 0x20000088, 0x02, 0x1A),
]


@pytest.mark.parametrize("frame,toggle,can_id,error_type,location", EXPLAINED)
def test_mapping_of_what_a_receiver_detects(frame, toggle, can_id, error_type, location):
    error = candev.explain(frame, candev.Injection(toggle=toggle)).receiver.error
    assert candev.error_frame(error) == (can_id, bytes([0, 0, error_type, location, 0, 0, 0, 0]))


def test_mapping_of_identifier_locations():
    # Each identifier bit disturbed in turn: where the transmitter's bit error lies.
    frame = candev.Frame(0, extended=True)
    locations = []
    for bit in range(29):
        injection = candev.Injection(id_mask=1 << bit)
        error = candev.explain(frame, injection).transmitter.error
        locations.append(candev.error_frame(error, extended=True)[1][3])
    assert locations == [0x02] * 8 + [0x06] * 3 + [0x07] * 5 + [0x0F] * 8 + [0x0E] * 5


def test_send_injected_takes_an_injection_or_its_keywords(bus):
    bus.send_injected(FRAME, candev.Injection(toggle="CRC+STUFF"))
    assert bus.recv(1.0).is_error_frame
    with pytest.raises(TypeError):
        bus.send_injected(FRAME, candev.Injection(), toggle="CRC")
    with pytest.raises(ValueError, match="unknown field 'NOPE'"):
        bus.send_injected(FRAME, toggle="NOPE")


def test_device_failures_are_can_operation_errors(bus):
    bus.instrument.unplug()
    with pytest.raises(can.CanOperationError, match="SendFrame failed"):
        bus.send(FRAME)
    with pytest.raises(can.CanOperationError, match="ReadFrames failed"):
        bus.instrument.plug()
        bus.send(FRAME)
        bus.instrument.fail_next_calls("transfer", 0, 1)
        bus.recv(0.1)


def test_bad_channel_and_bitrate():
    with pytest.raises(can.CanInitializationError, match="binds to a candev.VirtualInstrument or a candev.Port"):
        can.Bus(interface="candev", channel="can0", device_port=object())
    with pytest.raises(can.CanInitializationError, match="no timing word gives 990000 bit/s within 0.5 %"):
        can.Bus(interface="candev", channel="virtual", bitrate=990000)


def test_bitrate_without_an_exact_word_takes_the_nearest():
    # 16 MHz / (2 x 6 x 16) = 83333.3 bit/s, 4 ppm from 83333.
    with can.Bus(interface="candev", channel="virtual", bitrate=83333, timing="as-fast-as-possible") as bus:
        assert bus.timing.bitrate == 83333 and not bus.timing.exact


def test_notifier_and_logger_write_a_candump_log(bus, tmp_path):
    path = tmp_path / "bus.log"
    logger = can.Logger(str(path))
    buffered = can.BufferedReader()
    notifier = can.Notifier(bus, [logger, buffered], timeout=0.01)
    sent = [FRAME, can.Message(arbitration_id=0x1ABCDEF0, data=b"\x01", is_extended_id=True)]
    for m in sent:
        bus.send(m)
    bus.send_injected(FRAME, toggle="CRC+STUFF")
    received = [buffered.get_message(2.0) for _ in range(3)]
    notifier.stop()
    logger.stop()
    assert [r.is_error_frame for r in received] == [False, False, True]

    read_back = list(can.LogReader(str(path)))
    assert len(read_back) == 3
    assert same_frame(read_back[0], sent[0]) and same_frame(read_back[1], sent[1])
    assert read_back[2].is_error_frame
    assert [m.timestamp for m in read_back] == pytest.approx([m.timestamp for m in received], abs=1e-6)
    if shutil.which("log2long"):
        # can-utils reads the same file: two frames and the error frame.
        long_form = subprocess.run(["log2long"], stdin=path.open(), capture_output=True, text=True, check=True).stdout
        lines = long_form.splitlines()
        assert "123   [2]  11 22" in lines[0] and "1ABCDEF0   [1]  01" in lines[1] and "ERRORFRAME" in lines[2]


class LoopbackPort(candev.Port):
    """A port that finishes every transmission and never receives."""

    def __init__(self):
        super().__init__()
        self.injections = []

    def query_status(self):
        return 7

    def write_block(self, code, words):
        if code == 18 and words[7] == 1:
            self.injections.append(list(words))

    def read_block(self, code, length):
        return [0] * length

    def transfer(self, kind, byte_count, address, param, segment):
        return b""


def test_a_bus_over_a_python_port():
    port = LoopbackPort()
    with can.Bus(interface="candev", channel="bench", bitrate=250000, device_port=port) as bus:
        bus.send(FRAME)
        bus.send_injected(FRAME, crc_mask=0x1)
        assert bus.recv(0.01) is None
    plain, injected = port.injections
    assert plain[0] & 0xFFFF == 399 and injected[0] & 0xFFFF == 399  # 400 ticks per bit at 250 kbit/s
    assert (plain[14], injected[14]) == (0, 1)


def test_every_error_frame_once_while_a_notifier_receives(bus):
    buffered = can.BufferedReader()
    notifier = can.Notifier(bus, [buffered], timeout=0.001)
    for _ in range(60):
        bus.send_injected(FRAME, toggle="CRC+STUFF")
    received = []
    while (m := buffered.get_message(0.2)) is not None:
        received.append(m)
    notifier.stop()
    assert [m.is_error_frame for m in received] == [True] * 60
    assert [m.timestamp for m in received] == sorted({m.timestamp for m in received})


def test_periodic_send_through_python_can(bus):
    task = bus.send_periodic(FRAME, 0.005)
    received = [bus.recv(2.0) for _ in range(3)]
    task.stop()
    assert all(m is not None and same_frame(m, FRAME) for m in received)


def test_the_instruments_bus_follows_the_wall_clock_by_default():
    with can.Bus(interface="candev", channel="virtual", instrument=True) as bus:
        bus.instrument.set_nodes([candev.Node("ecu", frames=[("100#01", 10_000)]), candev.Node("receiver")])
        start = time.time()
        got = [bus.recv(1.0) for _ in range(3)]
        assert all(m is not None and m.arbitration_id == 0x100 for m in got)
        assert abs(got[0].timestamp - start) < 1.0  # epoch seconds
        assert [b.timestamp - a.timestamp for a, b in zip(got, got[1:])] == pytest.approx([0.01, 0.01], abs=1e-4)
        # The host node's state and counters.
        assert bus.state == can.BusState.ACTIVE and (bus.tec, bus.rec) == (bus.counters.tec, bus.counters.rec)
