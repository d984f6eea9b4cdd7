"""Buses on one channel name are nodes of one ISO 11898-1 network: frames,
acknowledgement, fault confinement states, acceptance filters at the node,
python-can's options and errors, and bus time that follows the wall clock."""

import json
import os
import pty
import select
import signal
import statistics
import subprocess
import sys
import time
import warnings

import can
import pytest

import candev
import can_candev
from conftest import default_sigint

FRAME = can.Message(arbitration_id=0x123, data=[0x11, 0x22], is_extended_id=False)
FAST = dict(interface="candev", bitrate=500000, timing="as-fast-as-possible")


def open_buses(channel, count=2, **options):
    return [can.Bus(channel=channel, **{**FAST, **options}) for _ in range(count)]


def same_frame(a, b):
    return (a.arbitration_id, a.is_extended_id, a.dlc, bytes(a.data)) == (b.arbitration_id, b.is_extended_id, b.dlc, bytes(b.data))


@pytest.mark.parametrize("channel", ["virtual", "vcan0", "test-1"])
def test_two_buses_on_one_channel_exchange_frames(channel):
    a, b = open_buses(channel)
    try:
        a.send(FRAME)
        got = b.recv(0)
        assert got is not None and same_frame(got, FRAME) and got.is_rx and got.channel == channel
        assert a.recv(0) is None  # own frames only when asked for
        # ISO 11898-1: acknowledged by the other node, so the sender's counters stay at 0.
        assert (a.tec, a.rec, b.tec, b.rec) == (0, 0, 0, 0)
        b.send(can.Message(arbitration_id=0x1ABCDEF0, data=b"\x01", is_extended_id=True))
        assert a.recv(0).arbitration_id == 0x1ABCDEF0
    finally:
        a.shutdown()
        b.shutdown()


def test_buses_on_other_channels_do_not_see_each_other():
    (a,), (b,) = open_buses("one", 1), open_buses("two", 1)
    with a, b:
        a.send(FRAME)
        assert b.recv(0) is None
        # ISO 11898-1: alone on its network, nobody acknowledges.
        assert a.tec > 0


def test_an_attack_takes_a_node_passive_then_bus_off_then_it_recovers():
    a, b = open_buses("attacked")
    with a, b:
        net = a.network
        # Same identifier, data driven dominant: a bit error for the victim outside arbitration.
        net.attack(a.node, "123#0000", "123#1122")
        assert net.send(a.node, candev.Frame.parse("123#1122"))
        states = [a.state]
        while states[-1] != can.BusState.ERROR and net.bit < 20_000:
            net.run_to(net.bit + 20)
            if a.state != states[-1]:
                states.append(a.state)
        # ISO 11898-1 fault confinement: error passive at TEC > 127, bus off at TEC > 255.
        assert states == [can.BusState.ACTIVE, can.BusState.PASSIVE, can.BusState.ERROR]
        assert a.tec > 255
        errors = [m for m in iter(lambda: b.recv(0), None) if m.is_error_frame]
        assert errors and all(m.arbitration_id == 0x88 for m in errors)
        net.stop_attack()
        net.run_to(net.bit + 128 * 11 + 500)  # ISO 11898-1: 128 occurrences of 11 recessive bits
        assert a.state == can.BusState.ACTIVE and a.tec < 128
        assert same_frame(b.recv(0), FRAME)  # the frame still waiting went out after recovery
        with pytest.raises(can.CanInterfaceNotImplementedError):
            a.state = can.BusState.PASSIVE


def test_filters_act_at_the_node_and_it_still_acknowledges():
    a, b = open_buses("filtered")
    with a, b:
        b.set_filters([{"can_id": 0x200, "can_mask": 0x7F0, "extended": False}])
        a.send(FRAME)
        a.send(can.Message(arbitration_id=0x205, data=b"", is_extended_id=False))
        assert b.recv(0).arbitration_id == 0x205
        assert b.recv(0) is None
        # b is the only other node: had it not acknowledged 0x123, a would count an ACK error.
        assert a.tec == 0
        b.set_filters(None)
        a.send(FRAME)
        assert b.recv(0).arbitration_id == 0x123


def test_a_filtered_bus_given_filters_when_opened():
    (a,) = open_buses("opened-filtered", 1)
    (b,) = open_buses("opened-filtered", 1, can_filters=[{"can_id": 0x7FF, "can_mask": 0x7FF}])
    with a, b:
        a.send(FRAME)
        assert b.recv(0) is None and a.tec == 0


@pytest.mark.parametrize("given,own", [("False", False), ("false", False), ("0", False), ("True", True), (True, True)])
def test_receive_own_messages_from_text(given, own):
    a, b = open_buses("own", receive_own_messages=given)
    with a, b:
        a.send(FRAME)
        got = a.recv(0)
        assert (got is not None) == own
        if own:
            assert not got.is_rx


def test_configuration_from_the_environment(monkeypatch):
    monkeypatch.setenv("CAN_INTERFACE", "candev")
    monkeypatch.setenv("CAN_CHANNEL", "from-env")
    monkeypatch.setenv("CAN_BITRATE", "250000")
    monkeypatch.setenv("CAN_CONFIG", json.dumps({"receive_own_messages": "False", "timing": "as-fast-as-possible"}))
    with can.Bus() as a, can.Bus() as b:
        assert a.timing.bitrate == 250000
        a.send(FRAME)
        assert a.recv(0) is None and b.recv(0) is not None


@pytest.mark.parametrize("options,error", [
    (dict(fd=True, data_bitrate=1234567), can.CanInitializationError),
    (dict(data_bitrate=2000000), can.CanInitializationError),
    (dict(fd=True, instrument=True), can.CanInitializationError),
    (dict(bitrate=990000), can.CanInitializationError),
    (dict(receive_own_messages="maybe"), can.CanInitializationError),
    (dict(timing="slow"), can.CanInitializationError),
    (dict(periodic="123#11"), can.CanInitializationError),
    (dict(scenario={"nodes": [{"name": "a"}], "instrument": [{"send": "100#"}]}), can.CanInterfaceNotImplementedError),
])
def test_options_that_cannot_open(options, error):
    with pytest.raises(error):
        can.Bus(channel="refused", **{**FAST, **options})


def test_a_channel_keeps_one_bit_rate():
    (a,) = open_buses("rates", 1)
    with a, pytest.raises(can.CanInitializationError, match="runs at 500000 bit/s"):
        can.Bus(channel="rates", **{**FAST, "bitrate": 250000})


def test_a_shut_down_bus_raises_can_operation_error():
    (a,) = open_buses("closed", 1)
    a.shutdown()
    a.shutdown()
    with pytest.raises(can.CanOperationError):
        a.send(FRAME)
    with pytest.raises(can.CanOperationError):
        a.recv(0)


def test_the_node_count_is_checked_before_a_node_is_added():
    net = candev.Channel()
    nodes = [net.join() for _ in range(255)]
    assert nodes == list(range(255))
    with pytest.raises(ValueError, match="at most 255"):
        net.join()
    assert net.nodes == 255


def test_a_full_receive_queue_drops_the_oldest_and_counts():
    net = candev.Channel()
    sender, receiver = net.join(), net.join()
    for k in range(4100):
        net.send(sender, candev.Frame(k & 0x7FF, b""))
        net.run_until_quiet(10_000)
    assert (net.waiting(receiver), net.overflow(receiver)) == (4096, 4)
    assert net.take(receiver)[0].frame.id == 4


def test_instrument_error_frames_are_bounded(monkeypatch):
    monkeypatch.setattr(can_candev, "MOST_QUEUED", 5)
    with can.Bus(channel="virtual", instrument=True, **FAST) as bus:
        for _ in range(8):
            bus.send_injected(FRAME, toggle="CRC+STUFF")
        errors = [m for m in iter(lambda: bus.recv(0), None) if m.is_error_frame]
        assert (len(errors), bus.overflow) == (5, 3)


def test_periodic_frames_arrive_in_real_time():
    with can.Bus(channel="wall", interface="candev", periodic="100#0102@10ms") as bus:
        start = time.time()
        got = [bus.recv(1.0) for _ in range(5)]
    assert all(m is not None and m.arbitration_id == 0x100 for m in got)
    # Epoch timestamps, as python-can's other interfaces give, 10 ms of bus time apart.
    assert abs(got[0].timestamp - start) < 1.0
    assert [b.timestamp - a.timestamp for a, b in zip(got, got[1:])] == pytest.approx([0.01] * 4, abs=1e-4)
    assert got[-1].timestamp <= time.time() + 0.01


def test_as_fast_as_possible_runs_only_as_sends_need():
    with can.Bus(channel="fast", periodic="100#0102@10ms", **FAST) as bus:
        first = bus.recv(0)  # due when the bus opened
        assert first.arbitration_id == 0x100 and first.timestamp - bus.epoch < 0.001
        assert bus.recv(0.05) is None  # bus time stands still while nothing is sent


def test_send_periodic_keeps_its_period_on_the_wall_clock():
    with can.Bus(channel="periodic", interface="candev") as a, can.Bus(channel="periodic", interface="candev") as b:
        task = a.send_periodic(FRAME, 0.01)
        got = [b.recv(1.0) for _ in range(6)]
        task.stop()
    gaps = [y.timestamp - x.timestamp for x, y in zip(got, got[1:])]
    # Not sent as fast as the bus goes, nor only when recv gives up; a loaded
    # machine stretches a gap by what its scheduler takes (20 ms on two busy
    # cores), so the upper bound leaves room for that.
    assert 0.005 < statistics.median(gaps) < 0.1


def log_for_a_second(tmp_path, option):
    """What python-can's logger logs through the candev bus opened with option, for a second."""
    log = tmp_path / "bus.log"
    logger = subprocess.Popen(
        [sys.executable, "-W", "ignore", "-m", "can.logger", "-i", "candev", "-c", "virtual", "-f", str(log), option],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env={**os.environ, "PYTHONUNBUFFERED": "1"},
        preexec_fn=default_sigint)
    # From the moment the bus is open (the logger says so).
    assert logger.stdout.readline().startswith("Connected to CandevBus: candev network virtual"), logger.stderr.read()
    time.sleep(1.0)
    logger.send_signal(signal.SIGINT)
    _, err = logger.communicate(timeout=10)
    assert logger.returncode == 0, err
    frames = list(can.LogReader(str(log)))
    assert frames and frames[0].timestamp > 1e9  # epoch seconds
    return frames


def test_python_can_logger_logs_a_periodic_node(tmp_path):
    frames = log_for_a_second(tmp_path, "--periodic=100#0102@10ms")
    assert len(frames) >= 20 and all(m.arbitration_id == 0x100 and bytes(m.data) == b"\x01\x02" for m in frames)


def test_python_can_viewer_shows_a_periodic_node():
    # The viewer draws with curses: it runs on a pseudo-terminal, read until the frame shows.
    pid, fd = pty.fork()
    if pid == 0:
        default_sigint()
        os.environ["TERM"] = "xterm"
        os.execv(sys.executable, [sys.executable, "-m", "can.viewer", "-i", "candev", "-c", "virtual",
                                  "--periodic=123#1122@10ms"])
    screen = b""
    deadline = time.monotonic() + 20
    try:
        while b"11 22" not in screen and time.monotonic() < deadline:
            if select.select([fd], [], [], 0.1)[0]:
                try:
                    screen += os.read(fd, 65536)
                except OSError:
                    break
    finally:
        os.kill(pid, signal.SIGINT)
        os.waitpid(pid, 0)
        os.close(fd)
    assert b"0x123" in screen and b"11 22" in screen, screen[-2000:]


def test_a_full_channel_refuses_a_bus_and_keeps_none_of_its_nodes():
    buses = open_buses("full", 254)
    try:
        # One node for the bus and one for its periodic frame: one too many.
        with pytest.raises(can.CanInitializationError, match="at most 255"):
            can.Bus(channel="full", periodic="100#01@1ms", **FAST)
        (last,) = open_buses("full", 1)
        last.shutdown()
        buses[0].send(FRAME)
        assert buses[1].recv(0).arbitration_id == 0x123  # no periodic frame of the refused bus
        assert buses[1].recv(0) is None
    finally:
        for b in buses:
            b.shutdown()


# ISO 11898-1: fault confinement. The built-in bus-off scenario joins the
# channel: its victim's frames are attacked until it is bus off, and once the
# attack is over it recovers and its frames come through to the bus.
def test_a_scenario_joins_the_channels_network():
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # the gateway joins at its own 75 %: nothing to warn of
        bus = can.Bus(interface="candev", channel="with-bus-off", timing="as-fast-as-possible", scenario="bus-off")
    with bus:
        victim = bus.node + 1
        network = bus._network
        with network.lock:
            network.run_to(network.channel.bit + 1750)  # 3.5 ms
            assert str(network.channel.counters(victim)) == "tec 256, rec 0, bus-off"
            network.run_to(network.channel.bit + 4250)  # 12 ms
            assert str(network.channel.counters(victim)) == "tec 0, rec 0, error-active"
        ids = set()
        while (m := bus.recv(0)) is not None:
            ids.add("error" if m.is_error_frame else m.arbitration_id)
        assert ids == {"error", 0x123, 0x200}


@pytest.mark.parametrize("scenario,error,message", [
    ({"nodes": [{"name": "a", "frames": [{"frame": "123#11"}]}], "instrument": [{"send": "100#"}]},
     can.CanInterfaceNotImplementedError, r"instrument\[0\] is more than an attack with a frame"),
    ({"nodes": [{"name": "a", "clock_pmm": 1}]}, can.CanInitializationError, r'unknown key "clock_pmm"'),
    ({"bitrate": 250000, "nodes": [{"name": "a"}]}, can.CanInitializationError, "runs at 250000 bit/s, the bus at 500000"),
])
def test_scenarios_a_channel_cannot_play_are_refused(scenario, error, message):
    with pytest.raises(error, match=message):
        can.Bus(interface="candev", channel="refused-scenario", timing="as-fast-as-possible", scenario=scenario)
    with can.Bus(interface="candev", channel="refused-scenario", timing="as-fast-as-possible") as bus:
        assert bus.network.nodes == 1  # nothing of the refused scenario joined


def test_python_can_logger_logs_a_scenario(tmp_path):
    frames = log_for_a_second(tmp_path, "--scenario=bus-off")
    assert any(m.is_error_frame for m in frames)
    assert {m.arbitration_id for m in frames if not m.is_error_frame} == {0x123, 0x200}


@pytest.mark.parametrize("timing", ["as-fast-as-possible", "wall-clock"])
def test_the_virtual_instrument_is_bridged_to_its_channels_network(timing):
    options = dict(interface="candev", bitrate=500000, timing=timing)
    with can.Bus(channel="bridged", instrument=True, **options) as instrument, \
            can.Bus(channel="bridged", **options) as node:
        assert node.network.nodes == 2  # the instrument's node there, and this bus's
        node.send(can.Message(arbitration_id=0x123, data=[0x11], is_extended_id=False))
        got = instrument.recv(1.0)
        assert (got.arbitration_id, bytes(got.data), got.is_rx) == (0x123, b"\x11", True)
        instrument.send(can.Message(arbitration_id=0x321, data=[0x22], is_extended_id=False))
        got = node.recv(1.0)
        assert (got.arbitration_id, bytes(got.data)) == (0x321, b"\x22")
        # An injection's errors stay on the instrument's own bus.
        instrument.send_injected(can.Message(arbitration_id=0x7, is_extended_id=False), toggle="CRC+STUFF")
        assert node.recv(0.05) is None
        network = node.network
    assert network.nodes == 2 and candev.Channel is type(network)
    with can.Bus(channel="bridged", **options) as fresh:
        assert fresh.network.nodes == 1  # closing both let the network go


def test_an_instruments_frames_wait_for_nobody_on_an_empty_channel():
    # Alone on its channel's network, the instrument's node there would get no
    # acknowledgement and send each frame again for as long as the bus ran.
    with can.Bus(channel="alone", interface="candev", instrument=True, timing="as-fast-as-possible") as bus:
        bus.send(can.Message(arbitration_id=0x123, data=[0x11], is_extended_id=False))
        network = bus._bridge.channel
        assert (network.nodes, network.pending(bus._bridge_node)) == (1, 0) and network.bit < 1000


# ISO 11898-1 fault confinement: the scenario's receiver with a clock 5 % fast
# joins with that clock, misreads every frame and goes error passive, while
# the nodes sending stay error active.
def test_a_scenarios_nodes_join_with_their_own_clocks_and_options():
    plan = candev.scenario_plan("faulty-receiver")
    assert plan["nodes"][3]["setup"].clock_ppm == 50000
    with can.Bus(interface="candev", channel="faulty", timing="as-fast-as-possible", scenario="faulty-receiver") as bus:
        network = bus._network
        with network.lock:
            network.run_to(network.channel.bit + 20000)  # 40 ms
            states = [network.channel.counters(bus.node + 1 + k).state for k in range(4)]
    assert states == ["error-active"] * 3 + ["error-passive"]

