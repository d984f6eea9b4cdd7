"""Shared fixtures of the Python suite: a started virtual instrument and the
command-line tool, whose output and messages the module must match."""

import os
import signal
import subprocess
import tempfile

import pytest

try:
    from hypothesis.configuration import set_hypothesis_home_dir
except ImportError:
    pass
else:
    # Hypothesis keeps its caches out of the source tree the tests run in.
    set_hypothesis_home_dir(os.path.join(tempfile.gettempdir(), f"candev-hypothesis-{os.getuid()}"))

import candev

SAMPLE_RATE = 100_000_000


@pytest.fixture
def instrument():
    return candev.VirtualInstrument()


@pytest.fixture
def device(instrument):
    """A device over the virtual instrument at 500 kbit/s, started, receiving its own frames."""
    with candev.Device(instrument) as d:
        d.set_timing(0x1C00, SAMPLE_RATE)
        d.start()
        d.set_send_flag(1)
        yield d


def run_tool(*args):
    """The tool's exit status, stdout and stderr."""
    tool = os.environ.get("CANDEV_TOOL")
    if not tool:
        pytest.skip("CANDEV_TOOL names the built candev tool")
    # The tool carries its own sanitizer runtime when it has one: nothing preloaded for it.
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    done = subprocess.run([tool, *args], capture_output=True, text=True, check=False, env=env)
    return done.returncode, done.stdout, done.stderr


def tool_message(*args):
    """The one-line message the tool gives for bad input (exit status 2)."""
    status, _, err = run_tool(*args)
    assert status == 2, err
    prefix = "candev: "
    assert err.startswith(prefix) and err.endswith("\n"), err
    return err[len(prefix) : -1]


@pytest.fixture
def ctrl_c():
    """Ctrl-C raises KeyboardInterrupt during the test, even where the suite was
    started with SIGINT ignored (in the background of a shell without job control)."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def default_sigint():
    """For a child about to exec: SIGINT as the interpreter expects to find it."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)
