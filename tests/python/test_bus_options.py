"""Property: any text a config file, the environment or a command line gives
the candev bus's own options opens the bus or is refused as python-can's
initialisation error, never with another exception."""

import can
import pytest

import can_candev

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings, strategies as st  # noqa: E402

PERIODIC_TEXT = st.one_of(
    st.text(max_size=40),
    st.builds(lambda i, d, n, u: f"{i:X}#{d}@{n}{u}", st.integers(0, 0x2000), st.sampled_from(["", "11", "1122", "R", "x"]),
              st.sampled_from(["10", "0", "-1", "1e3", "nan", "", "0.5"]), st.sampled_from(["", "ms", "us", "s", "h"])),
)


@settings(max_examples=100, deadline=None, database=None)
@given(text=PERIODIC_TEXT, flag=st.one_of(st.text(max_size=8), st.booleans(), st.integers()))
def test_any_option_text_opens_or_is_refused_as_such(text, flag):
    try:
        frames = can_candev._periodic_frames(text)
        assert all(period > 0 for _, period in frames)
    except can.CanInitializationError:
        pass
    try:
        assert can_candev._flag("receive_own_messages", flag) in (True, False)
    except can.CanInitializationError:
        assert isinstance(flag, str)
