#!/usr/bin/env python3
"""Prints what vistrello-batch costs, with no display, side by side in one run:
the interval between pictures on a 10-slide deck at 1920 x 1080 and 3840 x 2160 (from the
pictures' file times), a folder of decks at --jobs 2 against --jobs 1, and the peak memory
of the program's processes and of the offices, over 300 slides.

    bench_batch.py
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures"))
import make_deck  # noqa: E402

BATCH = os.environ.get("VISTRELLO_BATCH", "vistrello-batch")


def environment(work):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    return env


class PeakMemory:
    """Samples the resident size of every process whose command line holds `mark`."""

    def __init__(self, mark):
        self.mark, self.ours, self.offices, self.running = mark, 0, 0, True
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        while self.running:
            ours = offices = 0
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as file:
                        line = file.read().replace(b"\0", b" ").decode(errors="replace")
                    with open(f"/proc/{pid}/status") as file:
                        rss = next((int(l.split()[1]) for l in file if l.startswith("VmRSS:")), 0)
                except OSError:
                    continue
                if line.split(" ", 1)[0].endswith("vistrello-batch"):
                    ours = max(ours, rss)
                elif "soffice.bin" in line and self.mark in line:
                    offices += rss
            self.ours, self.offices = max(self.ours, ours), max(self.offices, offices)
            time.sleep(0.05)

    def stop(self):
        self.running = False
        self.thread.join()


def run(work, *arguments):
    memory = PeakMemory(work)
    begun = time.monotonic()
    subprocess.run([BATCH, "--quiet", *arguments], env=environment(work), check=True,
                   timeout=1800)
    elapsed = time.monotonic() - begun
    memory.stop()
    return elapsed, memory


def intervals(folder):
    times = sorted(os.stat(os.path.join(folder, n)).st_mtime_ns for n in os.listdir(folder))
    return [(b - a) / 1e9 for a, b in zip(times, times[1:])]


def main():
    with tempfile.TemporaryDirectory() as work:
        deck = os.path.join(work, "ten.pptx")
        make_deck.make_deck(deck, 10, effects={2, 4})
        for size in ("1920x1080", "3840x2160"):
            out = os.path.join(work, size)
            elapsed, memory = run(work, "--size", size, "--output", out, deck)
            gaps = intervals(os.path.join(out, "ten"))
            print(f"{size}, 10 slides: interval between pictures median "
                  f"{statistics.median(gaps):.3f} s (min {min(gaps):.3f}, max {max(gaps):.3f}); "
                  f"whole job {elapsed:.1f} s; peak memory: program {memory.ours / 1024:.1f} MiB "
                  f"a process, office {memory.offices / 1024:.0f} MiB")

        decks = os.path.join(work, "decks")
        os.mkdir(decks)
        for n in range(13):
            make_deck.make_deck(os.path.join(decks, f"deck{n:02d}.pptx"), 4 + n % 5,
                                effects={2}, marks=True)
        slides = sum(4 + n % 5 for n in range(13))
        timed = {}
        for jobs in (1, 2):
            out = os.path.join(work, f"jobs{jobs}")
            timed[jobs], _ = run(work, "--jobs", str(jobs), "--output", out, decks)
            print(f"13 decks ({slides} slides), --jobs {jobs}: {timed[jobs]:.1f} s, "
                  f"{13 / timed[jobs] * 60:.1f} decks a minute")
        print(f"--jobs 2 against --jobs 1: {timed[1] / timed[2]:.2f} times the decks a minute")

        big = os.path.join(work, "big.odp")
        make_deck.make_deck(big, 300)
        elapsed, memory = run(work, "--output", os.path.join(work, "big"), big)
        gaps = intervals(os.path.join(work, "big", "big"))
        print(f"1920x1080, 300 slides: {elapsed:.1f} s, interval median "
              f"{statistics.median(gaps):.3f} s; peak memory: program {memory.ours / 1024:.1f} "
              f"MiB a process, office {memory.offices / 1024:.0f} MiB")
        shutil.rmtree(os.path.join(work, "cache"), ignore_errors=True)


if __name__ == "__main__":
    main()
