#!/usr/bin/env python3
"""Prints what the pictures' forms cost over vistrello-server, on loopback, with no display:
the time to the first picture of a 20-slide deck as multipart/mixed against the time to its
whole ZIP; the first slide alone of a 40-slide deck against all 40; then each format's
encoding time and size at 1920x1080, and the thumbnail scalers (bench_pictures).

    bench_forms.py [--runs 3]
"""
import argparse
import http.client
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "server"))
import make_deck  # noqa: E402
from processes import environment_of  # noqa: E402
from test_server import Server, form, parts_of  # noqa: E402

BATCH = os.environ.get("VISTRELLO_BATCH", "vistrello-batch")
BENCH = os.environ.get("VISTRELLO_BENCH_PICTURES", "bench_pictures")


def streamed(server, deck, fields):
    """(seconds to the first part, seconds to the last) of one multipart/mixed answer."""
    with open(deck, "rb") as file:
        body, kind = form(fields, os.path.basename(deck), file.read())
    connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=300)
    begun = time.monotonic()
    connection.request("POST", "/v1/pictures", body,
                       {"Content-Type": kind, "Accept": "multipart/mixed"})
    response = connection.getresponse()
    parts = parts_of(response)
    next(parts)
    first = time.monotonic() - begun
    for _ in parts:
        pass
    connection.close()
    return first, time.monotonic() - begun


def whole(server, deck, fields):
    begun = time.monotonic()
    status, _, body = server.pictures(deck, fields)
    if status != 200:
        raise RuntimeError(f"status {status}: {body[:200]}")
    return time.monotonic() - begun


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    runs = parser.parse_args().runs
    with tempfile.TemporaryDirectory() as work:
        twenty, forty = os.path.join(work, "twenty.odp"), os.path.join(work, "forty.odp")
        make_deck.make_deck(twenty, 20, marks=True)
        make_deck.make_deck(forty, 40, marks=True)
        server = Server(work, "--jobs", "1", environment=environment_of(work))
        try:
            server.wait_ready()
            whole(server, twenty, {})  # the office's first deck costs its start
            fields = {"size": "1920x1080"}
            zips = [whole(server, twenty, fields) for _ in range(runs)]
            streams = [streamed(server, twenty, fields) for _ in range(runs)]
            print(f"20 slides at 1920x1080, {runs} runs (median):")
            print(f"  ZIP, whole answer        {statistics.median(zips):6.2f} s")
            print(f"  multipart, first picture {statistics.median(s[0] for s in streams):6.2f} s")
            print(f"  multipart, whole answer  {statistics.median(s[1] for s in streams):6.2f} s")
            first = [whole(server, forty, {"slides": "1", **fields}) for _ in range(runs)]
            every = [whole(server, forty, fields) for _ in range(runs)]
            print("40 slides at 1920x1080 (median):")
            print(f"  slides=1                 {statistics.median(first):6.2f} s")
            print(f"  all 40                   {statistics.median(every):6.2f} s")
        finally:
            server.terminate()
            server.kill()
        prose = os.path.join(work, "prose.odp")
        make_deck.make_deck(prose, 1, first_colour="#ffffff", prose=True)
        environment = environment_of(work)
        for size in ("1920x1080", "960x540"):
            subprocess.run([BATCH, "--quiet", "--format", "png", "--size", size, "--output",
                            os.path.join(work, size), prose], check=True, env=environment,
                           timeout=300)
        subprocess.run([BENCH, os.path.join(work, "1920x1080", "prose", "Image_001.png"),
                        os.path.join(work, "960x540", "prose", "Image_001.png"), "160", "90"],
                       check=True, timeout=300)


if __name__ == "__main__":
    main()
