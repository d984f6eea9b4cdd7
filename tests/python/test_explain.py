"""explain: the changed bits and every verdict of an injection, as the tool reports them."""

import pytest

import candev

FRAME = candev.Frame.parse("123#1122")


def changes_of(explanation):
    return [(c.position, c.field, c.index, c.stuff, c.cause, c.option) for c in explanation.changes]


def error_of(verdict):
    e = verdict.error
    return (e.kind, e.position, e.flag_start, e.field, e.index, e.stuff)


def test_readme_injection():
    injection = candev.Injection(toggle="CRC+STUFF", id_mask=0x1, dlc_mask=0x4, crc_mask=0x4000, window=(80, 20))
    e = candev.explain(FRAME, injection)
    assert changes_of(e) == [
        (1, "ID_BASE", 0, False, "field_mask", "--id-mask"),
        (17, "DLC", 2, True, "field_mask", "--dlc-mask"),
        (18, "DLC", 2, False, "field_mask", "--dlc-mask"),
        (40, "CRC", 4, True, "toggle", "--toggle"),
        (51, "CRC", 14, False, "field_mask", "--crc-mask"),
    ]
    assert error_of(e.receiver) == ("stuff", 17, 18, "DLC", 2, True)
    assert error_of(e.transmitter) == ("bit", 1, 2, "ID_BASE", 0, False)
    assert str(e.receiver) == "stuff error at bit 17 (DLC index 2, stuff bit), error flag from bit 18"
    assert str(e.transmitter) == "bit error at bit 1 (ID_BASE index 0), error flag from bit 2"


def test_no_injection_both_nodes_complete():
    e = candev.explain(FRAME)
    assert e.changes == []
    assert e.receiver.ok and e.transmitter.ok and e.transmitter.acknowledged
    assert e.receiver.frame == FRAME and e.receiver.received_crc == 0x04B7
    assert e.sent.levels == FRAME.encode().levels
    assert e.frame_only.bus == e.with_error_flags.bus


# ISO 11898-1: stuff error, detected at the sixth equal bit by every node
def test_toggled_stuff_bit():
    e = candev.explain(FRAME, candev.Injection(toggle="CRC+STUFF"))
    assert changes_of(e) == [(40, "CRC", 4, True, "toggle", "--toggle")]
    assert error_of(e.receiver) == ("stuff", 40, 41, "CRC", 4, True)
    assert e.sent.levels[40] != FRAME.encode().levels[40]
    # With error flags the exchange goes on: both nodes flag from bit 41.
    assert e.with_error_flags.bus[41:47] == bytes(6)


# ISO 11898-1: CRC error, signalled from the bit after the ACK delimiter
def test_disturbed_crc_bit_is_a_crc_error_at_the_receiver():
    e = candev.explain(FRAME, candev.Injection(crc_mask=0x1))
    assert e.receiver.error.kind == "crc"
    assert e.receiver.received_crc != e.receiver.computed_crc
    assert e.transmitter.error.kind == "bit"


def test_window_missing_the_sample_point_changes_nothing_on_the_bus():
    e = candev.explain(FRAME, candev.Injection(crc_mask=0x1, window=(0, 10)))
    assert e.window_misses_sample_point
    assert e.receiver.ok and e.transmitter.ok


def test_random_bit_from_a_seed_matches_the_tool_and_a_given_position():
    injection = candev.Injection(random_percent=100)
    seeded = candev.explain(FRAME, injection, seed=7)
    assert [c.cause for c in seeded.changes] == ["random_bit"]
    position = seeded.changes[0].position
    assert changes_of(candev.explain(FRAME, injection, random_bit=position)) == changes_of(seeded)
    assert f"bit {position} " in candev.describe(FRAME, injection, seed=7)
    unseeded = candev.explain(FRAME, injection)
    assert unseeded.random_bit_left_out and unseeded.changes == []


@pytest.mark.parametrize("sample_point", [0.5, 0.875])
def test_explain_takes_the_frame_notation_too(sample_point):
    a = candev.explain("123#1122", candev.Injection(dlc_mask=0x1), sample_point=sample_point)
    b = candev.explain(FRAME, candev.Injection(dlc_mask=0x1), sample_point=sample_point)
    assert changes_of(a) == changes_of(b) and error_of(a.receiver) == error_of(b.receiver)


def test_injection_fields_mirror_send_options():
    i = candev.Injection(toggle="CRC+STUFF", repeat=3, bitrate="250k", window="75,10", data_mask="0xFF")
    assert (i.toggle, i.toggle_mask, i.repeat, i.bitrate, i.window, i.data_mask, i.errors_enabled) == (
        "CRC+STUFF", 0x8400, 3, 250000, (75, 10), 0xFF, True)
    assert i.words[:3] == [3, 0x8400, 250000]
    assert len(i.words) == 16
    assert i.with_bitrate(1000000).bitrate == 1000000
