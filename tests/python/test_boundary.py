"""What a script hands the device across the binding can never reach past a
buffer: ports that change their answers, strided buffers, counts beyond any
instrument, close() and other threads in the middle of an operation, and
Ctrl-C while the library waits."""

import _thread
import threading
import time

import pytest

import candev
from test_python_port import ScriptedPort

LAYOUT = [0, 16, 0x3333330, 0x3333330 + 16 * 1000, 0, 0]


class ShiftingLayoutPort(ScriptedPort):
    """The segment length grows from 16 bytes to 1 MiB after the first layout read."""

    def __init__(self):
        super().__init__()
        self.layout_reads = 0

    def read_block(self, code, length):
        if code == 2:
            self.layout_reads += 1
            return [0, 16 if self.layout_reads == 1 else 1 << 20, 0x3333330, 0x3333330 + (1 << 30), 0, 0]
        return super().read_block(code, length)

    def transfer(self, kind, byte_count, address, param, segment):
        self.calls.append(("transfer", kind, byte_count, address, param, segment))
        return bytes(byte_count)


def test_a_segment_is_bounded_by_the_buffer_of_the_first_layout_read():
    port = ShiftingLayoutPort()
    with candev.Device(port) as d:
        assert d.read_segment(0x3333330) == bytes(16)
    assert port.calls[-1][:3] == ("transfer", 1, 16)


class AnsweringPort(ScriptedPort):
    """Answers every transfer with the object `answer` makes of the byte count."""

    def __init__(self, answer):
        super().__init__()
        self.answer = answer
        self.blocks[2] = LAYOUT

    def transfer(self, kind, byte_count, address, param, segment):
        return self.answer(byte_count)


STRIDED = [
    # (what the port returns for a request of n bytes, the bytes it stands for)
    (lambda n: memoryview(bytes(range(n)))[::-1], lambda n: bytes(range(n))[::-1]),
    (lambda n: memoryview(bytes(range(2 * n)))[::2], lambda n: bytes(range(0, 2 * n, 2))),
    (lambda n: memoryview(bytes(range(n))).cast("I")[::-1],
     lambda n: b"".join(bytes(range(i, i + 4)) for i in reversed(range(0, n, 4)))),
]


@pytest.mark.parametrize("answer,expected", STRIDED, ids=["reversed", "every-second", "reversed-words"])
def test_a_strided_transfer_is_read_in_its_own_order(answer, expected):
    with candev.Device(AnsweringPort(answer)) as d:
        assert d.read_segment(0x3333330) == expected(16)


class HugeQueuePort(ScriptedPort):
    """Reports 0xFFFFFFF0 bytes of records waiting."""

    def read_block(self, code, length):
        if code == 1:
            return [0, 0xFFFFFFF0, 0]
        return super().read_block(code, length)


def test_a_pending_count_is_capped_before_anything_is_allocated():
    port = HugeQueuePort()
    with candev.Device(port) as d:
        assert len(d.read_frames()) == 4096  # the port delivered nothing: 4096 empty records
    (transfer,) = [c for c in port.calls if c[0] == "transfer"]
    assert transfer[2] == 4096 * 48


def test_a_count_beyond_the_instrument_queue_is_refused(device):
    with pytest.raises(ValueError, match=r"count 4097 is too large \(at most 4096"):
        device.read_frames(4097)


class ClosingPort(ScriptedPort):
    """Closes its own device inside a port call, on its own thread or on another one."""

    def __init__(self, other_thread):
        super().__init__()
        self.other_thread = other_thread
        self.device = None
        self.errors = []

    def read_block(self, code, length):
        if code == 18 and self.device is not None:
            device, self.device = self.device, None
            if self.other_thread:
                def close():
                    try:
                        device.close()
                    except RuntimeError as error:
                        self.errors.append(error)
                worker = threading.Thread(target=close)
                worker.start()
                worker.join()
                if self.errors:
                    raise self.errors[0]
            else:
                device.close()
        return super().read_block(code, length)


@pytest.mark.parametrize("other_thread", [False, True], ids=["same-thread", "other-thread"])
def test_close_inside_an_operation_raises(other_thread):
    port = ClosingPort(other_thread)
    with candev.Device(port) as d:
        d.set_timing(0x1C00)
        port.device = d
        with pytest.raises(RuntimeError, match="cannot be closed while an operation runs"):
            d.send_frame("123#11")
        d.send_frame("123#11")  # the device is still whole
    with pytest.raises(ValueError, match="released"):
        d.send_frame("123#11")


class ReenteringPort(ScriptedPort):
    def __init__(self):
        super().__init__()
        self.device = None

    def query_status(self):
        if self.device is not None:
            device, self.device = self.device, None
            device.start()
        return super().query_status()


def test_an_operation_from_inside_its_own_port_call_raises():
    port = ReenteringPort()
    with candev.Device(port) as d:
        port.device = d
        with pytest.raises(RuntimeError, match="from inside one of the device's own port calls"):
            d.is_status_mask7()


class SlowPort(ScriptedPort):
    """Keeps which thread made each call; gives other threads the chance to cut in."""

    def __init__(self):
        super().__init__()
        self.order = []

    def write_block(self, code, words):
        self.order.append((threading.get_ident(), "write", code))
        time.sleep(0.001)
        return super().write_block(code, words)

    def read_block(self, code, length):
        self.order.append((threading.get_ident(), "read", code))
        time.sleep(0.001)
        return super().read_block(code, length)


def test_two_threads_on_one_device_take_turns():
    port = SlowPort()
    with candev.Device(port) as d:
        d.set_timing(0x1C00)
        port.order.clear()
        workers = [threading.Thread(target=lambda: [d.send_frame("123#11") for _ in range(10)]) for _ in range(2)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
    # Each SendFrame writes command 18 and polls it: nothing of the other thread in between.
    sends = [(port.order[i], port.order[i + 1]) for i, c in enumerate(port.order) if c[1:] == ("write", 18)]
    assert len(sends) == 20
    assert all(write[0] == poll[0] and poll[1:] == ("read", 18) for write, poll in sends)


def test_ctrl_c_ends_measure_bit_rate(instrument, ctrl_c):
    # Not started: no valid bit-time reading ever comes, so only the timeout (20 s) or Ctrl-C ends it.
    with candev.Device(instrument) as d:
        d.set_timing(0x1C00)
        timer = threading.Timer(0.1, _thread.interrupt_main)
        start = time.monotonic()
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            d.measure_bit_rate(20000)
        timer.join()
        assert time.monotonic() - start < 5
        d.start()  # the device carries on
        assert d.measure_bit_rate(1000) > 0


def test_threads_run_while_the_library_waits(instrument):
    with candev.Device(instrument) as d:
        d.set_timing(0x1C00)
        ticks = []
        stop = threading.Event()

        def tick():
            while not stop.is_set():
                ticks.append(time.monotonic())
                time.sleep(0.005)

        worker = threading.Thread(target=tick)
        worker.start()
        with pytest.raises(candev.DeviceError):
            d.measure_bit_rate(200)
        stop.set()
        worker.join()
    assert len(ticks) > 5
