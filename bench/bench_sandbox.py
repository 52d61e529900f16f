#!/usr/bin/env python3
"""Prints what a deck's sandbox, copy and bounds cost: a folder of decks through
vistrello-batch at --jobs 1 and 4, runs taken in turn with another build's program when
VISTRELLO_BATCH_BEFORE names one, each figure the median of the runs; and the seconds each
deck's report gives, from its handing over to its last picture.

    VISTRELLO_BATCH_BEFORE=/old/bin/vistrello-batch bench_sandbox.py [RUNS]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures"))
import make_deck  # noqa: E402

PROGRAMS = {"after": os.environ.get("VISTRELLO_BATCH", "vistrello-batch")}
if os.environ.get("VISTRELLO_BATCH_BEFORE"):
    PROGRAMS["before"] = os.environ["VISTRELLO_BATCH_BEFORE"]
DECKS = 8


def run(program, work, jobs, out):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    begun = time.monotonic()
    done = subprocess.run([program, "--json", "--jobs", str(jobs), "--output", out,
                           os.path.join(work, "decks")], env=env, capture_output=True,
                          text=True, timeout=1800)
    elapsed = time.monotonic() - begun
    reports = [json.loads(line) for line in done.stdout.splitlines()]
    if done.returncode != 0 or len(reports) != DECKS:
        raise RuntimeError(f"{program}: {done.stderr}")
    return elapsed, [report["seconds"] for report in reports]


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 3
    with tempfile.TemporaryDirectory() as work:
        os.mkdir(os.path.join(work, "decks"))
        for n in range(DECKS):
            kind = ("odp", "pptx", "ppt")[n % 3]
            make_deck.make_deck(os.path.join(work, "decks", f"deck{n}.{kind}"), 3, effects={2})
        for jobs in (1, 4):
            walls = {name: [] for name in PROGRAMS}
            decks = {name: [] for name in PROGRAMS}
            for turn in range(runs):
                for name, program in PROGRAMS.items():
                    out = os.path.join(work, f"{name}-{jobs}-{turn}")
                    elapsed, seconds = run(program, work, jobs, out)
                    walls[name].append(elapsed)
                    decks[name] += seconds
            for name in PROGRAMS:
                print(f"{DECKS} decks of 3 slides, --jobs {jobs}, {name}: whole run median "
                      f"{statistics.median(walls[name]):.2f} s (min {min(walls[name]):.2f}, max "
                      f"{max(walls[name]):.2f}); a deck median "
                      f"{statistics.median(decks[name]):.2f} s")
            if "before" in PROGRAMS:
                ratio = statistics.median(walls["after"]) / statistics.median(walls["before"])
                print(f"--jobs {jobs}: after against before, whole run {ratio:.2f}")


if __name__ == "__main__":
    main()
