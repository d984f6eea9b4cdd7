"""CAN FD through a channel's network (ISO 11898-1:2015): FD-enabled nodes of
candev.Channel and python-can buses opened with fd=True exchange FD frames,
with the bit-rate switch, up to 64 bytes and the ESI of the sending node."""

import can
import pytest

import candev

FAST = dict(interface="candev", bitrate=500000, timing="as-fast-as-possible")
FD = dict(FAST, fd=True, data_bitrate=2000000)
LENGTHS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64]


def open_buses(channel, count=2, **options):
    """FD buses; an option given as None is left out (python-can reads every option it is given)."""
    merged = {k: v for k, v in {**FD, **options}.items() if v is not None}
    return [can.Bus(channel=channel, **merged) for _ in range(count)]


def fd_message(data, brs=True, **fields):
    return can.Message(arbitration_id=fields.pop("arbitration_id", 0x123), data=data, is_fd=True, bitrate_switch=brs,
                       is_extended_id=fields.pop("is_extended_id", False), **fields)


def test_two_fd_buses_exchange_64_byte_frames_with_the_bit_rate_switch():
    a, b = open_buses("fd-pair")
    with a, b:
        payload = bytes(range(64))
        a.send(fd_message(payload))
        got = b.recv(1.0)
        assert (got.is_fd, got.bitrate_switch, got.error_state_indicator) == (True, True, False)
        assert (got.arbitration_id, got.dlc, bytes(got.data), got.is_rx) == (0x123, 64, payload, True)
        assert not got.is_error_frame and a.tec == 0 and b.rec == 0
        assert "with data at 2000000 bit/s" in a.channel_info


def test_the_data_phase_runs_at_the_data_bit_rate():
    """The same 64-byte frame with BRS takes fewer nominal bits than without."""
    def bits(brs):
        (a, b) = open_buses(f"fd-length-{brs}")
        with a, b:
            start = a.network.bit
            a.send(fd_message(bytes(64), brs=brs))
            assert b.recv(1.0).bitrate_switch is brs
            return a.network.bit - start
    slow, fast = bits(False), bits(True)
    # Some 540 data-phase bits at a quarter of the nominal bit each.
    assert fast < slow - 350


def test_classical_frames_still_go_on_an_fd_channel():
    a, b = open_buses("fd-classical")
    with a, b:
        a.send(can.Message(arbitration_id=0x12345678, data=b"\x01\x02", is_extended_id=True))
        got = b.recv(1.0)
        assert (got.is_fd, got.arbitration_id, bytes(got.data)) == (False, 0x12345678, b"\x01\x02")


def test_filters_act_on_fd_frames_at_the_node():
    a, b = open_buses("fd-filter")
    with a, b:
        b.set_filters([{"can_id": 0x200, "can_mask": 0x7FF, "extended": False}])
        for id in (0x123, 0x200):
            a.send(fd_message(bytes(12), arbitration_id=id))
        got = list(iter(lambda: b.recv(0), None))
        assert [(m.arbitration_id, m.is_fd) for m in got] == [(0x200, True)]


def test_a_channels_arrivals_and_repr_say_fd():
    net = candev.Channel(500000, 2000000)
    assert repr(net) == "<Channel 0 nodes, 500000 bit/s, FD with data at 2000000 bit/s, at bit 0>"
    assert "FD at one rate" in repr(candev.Channel(500000, fd=True))
    a, b = net.join(), net.join(own_frames=True)
    net.set_counters(b, 130, 0)
    net.send(b, candev.FdFrame(0x10, b"\x01\x02", brs=True))
    net.run_until_quiet(1000)
    (got,) = net.take(a)
    (own,) = net.take(b)
    assert (got.fd, got.esi, got.own, own.own, own.esi, own.frame) == (
        True, True, False, True, True, candev.FdFrame(0x10, b"\x01\x02", brs=True, esi=True))
    assert repr(got) == "<Arrival 010##30102 at bit %d>" % got.bit


def test_data_is_padded_to_the_next_fd_length():
    a, b = open_buses("fd-pad")
    with a, b:
        a.send(fd_message(b"\xAA" * 10))
        got = b.recv(1.0)
        assert (got.dlc, bytes(got.data)) == (12, b"\xAA" * 10 + b"\0\0")


# ISO 11898-1:2015 ESI: an error-passive transmitter sends ESI recessive,
# whatever the message asked for; an error-active one sends it dominant.
@pytest.mark.parametrize("tec,asked,esi", [(0, True, False), (128, False, True), (200, True, True)])
def test_the_esi_is_the_senders_error_state(tec, asked, esi):
    a, b = open_buses(f"fd-esi-{tec}")
    with a, b:
        a.network.set_counters(a.node, tec, 0)
        a.send(fd_message(bytes(8), error_state_indicator=asked))
        got = b.recv(1.0)
        assert got.is_fd and got.error_state_indicator is esi


def test_own_fd_frames_come_back_with_the_esi_sent():
    a, b = open_buses("fd-own", receive_own_messages=True)
    with a, b:
        a.network.set_counters(a.node, 130, 0)
        a.send(fd_message(bytes(range(16))))
        got = a.recv(1.0)
        assert (got.is_rx, got.is_fd, got.error_state_indicator, bytes(got.data)) == (False, True, True, bytes(range(16)))


def test_a_channel_node_takes_the_passive_senders_esi():
    net = candev.Channel(500000, 2000000)
    sender, receiver = net.join(), net.join()
    net.set_counters(sender, 140, 0)
    assert net.send(sender, candev.FdFrame(0x55, bytes(12), brs=True))
    net.run_until_quiet(2000)
    (got,) = net.take(receiver)
    assert (got.fd, got.error, got.frame) == (True, False, candev.FdFrame(0x55, bytes(12), brs=True, esi=True))


def classical_setup():
    """A classical node's setup (a scenario node is classical unless fd or tolerant)."""
    return candev.scenario_plan({"nodes": [{"name": "classical"}]})["nodes"][0]["setup"]


# ISO 11898-1:2015: a classical node takes an FD frame's recessive FDF bit
# as a form error; its error flag is an error in the FD frame for the FD nodes.
@pytest.mark.parametrize("rec,esi", [(0, False), (150, True)])
def test_errors_in_an_fd_frame_arrive_as_fd_error_frames_with_the_nodes_esi(rec, esi):
    a, b = open_buses(f"fd-error-{rec}")
    with a, b:
        b.network.join(setup=classical_setup())
        b.network.set_counters(b.node, 0, rec)
        a.send(fd_message(bytes(8)))
        messages = list(iter(lambda: b.recv(0), None))
        errors = [m for m in messages if m.is_error_frame]
        assert errors and all(m.is_fd for m in errors) and errors[0].error_state_indicator is esi
        # Once the classical node is error passive its flags no longer destroy the frame.
        assert messages[-1].is_fd and not messages[-1].is_error_frame


# ISO 11898-1:2015: the built-in fd-mixed scenario's classical node destroys
# each FD frame with its error flag until it is error passive; then the FD
# sender's frames come through, at the data bit rate.
def test_the_fd_mixed_scenario_joins_an_fd_channel():
    with can.Bus(channel="fd-mixed", scenario="fd-mixed", **FD) as bus:
        network = bus._network
        with network.lock:
            network.run_to(network.channel.bit + 2500)  # 5 ms
            classical = bus.node + 3
            assert network.channel.counters(classical).state == "error-passive"
        messages = list(iter(lambda: bus.recv(0), None))
        errors = [m for m in messages if m.is_error_frame]
        frames = [m for m in messages if not m.is_error_frame]
        assert errors and all(m.is_fd for m in errors)
        assert frames and all((m.is_fd, m.bitrate_switch, bytes(m.data)) == (True, True, b"\x11\x22\x33\x44")
                              for m in frames)


def test_fd_at_one_rate_without_a_data_bit_rate():
    a, b = open_buses("fd-one-rate", data_bitrate=None)
    with a, b:
        assert a.network.fd and a.network.data_bitrate is None
        a.send(fd_message(bytes(20), brs=False))
        got = b.recv(1.0)
        assert (got.is_fd, got.bitrate_switch, got.dlc) == (True, False, 20)
        with pytest.raises(can.CanOperationError, match="no data_bitrate"):
            a.send(fd_message(bytes(8), brs=True))


@pytest.mark.parametrize("message,match", [
    (can.Message(arbitration_id=1, is_fd=True, is_remote_frame=True, check=False), "no remote frames"),
    (can.Message(arbitration_id=1, is_fd=True, data=bytes(65), check=False), "at most 64 bytes"),
    (can.Message(arbitration_id=0x800, is_fd=True, is_extended_id=False, check=False), "too large"),
    (can.Message(arbitration_id=1, is_error_frame=True), "data and remote frames only"),
])
def test_messages_an_fd_bus_cannot_send(message, match):
    (a,) = open_buses("fd-refused", 1)
    with a, pytest.raises(can.CanOperationError, match=match):
        a.send(message)


def test_an_fd_message_on_a_classical_bus_is_refused():
    with can.Bus(channel="fd-on-classical", **FAST) as bus, pytest.raises(can.CanOperationError, match="classical"):
        bus.send(fd_message(bytes(8)))


@pytest.mark.parametrize("options,match", [
    (dict(data_bitrate=1000000), "FD with data at 2000000 bit/s"),
    (dict(data_bitrate=None), "FD with data at 2000000 bit/s"),
    (dict(fd=False, data_bitrate=None), "a bus at 500000 bit/s classical"),
    (dict(bitrate=250000), "runs at 500000 bit/s FD"),
])
def test_every_bus_on_a_channel_agrees_on_fd_and_both_rates(options, match):
    (a,) = open_buses("fd-agree", 1)
    with a, pytest.raises(can.CanInitializationError, match=match):
        open_buses("fd-agree", 1, **options)


def test_the_instrument_is_not_bridged_to_an_fd_channel():
    (a,) = open_buses("fd-bridge", 1)
    with a, pytest.raises(can.CanInitializationError, match="classical cannot join"):
        can.Bus(channel="fd-bridge", instrument=True, **FAST)


@pytest.mark.parametrize("options,match", [
    (dict(instrument=True), "instrument is classical"),
    (dict(data_bitrate=1234567), "data_bitrate 1234567"),
    (dict(data_bitrate=3000000), "data_bitrate 3000000"),  # 8/3 quanta
    (dict(data_bitrate=250000), "data_bitrate 250000"),  # slower than the nominal rate
    (dict(fd=False), "give fd=True"),
])
def test_fd_options_that_cannot_open(options, match):
    with pytest.raises(can.CanInitializationError, match=match):
        open_buses("fd-cannot", 1, **options)


@pytest.mark.parametrize("args,error,match", [
    ((500000, 0), ValueError, "data_bitrate 0"),
    ((500000, 2**40), ValueError, "data_bitrate"),
    ((500000, 3000000), ValueError, "data_bitrate 3000000"),
    ((500000, 2000000, False), ValueError, "not with fd=False"),
])
def test_channel_data_bit_rates_refused(args, error, match):
    with pytest.raises(error, match=match):
        candev.Channel(*args[:2], **({"fd": args[2]} if len(args) > 2 else {}))


@pytest.mark.parametrize("bitrate,data_bitrate,quanta", [
    (500000, 500000, 16), (500000, 1000000, 8), (500000, 2000000, 4), (750000, 4000000, 3)])
def test_data_bit_rates_of_whole_quanta_are_taken(bitrate, data_bitrate, quanta):
    net = candev.Channel(bitrate, data_bitrate)
    assert (net.fd, net.data_bitrate) == (True, data_bitrate) and 16 * bitrate / data_bitrate == quanta
    a, b = net.join(), net.join()
    assert net.send(a, candev.FdFrame(0x7FF, bytes(64), brs=True))
    net.run_until_quiet(5000)
    (got,) = net.take(b)
    assert got.fd and got.frame.brs and got.frame.data == bytes(64)


@pytest.mark.parametrize("fields,match", [
    (dict(id=0x800), "too large for a standard"),
    (dict(id=0x20000000, extended=True), "too large for an extended"),
    (dict(id=-1), "identifier -1 is out of range"),
    (dict(id=2**70), "identifier .* is out of range"),
    (dict(id=1, data=bytes(9)), "data of 9 bytes"),
    (dict(id=1, data=bytes(65)), "data of 65 bytes"),
])
def test_fd_frames_refused(fields, match):
    with pytest.raises(ValueError, match=match):
        candev.FdFrame(**fields)


def test_counters_are_bounded_before_any_cast():
    net = candev.Channel(500000, 2000000)
    node = net.join()
    for tec, rec in [(256, 0), (0, -1)]:
        with pytest.raises(ValueError, match="tec|rec"):
            net.set_counters(node, tec, rec)
    net.set_counters(node, 255, 127)
    assert (net.counters(node).tec, net.counters(node).state) == (255, "error-passive")


def test_a_classical_channel_refuses_fd_frames():
    net = candev.Channel(500000)
    node = net.join()
    with pytest.raises(ValueError, match="classical node"):
        net.send(node, candev.FdFrame(1, b"\x01"))


hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings, strategies as st  # noqa: E402


@st.composite
def fd_messages(draw):
    extended = draw(st.booleans())
    return can.Message(arbitration_id=draw(st.integers(0, 0x1FFFFFFF if extended else 0x7FF)),
                       is_extended_id=extended, is_fd=True, bitrate_switch=draw(st.booleans()),
                       data=draw(st.binary(max_size=64).filter(lambda d: len(d) in LENGTHS)))


@pytest.fixture(scope="module")
def pair():
    """Two FD buses kept over the examples: each example leaves the bus idle and both counters at 0."""
    a, b = open_buses("fd-property")
    with a, b:
        yield a, b


@settings(max_examples=60, deadline=None)
@given(msg=fd_messages())
def test_random_fd_messages_round_trip_through_two_buses(pair, msg):
    a, b = pair
    a.send(msg)
    got = b.recv(1.0)
    assert (got.arbitration_id, got.is_extended_id, got.is_fd, got.bitrate_switch, got.error_state_indicator,
            got.dlc, bytes(got.data)) == (msg.arbitration_id, msg.is_extended_id, True, msg.bitrate_switch, False,
                                          len(msg.data), bytes(msg.data))
    assert a.tec == 0 and b.recv(0) is None


@settings(max_examples=300, deadline=None)
@given(id=st.integers(-2**40, 2**40), data=st.binary(max_size=80), extended=st.booleans())
def test_an_fd_frame_is_built_exactly_when_its_fields_fit(id, data, extended):
    fits = 0 <= id <= (0x1FFFFFFF if extended else 0x7FF) and len(data) in LENGTHS
    try:
        f = candev.FdFrame(id, data, extended=extended)
    except ValueError as error:
        assert not fits and ("identifier" in str(error) or "data of" in str(error))
    else:
        assert fits and (f.id, f.extended, f.data, f.dlc) == (id, extended, data, LENGTHS.index(len(data)))


@settings(max_examples=300, deadline=None)
@given(bitrate=st.sampled_from([125000, 250000, 500000, 1000000]),
       data_bitrate=st.one_of(st.integers(-2**33, 2**33), st.integers(1, 20).map(lambda q: 8000000 // q),
                              st.integers(1, 20).map(lambda q: 16000000 // q)))
def test_a_data_bit_rate_is_taken_exactly_when_its_bit_is_whole_quanta(bitrate, data_bitrate):
    whole = data_bitrate > 0 and 16 * bitrate % data_bitrate == 0 and 3 <= 16 * bitrate // data_bitrate <= 16
    try:
        net = candev.Channel(bitrate, data_bitrate)
    except ValueError as error:
        assert not whole and "data_bitrate" in str(error)
    else:
        assert whole and net.data_bitrate == data_bitrate
