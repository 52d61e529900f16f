#!/usr/bin/env python3
"""Prints where a deck's second goes in vistrello-batch, and how it stands against the
office's PDF route, on the same 13 decks (4 to 8 slides, effects, marks) at 1920 x 1080:

- per deck and summed, at --jobs 1 and at --jobs = the processors it may use: the deck's
  copy and link cut, the load to the show's first slide, the waits for the show's paint
  words, the screen's copies, the pictures' framing, encoding and writing, the close (each
  as its converter tells it in the report's "times"), and the rest of the deck's time
  (handing out, the converter's start, the report; below zero where the encoding, which runs
  beside the show, overlapped the waits);
- the wall time of the whole set each way, decks a minute, and the ratio of the two;
- the office's PDF export of every deck, then pdftoppm: serially (one office), and spread
  over one office per processor with pdftoppm on every one.

Nothing is asserted. pdftoppm comes from Debian's poppler-utils.

    bench_speed.py [--jobs N]
"""
import argparse
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures"))
import make_deck  # noqa: E402

BATCH = os.environ.get("VISTRELLO_BATCH", "vistrello-batch")
PHASES = ("copy", "load", "wait", "grab", "encode", "close")


def environment(work):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    return env


def make_decks(folder):
    os.makedirs(folder)
    for n in range(13):
        make_deck.make_deck(os.path.join(folder, f"deck{n:02d}.pptx"), 4 + n % 5,
                            effects={2}, marks=True)


def batch(work, decks, jobs):
    """(wall seconds, reports by deck) of one run."""
    out = os.path.join(work, f"out{jobs}")
    begun = time.monotonic()
    done = subprocess.run([BATCH, "--quiet", "--json", "--jobs", str(jobs), "--output", out,
                           decks], capture_output=True, text=True, timeout=1800,
                          env=environment(work), check=True)
    wall = time.monotonic() - begun
    reports = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    reports = [r for r in reports if "times" in r or "slides" in r]
    shutil.rmtree(out, ignore_errors=True)
    return wall, {os.path.basename(r["deck"]): r for r in reports}


def table(reports):
    print(f"    {'deck':12} {'pics':>4} {'total':>6} " +
          " ".join(f"{p:>6}" for p in PHASES) + f" {'rest':>6}")
    sums = dict.fromkeys(PHASES + ("total", "rest"), 0.0)
    pictures = 0
    for name in sorted(reports):
        report = reports[name]
        times = report.get("times", {})
        rest = report["seconds"] - sum(times.get(p, 0) for p in PHASES)
        pictures += len(report["pictures"])
        for p in PHASES:
            sums[p] += times.get(p, 0)
        sums["total"] += report["seconds"]
        sums["rest"] += rest
        print(f"    {name:12} {len(report['pictures']):4d} {report['seconds']:6.2f} " +
              " ".join(f"{times.get(p, 0):6.2f}" for p in PHASES) + f" {rest:6.2f}")
    print(f"    {'sum':12} {pictures:4d} {sums['total']:6.2f} " +
          " ".join(f"{sums[p]:6.2f}" for p in PHASES) + f" {sums['rest']:6.2f}")
    return pictures


def pdf_route(work, decks, offices):
    """Seconds for the office to export every deck to PDF and pdftoppm to make its pages'
    pictures at 1920 x 1080, spread over `offices` offices and as many pdftoppm at once."""
    names = sorted(os.listdir(decks))
    shares = [names[n::offices] for n in range(offices)]
    env = environment(work)

    def export(n):
        folder = os.path.join(work, f"pdf{offices}-{n}")
        os.makedirs(folder, exist_ok=True)
        if shares[n]:
            subprocess.run(["soffice", f"-env:UserInstallation=file://{work}/profile{n}",
                            "--headless", "--convert-to", "pdf", "--outdir", folder,
                            *[os.path.join(decks, name) for name in shares[n]]],
                           check=True, capture_output=True, timeout=600, env=env)
        return [os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".pdf")]

    def pictures(pdf):
        subprocess.run(["pdftoppm", "-jpeg", "-scale-to-x", "1920", "-scale-to-y", "1080", pdf,
                        pdf[:-4]], check=True, timeout=600)

    begun = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(offices) as pool:
        pdfs = [pdf for share in pool.map(export, range(offices)) for pdf in share]
    with concurrent.futures.ThreadPoolExecutor(offices) as pool:
        list(pool.map(pictures, pdfs))
    return time.monotonic() - begun


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="vistrello-bench-speed-") as work:
        decks = os.path.join(work, "decks")
        make_decks(decks)
        # The offices' profiles made once, as a long-lived office has it.
        for n in range(options.jobs):
            subprocess.run(["soffice", f"-env:UserInstallation=file://{work}/profile{n}",
                            "--headless", "--terminate_after_init"], capture_output=True,
                           timeout=300, env=environment(work))
        walls = {}
        for jobs in (1, options.jobs):
            walls[jobs], reports = batch(work, decks, jobs)
            print(f"vistrello-batch --jobs {jobs}, 13 decks: {walls[jobs]:.1f} s "
                  f"({13 / walls[jobs] * 60:.1f} decks a minute); each deck's seconds:")
            pictures = table(reports)
        serial = pdf_route(work, decks, 1)
        spread = pdf_route(work, decks, options.jobs)
        print(f"\n{pictures} pictures; the office's PDF export then pdftoppm: serial "
              f"{serial:.1f} s, on {options.jobs} offices {spread:.1f} s")
        print(f"--jobs 1 against the serial route:       {walls[1] / serial:.2f}")
        print(f"--jobs {options.jobs} against the route on {options.jobs} offices: "
              f"{walls[options.jobs] / spread:.2f}")
        print(f"--jobs {options.jobs} against --jobs 1: {walls[1] / walls[options.jobs]:.2f} "
              f"times as fast ({walls[1] / walls[options.jobs] / options.jobs:.2f} of "
              f"{options.jobs})")


if __name__ == "__main__":
    main()
