"""The device's nineteen operations over the virtual instrument; failures as DeviceError."""

import pytest

import candev

FRAME = candev.Frame.parse("123#1122")


def test_status_tests_follow_the_instrument(instrument):
    with candev.Device(instrument) as d:
        assert not d.is_status_mask3()
        d.set_timing(0x1C00)
        assert d.is_status_mask3() and not d.is_status_mask7()
        d.start()
        assert d.is_status_mask7()
        d.stop()
        assert d.is_status_mask3() and not d.is_status_mask7()


def test_send_and_read_back(device, instrument):
    assert device.pending_frame_count() == 0
    device.send_frame(FRAME)
    device.send_frame("12345678#DEADBEEF")
    assert device.pending_frame_count() == 2
    first, second = device.read_frames()
    assert (first.frame, second.frame) == (FRAME, candev.Frame.parse("12345678#DEADBEEF"))
    assert first.own and second.own
    assert second.timestamp_us > first.timestamp_us
    assert first.raw[19:32] == FRAME.image
    assert device.read_frames() == [] and instrument.waiting_records == 0


def test_send_with_injection_reaches_the_bus(device, instrument):
    device.send_frame(FRAME, candev.Injection(toggle="CRC+STUFF"))
    (transmission,) = instrument.log
    (on_bus,) = transmission.frames
    assert transmission.state == "finished" and transmission.sender == "instrument"
    assert str(on_bus.nodes[0]) == "stuff error at bit 40 (CRC index 4, stuff bit), error flag from bit 41"
    assert on_bus.any_error and not on_bus.recorded
    assert device.pending_frame_count() == 0


def test_repeat_count_puts_the_frame_on_the_bus_each_time(device, instrument):
    device.send_frame(FRAME, candev.Injection(repeat=3))
    assert instrument.log[-1].frames_on_bus == 3
    assert [r.frame for r in device.read_frames()] == [FRAME] * 3


def test_sample_memory(device, instrument):
    length, segments = device.segment_info()
    assert (length, segments) == (72000, 6710)
    device.send_frame(FRAME)
    segment = device.read_segment(instrument.segment_address(instrument.latest_segment))
    assert len(segment) == length and set(segment) == {0, 1}
    (frame,) = candev.decode(segment, bitrate=500000, sample_rate=100_000_000)
    assert frame.frame == FRAME


def test_aux_unit_counts_frames_and_errors(device):
    assert not device.query_aux_unit().on
    device.enable_aux_unit()
    device.send_frame(FRAME)
    device.send_frame(FRAME, candev.Injection(toggle="CRC+STUFF"))
    aux = device.query_aux_unit()
    assert (aux.on, aux.first, aux.second, aux.third) == (True, 2, 1, 1)
    device.disable_aux_unit()
    assert not device.query_aux_unit().on


def test_measure_bit_rate(device):
    assert abs(device.measure_bit_rate(2000) - 500000) < 500000 * 0.01


def test_raw_block_and_send_flag(device, instrument):
    device.write_raw_block([1, 2, 3, 4, 5, 6, 7, 8])
    assert list(instrument.raw_block) == [1, 2, 3, 4, 5, 6, 7, 8] and instrument.raw_block_writes == 1
    device.set_send_flag(0)
    assert instrument.send_flag == 0
    device.send_frame(FRAME)
    assert device.pending_frame_count() == 0


def test_cancel_send_cancels_a_pending_transmission(device, instrument):
    instrument.set_never_finish(True)
    with pytest.raises(candev.DeviceError) as failure:
        device.send_frame(FRAME)
    assert failure.value.operation == "SendFrame"
    device.cancel_send()
    assert instrument.log[-1].state == "cancelled"


FAILURES = [
    # (port operation, code, the device operation, its call)
    ("write_block", 0, "SetTiming", lambda d: d.set_timing(0x1C00)),
    ("write_block", 5, "Start", lambda d: d.start()),
    ("write_block", 5, "Stop", lambda d: d.stop()),
    ("write_block", 18, "SendFrame", lambda d: d.send_frame(FRAME)),
    ("read_block", 18, "SendFrame", lambda d: d.send_frame(FRAME)),
    ("transfer", 0, "ReadFrames", lambda d: d.read_frames(1)),
    ("transfer", 1, "ReadSegment", lambda d: d.read_segment(0x3333330)),
    ("read_block", 2, "GetSegmentInfo", lambda d: d.segment_info()),
    ("write_block", 18, "CancelSend", lambda d: d.cancel_send()),
    ("write_block", 17, "EnableAuxUnit", lambda d: d.enable_aux_unit()),
    ("write_block", 17, "DisableAuxUnit", lambda d: d.disable_aux_unit()),
    ("read_block", 17, "QueryAuxUnit", lambda d: d.query_aux_unit()),
    ("write_block", 20, "WriteRawBlock", lambda d: d.write_raw_block([1])),
    ("write_block", 18, "SetSendFlag", lambda d: d.set_send_flag(1)),
    ("read_block", 10, "MeasureBitRate", lambda d: d.measure_bit_rate(0)),
]


@pytest.mark.parametrize("operation,code,name,call", FAILURES, ids=[f[2] + "-" + f[0] for f in FAILURES])
def test_a_failed_port_call_raises_device_error(device, instrument, operation, code, name, call):
    instrument.fail_next_calls(operation, code, 1)
    with pytest.raises(candev.DeviceError) as failure:
        call(device)
    assert failure.value.operation == name
    assert str(failure.value) == f"{name} failed"


def test_failures_that_are_values(device, instrument):
    instrument.fail_next_calls("read_block", 1, 1)
    assert device.pending_frame_count() == 0  # the count cannot tell a failure from an empty queue
    instrument.unplug()
    assert not device.is_status_mask3() and not device.is_status_mask7()
    instrument.plug()
    assert device.is_status_mask7()


def test_a_released_device_refuses_operations(instrument):
    d = candev.Device(instrument)
    d.release()
    d.release()
    with pytest.raises(ValueError, match="released"):
        d.start()


def test_device_binds_only_to_ports():
    with pytest.raises(TypeError):
        candev.Device(object())


def result_objects(device, instrument):
    device.send_frame(FRAME)
    (record,) = device.read_frames()
    sent = instrument.log[-1]
    return {
        "Record": (record, "<Record 123#1122 at "),
        "AuxUnit": (device.query_aux_unit(), "<AuxUnit off: "),
        "Transmission": (sent, f"<Transmission {sent.id} by the instrument, finished, 1 frames on the bus>"),
        "BusFrame": (sent.frames[0], "<BusFrame from the instrument at tick "),
        "DisturbanceWindow": (sent.frames[0].window, "<DisturbanceWindow ticks "),
        "CaptureFrames": (candev.decode(b"", bitrate=500000, sample_rate=100_000_000),
                          "<CaptureFrames at 500000 bit/s, 100000000 samples/s, 0 samples read>"),
        "Explanation": (candev.explain(FRAME, candev.Injection(toggle="CRC")), "<Explanation 1 changed bits; receiver: "),
        "Channel": (candev.Channel(), "<Channel 0 nodes, 500000 bit/s, at bit 0>"),
    }


@pytest.mark.parametrize("name", ["Record", "AuxUnit", "Transmission", "BusFrame", "DisturbanceWindow",
                                  "CaptureFrames", "Explanation", "Channel"])
def test_result_objects_say_what_they_hold(device, instrument, name):
    value, start = result_objects(device, instrument)[name]
    assert repr(value).startswith(start), repr(value)
