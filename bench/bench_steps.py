#!/usr/bin/env python3
"""Prints what vistrello-batch --steps costs, with no display, at 1920 x 1080: the time per
step on a deck of 10 slides of 5 clicks each, whose boxes fly in for 0.5 s each (from the
pictures' file times), and the whole job against the same deck without --steps.

    bench_steps.py
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures"))
import make_steps_deck  # noqa: E402
from bench_batch import BATCH, environment, intervals  # noqa: E402


def main():
    with tempfile.TemporaryDirectory() as work:
        deck = os.path.join(work, "clicks.pptx")
        make_steps_deck.make_steps_deck(deck, clicks=5, slides=10,
                                        entrance=make_steps_deck.fly_in)
        timed = {}
        # The first run makes the office's profile; both measured runs find it made.
        subprocess.run([BATCH, "--quiet", "--output", os.path.join(work, "first"), deck],
                       env=environment(work), check=True, timeout=1800)
        for steps in ([], ["--steps"]):
            out = os.path.join(work, "steps" if steps else "built")
            begun = time.monotonic()
            subprocess.run([BATCH, "--quiet", *steps, "--output", out, deck],
                           env=environment(work), check=True, timeout=1800)
            timed[bool(steps)] = time.monotonic() - begun
            pictures = len(os.listdir(os.path.join(out, "clicks")))
            print(f"10 slides of 5 clicks{' --steps' if steps else ''}: {pictures} pictures, "
                  f"whole job {timed[bool(steps)]:.1f} s")
        gaps = intervals(os.path.join(work, "steps", "clicks"))
        print(f"1920x1080 --steps: time per step median {statistics.median(gaps):.3f} s "
              f"(min {min(gaps):.3f}, max {max(gaps):.3f})")
        print(f"--steps against without: {timed[True] / timed[False]:.2f} times the whole job")


if __name__ == "__main__":
    main()
