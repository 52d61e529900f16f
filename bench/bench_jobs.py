#!/usr/bin/env python3
"""Prints what a callback job costs in the server's job store, on loopback: the time to its
202 (the deck and its record kept first), from the 202 to its delivery to a fast receiver,
deliveries a second, and the store's bytes a job while it waits (a receiver that is down).
With --store redis, a redis-server of its own, and the time a second server takes to deliver
the waiting jobs of one killed (kill -9).

    bench_jobs.py [--jobs 24] [--store folder|redis]
"""
import argparse
import concurrent.futures
import http.server
import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "server"))
import make_deck  # noqa: E402
from processes import environment_of  # noqa: E402
from test_server import Server  # noqa: E402


class Receiver:
    """Takes every delivery at once (204), or none (503), and notes when each came."""

    def __init__(self):
        self.taking = True
        self.came = {}
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers["Content-Length"]))
                if receiver.taking:
                    receiver.came[self.headers["X-Vistrello-Job"]] = time.monotonic()
                self.send_response(204 if receiver.taking else 503)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *_):
                pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.http.server_port}/hooks"
        threading.Thread(target=self.http.serve_forever, daemon=True).start()


def redis_server(work):
    """A redis-server on a free loopback port, and a function that asks it one command."""
    with socket.socket() as free:
        free.bind(("127.0.0.1", 0))
        port = free.getsockname()[1]
    process = subprocess.Popen(["redis-server", "--bind", "127.0.0.1", "--port", str(port),
                                "--save", "", "--appendonly", "no", "--dir", work],
                               stdout=subprocess.DEVNULL)

    def ask(*words):
        """The answer to a command whose answer is a line or one bulk string, as text."""
        with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
            connection.sendall(b"*%d\r\n" % len(words) + b"".join(
                b"$%d\r\n%s\r\n" % (len(w), w.encode()) for w in words))
            answer = connection.recv(65536)
            if answer.startswith(b"$"):
                length = int(answer.split(b"\r\n", 1)[0][1:])
                while len(answer) < len(b"$%d\r\n" % length) + length + 2:
                    answer += connection.recv(65536)
            return answer.decode()

    deadline = time.monotonic() + 30
    while True:
        try:
            ask("PING")
            return process, f"redis://127.0.0.1:{port}", ask
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def used_memory(ask):
    info = ask("INFO", "memory")
    return int(info.split("used_memory:")[1].split()[0])


def folder_bytes(folder):
    return sum(os.path.getsize(os.path.join(root, name))
               for root, _, names in os.walk(folder) for name in names)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", type=int, default=24)
    parser.add_argument("--store", choices=("folder", "redis"), default="folder")
    options = parser.parse_args()
    work = tempfile.mkdtemp(prefix="vistrello-bench-jobs-")
    deck = os.path.join(work, "talk.odp")
    make_deck.make_deck(deck, 3, marks=True)
    secret = os.path.join(work, "secret")
    with open(secret, "w") as file:
        file.write("bench-secret\n")
    os.chmod(secret, 0o600)
    store = os.path.join(work, "jobs")
    redis = None
    if options.store == "redis":
        redis, store, ask = redis_server(work)
    receiver = Receiver()
    converters = min(4, os.cpu_count() or 1)

    def start():
        started = Server(work, "--jobs", str(converters), "--queue", str(options.jobs),
                         "--callback-secret-file", secret, "--callback-allow", "127.0.0.1",
                         "--job-store", store, environment=environment_of(work))
        started.wait_ready()
        return started
    server = start()

    def send(_):
        begun = time.monotonic()
        status, _, body = server.pictures(deck, {"callback": receiver.url, "size": "640x360"})
        if status != 202:
            raise RuntimeError(f"status {status}: {body[:200]}")
        return json.loads(body)["id"], begun, time.monotonic()

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        sent = list(pool.map(send, range(options.jobs)))
    deadline = time.monotonic() + 600
    while len(receiver.came) < options.jobs and time.monotonic() < deadline:
        time.sleep(0.05)
    to_202 = [accepted - begun for _, begun, accepted in sent]
    to_delivery = [receiver.came[job] - accepted for job, _, accepted in sent]
    print(f"{options.jobs} callback jobs of a 3-slide deck at 640x360, {converters} converters, "
          f"{'embedded' if redis is None else 'Redis'} job store:")
    print(f"  to the 202          median {statistics.median(to_202) * 1000:6.1f} ms, "
          f"max {max(to_202) * 1000:6.1f} ms")
    print(f"  202 to delivery     median {statistics.median(to_delivery):6.2f} s "
          f"(conversion and the answer's making included)")
    print(f"  deliveries a second {options.jobs / (max(receiver.came.values()) - sent[0][1]):6.2f}"
          " (the conversions bound it)")

    # Waiting jobs: what each holds in the store while its receiver is down.
    receiver.taking = False
    before = used_memory(ask) if redis else 0
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        waiting = [job for job, _, _ in pool.map(send, range(8))]
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline:
        states = {json.loads(server.request("GET", f"/v1/jobs/{job}")[2])["state"]
                  for job in waiting}
        if states == {"delivering"}:
            break
        time.sleep(0.2)
    if redis:
        held = [(used_memory(ask) - before) / len(waiting)]
    else:
        held = [folder_bytes(os.path.join(store, job)) for job in waiting]
    print(f"  a waiting job holds {statistics.median(held) / 1024:6.1f} KiB in the store "
          f"(its deck {os.path.getsize(deck) / 1024:.1f} KiB, its ZIP and record): "
          f"{statistics.median(held) * 1000 / 2**20:.0f} MiB for 1,000")
    if redis:
        # Another server on the store; the first killed, the receiver back.
        other = start()
        server.process.send_signal(signal.SIGKILL)
        server.process.wait(30)
        killed = time.monotonic()
        receiver.taking = True
        deadline = killed + 120
        while not all(job in receiver.came for job in waiting) and time.monotonic() < deadline:
            time.sleep(0.05)
        print(f"  taken up by another  {max(receiver.came[job] for job in waiting) - killed:6.2f} s"
              f" from the kill -9 to the last of {len(waiting)} waiting jobs delivered "
              f"(lease 15 s, looked for every 5 s)")
        server = other
    server.terminate()
    if redis:
        redis.kill()
        redis.wait()


if __name__ == "__main__":
    main()
