"""Timing words both ways: a word's fields, rate and sample point; the words giving a rate."""

import json

import pytest

import candev
from conftest import run_tool


def test_word_fields_as_the_tool_shows_them():
    t = candev.Timing(0x1C00)
    assert (t.brp, t.sjw, t.tseg1, t.tseg2, t.sam, t.quanta) == (0, 0, 12, 1, False, 16)
    assert (t.bitrate, t.exact, t.sample_point) == (500000, True, 0.875)
    assert candev.Timing("1C00") == t == candev.Timing("0x1C00")
    assert int(t) == 0x1C00


def test_truncated_rate():
    t = candev.Timing.from_fields(brp=0, tseg1=15, tseg2=7)
    assert t.word == 0x7F00 and t.quanta == 25 and t.bitrate == 16000000 // 50 and t.exact


@pytest.mark.parametrize(
    "bitrate, tolerance", [("500k", []), ("125k", []), ("1M", []), ("83333", []), ("33.3k", []),
                           ("990k", []), ("990k", ["--tolerance", "1.1"])])
def test_words_for_a_rate_are_the_tools_list(bitrate, tolerance):
    status, out, _ = run_tool("timing", "--bitrate", bitrate, *tolerance, "--json")
    listed = [w["word"] for w in json.loads(out)["words"]]
    percent = float(tolerance[1]) if tolerance else 0.5
    words = candev.Timing.for_bitrate(bitrate, tolerance=percent)
    assert [w.word for w in words] == listed
    assert status == (0 if listed else 1)


def test_nearest_words_are_within_the_tolerance():
    words = candev.Timing.for_bitrate("33.3k", tolerance=0.5)
    assert words and not any(w.exact and w.bitrate == 33300 for w in words)
    for w in words:
        assert abs(16_000_000 / (2 * (w.brp + 1) * w.quanta) - 33300) <= 33300 * 0.005
    with pytest.raises(ValueError, match="--tolerance"):
        candev.Timing.for_bitrate(33300, tolerance=11)


def test_every_word_gives_its_rate_back():
    for w in candev.Timing.for_bitrate(250000):
        assert w.bitrate == 250000 and w.exact
        assert candev.Timing.from_fields(brp=w.brp, tseg1=w.tseg1, tseg2=w.tseg2) == w


def test_from_fields_sets_every_field():
    t = candev.Timing.from_fields(brp=63, tseg1=15, tseg2=7, sjw=3, sam=True)
    assert t.word == 0xFFFF
    assert (t.brp, t.sjw, t.tseg1, t.tseg2, t.sam) == (63, 3, 15, 7, True)
