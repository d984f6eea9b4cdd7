"""The virtual instrument's network from Python: nodes with periodic frames,
their counters and state, the bus's log with every node's events, and
scenarios."""

import json

import pytest

import candev

VICTIM_FRAME = "123#1122"
LAST_CRC_BIT = 1 << 14  # the last CRC bit of 123#1122, recessive


def attack(repeat):
    """The victim's own frame with its last recessive CRC bit driven dominant."""
    return candev.Injection(crc_mask=LAST_CRC_BIT, repeat=repeat, bitrate=500000)


@pytest.fixture
def victim(instrument):
    instrument.set_nodes([candev.Node("victim", frames=[(VICTIM_FRAME, 1000)]), candev.Node("receiver")])
    return 0


# ISO 11898-1: fault confinement: a transmitter's bit error adds 8; error passive at 128, bus off at 256.
def test_each_attack_costs_the_victim_eight_until_bus_off(device, instrument, victim):
    device.send_frame(VICTIM_FRAME, attack(32))
    attacks = [f for f in instrument.bus_log if f.sender == "instrument"]
    assert [(f.node, f.after[victim].tec, f.after[victim].state) for f in attacks] == [
        (victim, 8 * k, "error-active" if 8 * k < 128 else "error-passive" if 8 * k < 256 else "bus-off")
        for k in range(1, 33)]
    assert str(instrument.counters(victim)) == "tec 256, rec 0, bus-off"
    assert instrument.counters(1).state == "error-active"


# ISO 11898-1: bus off ends after 128 occurrences of 11 consecutive recessive bits.
def test_the_victim_recovers_and_its_frames_arrive_again(device, instrument, victim):
    device.send_frame(VICTIM_FRAME, attack(32))
    device.read_frames()
    instrument.run_bus(2000)
    assert instrument.counters(victim).state == "bus-off"  # 1000 bits: not yet 128 x 11
    instrument.run_bus(3000)
    assert str(instrument.counters(victim)) == "tec 0, rec 0, error-active"
    events = [e for f in instrument.bus_log for e in f.events if e.node == victim]
    assert [e.state for e in events if e.kind == "state"][-2:] == ["bus-off", "error-active"]
    frames = [r.frame for r in device.read_frames()]
    assert frames and all(str(f) == VICTIM_FRAME for f in frames)


def test_the_log_holds_every_nodes_view_and_events(device, instrument, victim):
    device.send_frame(VICTIM_FRAME, attack(1))
    (frame,) = instrument.bus_log
    assert frame.node == victim and frame.sender == "instrument"
    assert frame.nodes[victim].error.kind == "bit"
    assert frame.nodes[1].error.kind == "form"  # the victim's flag in the CRC delimiter
    # The victim's bit error and flag first, then everyone else's form error
    # (the instrument's receiver, listening only, flags nothing on the bus).
    kinds = [(e.node, e.kind) for e in frame.events if e.kind in ("error", "error-flag", "error-delimiter")]
    assert kinds == [(0, "error"), (0, "error-flag"), (1, "error"), (1, "error-flag"), (2, "error"), (2, "error-flag"),
                     (3, "error"), (3, "error-flag"), (0, "error-delimiter"), (1, "error-delimiter"),
                     (2, "error-delimiter"), (3, "error-delimiter")]
    assert [str(c) for c in frame.after] == ["tec 8, rec 0, error-active", "tec 0, rec 1, error-active",
                                             "tec 0, rec 1, error-active", "tec 0, rec 0, error-active"]
    assert (instrument.host_node, instrument.instrument_node) == (2, 3)


def test_periodic_frames_arrive_as_records(device, instrument):
    instrument.set_nodes([candev.Node("sender", frames=[("321#AB", 500, 100)]), candev.Node("receiver")])
    instrument.run_bus(2000)
    records = device.read_frames()
    # Each is handed to the node in the bit it falls due; its start of frame is the next bit (2 us).
    assert [(str(r.frame), r.timestamp_us) for r in records] == [("321#AB", t + 2) for t in (100, 600, 1100, 1600)]
    assert instrument.bus_time_us == 2000


def test_bad_nodes_raise_value_error(instrument):
    with pytest.raises(ValueError, match="sample point 1.5"):
        candev.Node("x", sample_point=1.5)
    with pytest.raises(ValueError, match="period_us"):
        candev.Node("x", frames=[(VICTIM_FRAME,)])
    with pytest.raises(ValueError, match="at least 1 us"):
        candev.Node("x", frames=[(VICTIM_FRAME, 0)])
    with pytest.raises(ValueError, match="beyond"):
        instrument.counters(9)
    with pytest.raises(ValueError, match="at most 253"):
        instrument.set_nodes([candev.Node()] * 254)


BUS_OFF = {"name": "py", "duration_ms": 20,
           "nodes": [{"name": "victim", "frames": [{"frame": VICTIM_FRAME, "period_ms": 1}]}, {"name": "receiver"}],
           # The instrument's frame has data bit 14 dominant where the victim's is
           # recessive; the attack is over before the victim recovers from bus off.
           "instrument": [{"attack": "victim", "frame": "123#1120", "until_ms": 6}]}


# ISO 11898-1: fault confinement, +8 per attacked frame up to bus off, then recovery.
def test_bus_off_scenario_from_a_dict_with_node_names():
    run = candev.run_scenario(BUS_OFF)
    attacked = [f.after[0].tec for f in run.frames if f.driven_by == 0]
    assert attacked == [8 * k for k in range(1, 33)]
    assert {f.sender for f in run.frames} == {"victim"}
    assert str(run.nodes[0].end) == "tec 0, rec 0, error-active"
    assert run.nodes[0].ms_in_state["bus-off"] > 0
    assert run.node_names == ["victim", "receiver"]
    assert repr(run.frames[0]).startswith("ScenarioFrame(index=1, time_ms=0.022, sender='victim', frame='123#1122', ")
    assert repr(run) == "ScenarioRun(name='py', frames=%d, bus_time_ms=20.000)" % run.frame_count


def test_scenarios_from_files_and_built_in_names(tmp_path):
    path = tmp_path / "s.json"
    path.write_text(json.dumps(BUS_OFF))
    assert [f.outcome for f in candev.run_scenario(path).frames] == [f.outcome for f in candev.run_scenario(BUS_OFF).frames]
    short = candev.run_scenario("bus-off", duration_ms=2)
    assert short.name == "bus-off" and short.bus_time_ms == 2


def test_bad_scenarios_raise_value_error_with_the_tools_message():
    bad = dict(BUS_OFF, instrument=[{"attack": "nobody", "frame": "123#01"}])
    with pytest.raises(ValueError, match=r'the scenario: instrument\[0\]\.attack: "nobody" is no node\'s name'):
        candev.run_scenario(bad)
    with pytest.raises(ValueError, match=r"nodes\[0\]: unknown key \"clock_pmm\" \(did you mean \"clock_ppm\"\?\)"):
        candev.run_scenario({"nodes": [{"name": "a", "clock_pmm": 3}]})
    with pytest.raises(ValueError, match="--duration"):
        candev.run_scenario(BUS_OFF, duration_ms=-1)
    with pytest.raises(TypeError):
        candev.run_scenario(42)


# The node count is checked before any node is made: 256 and more once wrote
# past the network's node table.
@pytest.mark.parametrize("count", [33, 256, 1000])
def test_a_scenario_with_too_many_nodes_is_refused_before_it_runs(count):
    nodes = [{"name": "n%d" % k} for k in range(count)]
    with pytest.raises(ValueError, match=r"nodes: lists %d entries: give 1 to 32" % count):
        candev.run_scenario({"nodes": nodes})
