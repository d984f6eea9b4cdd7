"""Peak memory of candev.decode over a 1 GiB capture file, bit 3 of each byte
the level (the case that once took the file and its levels whole): the goal
is under 64 MiB beyond what the interpreter held before. The file is sparse
(zeros: bus dominant throughout), so it takes no disk space. Exit status 2
when the goal is missed."""

import os
import resource
import sys
import tempfile
import time

import candev

SIZE = 1 << 30
GOAL_MIB = 64


def main():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "zeros.bin")
        with open(path, "wb") as f:
            f.truncate(SIZE)
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        start = time.perf_counter()
        frames = candev.decode(path, bitrate=500000, sample_rate=100_000_000, channel=3)
        count = sum(1 for _ in frames)
        seconds = time.perf_counter() - start
        grown = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
    print(f"decode of a 1 GiB capture, channel=3: {count} frames in {seconds:.1f} s, "
          f"peak {grown:.1f} MiB more  <= {GOAL_MIB} MiB")
    return 0 if grown <= GOAL_MIB and frames.samples_fed == SIZE else 2


if __name__ == "__main__":
    sys.exit(main())
