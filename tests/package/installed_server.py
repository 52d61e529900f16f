#!/usr/bin/env python3
"""The installed vistrello-server, started by the command given (the clean system's own
program, in that system): ready, one deck answered with its pictures, SIGTERM, exit 0.

    installed_server.py COMMAND...
"""
import io
import json
import os
import signal
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
sys.path.insert(0, os.path.join(HERE, "..", "server"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
os.environ["VISTRELLO_SERVER"] = sys.argv[-1]
import make_deck  # noqa: E402
from processes import descendants, named  # noqa: E402
from test_server import Server  # noqa: E402


def main():
    with tempfile.TemporaryDirectory() as work:
        deck = os.path.join(work, "talk.odp")
        make_deck.make_deck(deck, 3)
        server = Server(work, "--jobs", "1", wrapper=sys.argv[1:-1])
        try:
            server.wait_ready()
            status, _, body = server.pictures(deck, {"size": "640x480"})
            if status != 200:
                raise SystemExit(f"status {status}: {body[:300]!r}")
            archive = zipfile.ZipFile(io.BytesIO(body))
            report = json.loads(archive.read("pictures.json"))
            if report["slides"] != 3 or len(report["pictures"]) != 3:
                raise SystemExit(f"not 3 pictures: {report}")
            print("  3 pictures:", ", ".join(report["pictures"]))
            # The server itself, not the sandbox program that started it.
            os.kill(next(named(descendants(server.process.pid), "vistrello-serve")),
                    signal.SIGTERM)
            code = server.process.wait(120)
            if code != 0:
                raise SystemExit(f"exit status {code} after SIGTERM")
        finally:
            server.kill()


if __name__ == "__main__":
    main()
