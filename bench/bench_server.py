#!/usr/bin/env python3
"""Prints what vistrello-server costs, on loopback, with no display:
the time a request adds to a deck's conversion, against vistrello-batch on the same deck;
decks a minute with 1, 2 and N converters, against the office's own PDF export spread over
one office per converter (a file per deck, no pictures: the route of the usual services);
the latency (p50, p95) at N converters; and the memory of the server with its offices at
the 20th and the 200th request.

    bench_server.py [--converters N] [--decks 24]
"""
import argparse
import concurrent.futures
import io
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "server"))
import make_deck  # noqa: E402
from processes import environment_of, memory_of_tree  # noqa: E402
from test_server import Server  # noqa: E402

BATCH = os.environ.get("VISTRELLO_BATCH", "vistrello-batch")
SIZE = "1280x720"


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def serve(work, converters, *arguments):
    server = Server(work, "--jobs", str(converters), "--queue", str(4 * converters),
                    *arguments, environment=environment_of(work))
    server.wait_ready()
    return server


def load(server, deck, requests, clients):
    """(seconds, latencies) of `requests` requests from `clients` clients at once."""
    def one(_):
        begun = time.monotonic()
        status, _, _ = server.pictures(deck, {"size": SIZE})
        if status != 200:
            raise RuntimeError(f"status {status}")
        return time.monotonic() - begun

    begun = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(clients) as pool:
        latencies = list(pool.map(one, range(requests)))
    return time.monotonic() - begun, latencies


def pdf_export(work, deck, decks, offices):
    """Seconds for the office to export `decks` copies to PDF, `offices` at once."""
    def one(n):
        folder = os.path.join(work, f"pdf{n}")
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["soffice", f"-env:UserInstallation=file://{work}/profile{n % offices}",
                        "--headless", "--convert-to", "pdf", "--outdir", folder, deck],
                       check=True, capture_output=True, timeout=300,
                       env=environment_of(work))

    # Each profile made once, as a long-lived office would have it.
    with concurrent.futures.ThreadPoolExecutor(offices) as pool:
        list(pool.map(one, range(offices)))
    begun = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(offices) as pool:
        for start in range(0, decks, offices):
            list(pool.map(one, range(start, min(decks, start + offices))))
    return time.monotonic() - begun


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--converters", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--decks", type=int, default=24)
    options = parser.parse_args()
    work = tempfile.mkdtemp(prefix="vistrello-bench-server-")
    try:
        deck = os.path.join(work, "talk.pptx")
        make_deck.make_deck(deck, 5, marks=True)

        # The same deck ten times through one converter each way.
        copies = os.path.join(work, "copies")
        os.mkdir(copies)
        for n in range(10):
            shutil.copy(deck, os.path.join(copies, f"talk{n}.pptx"))
        done = subprocess.run([BATCH, "--jobs", "1", "--size", SIZE, "--json", "--output",
                               os.path.join(work, "out"), copies], capture_output=True,
                              text=True, timeout=600, env=environment_of(work))
        batch_seconds = [json.loads(line)["seconds"] for line in done.stdout.splitlines()][1:]
        server = serve(os.path.join(work, "one"), 1)
        server.pictures(deck, {"size": SIZE})
        latencies, conversions = [], []
        for _ in range(9):
            begun = time.monotonic()
            status, _, body = server.pictures(deck, {"size": SIZE})
            latencies.append(time.monotonic() - begun)
            conversions.append(json.loads(zipfile.ZipFile(io.BytesIO(body))
                                          .read("pictures.json"))["seconds"])
        server.terminate()
        print(f"one deck of 5 slides at {SIZE}, warm converter, median of 9:")
        print(f"  vistrello-batch per deck    {statistics.median(batch_seconds) * 1000:7.0f} ms")
        print(f"  vistrello-server request    {statistics.median(latencies) * 1000:7.0f} ms")
        print(f"  of which the conversion     {statistics.median(conversions) * 1000:7.0f} ms")
        print(f"  overhead per request        "
              f"{(statistics.median(latencies) - statistics.median(conversions)) * 1000:7.0f} ms"
              f" (against batch: "
              f"{(statistics.median(latencies) - statistics.median(batch_seconds)) * 1000:.0f} ms)")

        print(f"\n{options.decks} decks of 5 slides, decks a minute:")
        for converters in sorted({1, 2, options.converters}):
            server = serve(os.path.join(work, f"load{converters}"), converters)
            seconds, latencies = load(server, deck, options.decks, 2 * converters)
            server.terminate()
            pdf = pdf_export(os.path.join(work, f"pdf{converters}"), deck, options.decks,
                             converters)
            print(f"  {converters} converter(s): {options.decks / seconds * 60:6.1f} decks/min "
                  f"(p50 {percentile(latencies, 0.5):.2f} s, p95 {percentile(latencies, 0.95):.2f} s)"
                  f"; the office's PDF export, {converters} at once: "
                  f"{options.decks / pdf * 60:6.1f} decks/min")

        server = serve(os.path.join(work, "memory"), options.converters)
        memory = {}
        done_count = 0

        def one(_):
            nonlocal done_count
            status, _, _ = server.pictures(deck, {"size": SIZE})
            done_count += 1
            if done_count in (20, 200):
                memory[done_count] = memory_of_tree(server.process.pid) / 2**20
            return status

        with concurrent.futures.ThreadPoolExecutor(options.converters) as pool:
            statuses = list(pool.map(one, range(200)))
        server.terminate()
        print(f"\nmemory of the server and its offices ({options.converters} converters, "
              f"restarted every 200 decks): {memory.get(20, 0):.0f} MiB at the 20th request, "
              f"{memory.get(200, 0):.0f} MiB at the 200th "
              f"({(memory.get(200, 0) / max(memory.get(20, 1), 1) - 1) * 100:+.1f} %); "
              f"statuses: {sorted(set(statuses))}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
