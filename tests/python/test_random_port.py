"""Property: whatever a Python port answers (any status, any words, too many or
too few, bytes of any length and layout, failures and exceptions), every
device operation returns or raises one of the module's errors, and nothing
is read or written past a buffer (the sanitizer build runs this too)."""

import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings, strategies as st  # noqa: E402

import candev  # noqa: E402


def word(rng):
    """Mostly the values that matter (0, 1, small, all ones), sometimes any 32 bits."""
    return rng.choice([0, 0, 1, rng.randrange(64), rng.randrange(1 << 12), 0xFFFFFFFF, rng.getrandbits(32)])


class RandomPort(candev.Port):
    """Every answer is drawn from rng."""

    def __init__(self, rng):
        super().__init__()
        self.rng = rng

    def failure(self):
        roll = self.rng.random()
        if roll < 0.05:
            return None
        if roll < 0.08:
            return False
        if roll < 0.1:
            raise RuntimeError("the port fell over")
        return ...

    def query_status(self):
        answer = self.failure()
        return word(self.rng) if answer is ... else answer

    def write_block(self, code, words):
        answer = self.failure()
        return self.rng.choice([None, True, 1, word(self.rng)]) if answer is ... else answer

    def read_block(self, code, length):
        answer = self.failure()
        if answer is not ...:
            return answer
        # Now and then one word too many: refused with ValueError.
        count = self.rng.choice([length, length, self.rng.randrange(length + 1), length + 1])
        return [word(self.rng) for _ in range(count)]

    def transfer(self, kind, byte_count, address, param, segment):
        answer = self.failure()
        if answer is not ...:
            return answer
        size = self.rng.choice([byte_count, self.rng.randrange(min(byte_count, 4096) + 1), min(byte_count, 4096) + 1])
        size = min(size, 1 << 16)
        data = bytes(self.rng.getrandbits(8) for _ in range(min(size, 64))) * (size // 64 + 1)
        data = data[:size]
        layout = self.rng.randrange(3)
        if layout == 1:
            return memoryview(data[::-1])[::-1] if size else data  # contiguous, another object
        if layout == 2:
            doubled = bytes(b for x in data for b in (x, 0xEE))
            return memoryview(doubled)[::2]  # strided
        return data


OPERATIONS = [
    lambda d: d.is_status_mask3(),
    lambda d: d.is_status_mask7(),
    lambda d: d.set_timing(0x1C00),
    lambda d: d.start(),
    lambda d: d.stop(),
    lambda d: d.pending_frame_count(),
    lambda d: d.read_frames(),
    lambda d: d.read_frames(3),
    lambda d: d.read_segment(0x3333330),
    lambda d: d.send_frame("123#1122"),
    lambda d: d.send_frame("12345678#DEADBEEF", candev.Injection(toggle="CRC+STUFF", repeat=2)),
    lambda d: d.cancel_send(),
    lambda d: d.measure_bit_rate(20),
    lambda d: d.enable_aux_unit(),
    lambda d: d.disable_aux_unit(),
    lambda d: d.query_aux_unit(),
    lambda d: d.write_raw_block([1, 2, 3]),
    lambda d: d.set_send_flag(1),
    lambda d: d.segment_info(),
]

EXPECTED = (candev.DeviceError, ValueError, RuntimeError, TypeError, OverflowError)


@settings(max_examples=150, deadline=None, database=None, suppress_health_check=[HealthCheck.too_slow])
@given(rng=st.randoms(use_true_random=False),
       calls=st.lists(st.sampled_from(range(len(OPERATIONS))), min_size=1, max_size=12))
def test_any_answer_of_a_port_is_safe(rng, calls):
    with candev.Device(RandomPort(rng)) as d:
        for k in calls:
            try:
                OPERATIONS[k](d)
            except EXPECTED:
                pass
