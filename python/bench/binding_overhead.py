"""Binding overhead of the Python module, as ratios of figures from this one run.

bus.send of a plain frame through the virtual instrument (in both timing
modes: bus time following the wall clock, and as fast as possible) against
the same SendFrame from C++, and explain from Python against Explain from C++. The
C++ yardsticks are timed inside the module (candev._bench), so both sides run
in the same process; repetitions interleave the two, and each ratio is the
median of the per-repetition ratios, with their spread. Exit status 2 when a
goal is missed.
"""

import statistics
import sys
import time

import can
import candev

REPETITIONS = 15
CALLS = 2000
GOAL = 2.0


def per_call(run, calls):
    start = time.perf_counter()
    run(calls)
    return (time.perf_counter() - start) / calls


def python_sends(bus, msg):
    def run(calls):
        send = bus.send
        for _ in range(calls):
            send(msg)
    return run


def python_explains(frame, injection):
    def run(calls):
        explain = candev.explain
        for _ in range(calls):
            explain(frame, injection)
    return run


def measure(name, python_run, cxx_run):
    python_run(CALLS // 10)  # warm up both
    cxx_run(CALLS // 10)
    ratios, py_times, cxx_times = [], [], []
    for _ in range(REPETITIONS):
        cxx = cxx_run(CALLS)
        py = per_call(python_run, CALLS)
        ratios.append(py / cxx)
        py_times.append(py)
        cxx_times.append(cxx)
    median = statistics.median(ratios)
    print(f"{name:<58} {statistics.median(py_times) * 1e6:8.2f} us  {statistics.median(cxx_times) * 1e6:8.2f} us"
          f"  {median:5.2f} ({min(ratios):.2f}-{max(ratios):.2f})  <= {GOAL:g}")
    return median <= GOAL


def main():
    frame = candev.Frame(0x123, b"\x11\x22")
    msg = can.Message(arbitration_id=0x123, data=[0x11, 0x22], is_extended_id=False)
    injection = candev.Injection(toggle="CRC+STUFF", id_mask=0x1, dlc_mask=0x4, crc_mask=0x4000, window=(80, 20))
    print(f"{'goal (median of ' + str(REPETITIONS) + ' interleaved runs)':<58} {'Python':>11}  {'C++':>11}  ratio (spread)")
    met = True
    for timing in ("wall-clock", "as-fast-as-possible"):
        with can.Bus(interface="candev", channel="virtual", bitrate=500000, instrument=True, timing=timing) as bus:
            met &= measure(f"bus.send 123#1122 ({timing}) / SendFrame from C++", python_sends(bus, msg),
                           lambda calls: candev._bench.send_frame(frame, calls))
    met &= measure("explain (README injection) / Explain from C++", python_explains(frame, injection),
                   lambda calls: candev._bench.explain(frame, injection, calls))
    return 0 if met else 2


if __name__ == "__main__":
    sys.exit(main())
