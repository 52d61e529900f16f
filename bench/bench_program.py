#!/usr/bin/env python3
"""Runs the real program on a deck as a user would and prints what the job cost:
the interval between pictures (from their files' times) and the program's peak memory.

    bench_program.py SLIDES
"""
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "desktop"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures"))
import make_deck  # noqa: E402
import xdesktop as x  # noqa: E402


def peak_kilobytes(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def main():
    slides = int(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        deck = os.path.join(work, "bench.pps")
        make_deck.make_deck(deck, slides, effects=set(range(2, slides + 1, 2)))
        case = x.ProgramTestCase()
        case.setUp()
        try:
            start = time.monotonic()
            case.choose(deck)
            folder = os.path.join(work, "bench")
            last = os.path.join(folder, f"Image_{slides:03d}.jpg")
            while not os.path.exists(last) and time.monotonic() - start < 60 + 2 * slides:
                time.sleep(0.2)
            x.wait_for_window(x.TITLE, timeout=60)
            times = sorted(os.stat(os.path.join(folder, name)).st_mtime_ns
                           for name in os.listdir(folder))
            intervals = [(b - a) / 1e9 for a, b in zip(times, times[1:])]
            width, height = x.screen_size()
            print(f"{width} x {height}, {slides} slides: {len(times)} pictures; interval between "
                  f"pictures median {statistics.median(intervals):.3f} s, "
                  f"max {max(intervals):.3f} s; program's peak memory "
                  f"{peak_kilobytes(case.process.pid) / 1024:.1f} MiB")
            case.close_window()
        finally:
            case.tearDown()


if __name__ == "__main__":
    main()
