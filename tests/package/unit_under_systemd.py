#!/usr/bin/env python3
"""The installed server's unit run by systemd, in the clean system booted as a container of
its own (privileged: systemd sets up the unit's namespaces there): active, ready, one deck
answered by the unit's dynamic user, stopped with status 0.

    unit_under_systemd.py SYSTEM_ROOT
"""
import io
import json
import os
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
sys.path.insert(0, os.path.join(HERE, "..", "server"))
import make_deck  # noqa: E402
from test_server import form  # noqa: E402


def main():
    system = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        # Podman as it runs on these machines: runc, cgroupfs, no default ulimits.
        conf = os.path.join(work, "containers.conf")
        with open(conf, "w") as file:
            file.write('[containers]\ndefault_ulimits = []\n'
                       '[engine]\ncgroup_manager = "cgroupfs"\nruntime = "runc"\n')
        environment = dict(os.environ, CONTAINERS_CONF=conf)

        def podman(*arguments, check=True, timeout=120):
            done = subprocess.run(["podman", *arguments], env=environment, capture_output=True,
                                  text=True, timeout=timeout)
            if check and done.returncode != 0:
                raise SystemExit(f"podman {arguments[0]}: {done.stderr}")
            return done

        deck = os.path.join(work, "talk.odp")
        make_deck.make_deck(deck, 3)
        with open(deck, "rb") as file:
            body, kind = form({"size": "640x480"}, "talk.odp", file.read())
        with open(os.path.join(system, "root", "request"), "wb") as file:
            file.write(f"POST /v1/pictures HTTP/1.0\r\nContent-Type: {kind}\r\n"
                       f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
        name = f"vistrello-unit-{uuid.uuid4().hex[:8]}"
        try:
            podman("run", "-d", "--name", name, "--privileged", "--systemd=always", "--rootfs",
                   system, "/lib/systemd/systemd")
            def inside(script, timeout=120):
                return podman("exec", name, "bash", "-c", script, check=False,
                              timeout=timeout).stdout

            deadline = time.monotonic() + 120
            ask = ('exec 3<>/dev/tcp/127.0.0.1/8080 && printf "GET /ready HTTP/1.0\\r\\n\\r\\n" '
                   '>&3 && cat <&3')
            while "200 OK" not in inside(ask, 10):
                if time.monotonic() > deadline:
                    raise SystemExit("the unit's server was not ready within 120 s:\n" +
                                     inside("journalctl -u vistrello-server --no-pager | tail"))
                time.sleep(1)
            print("  active:", inside("systemctl is-active vistrello-server").strip())
            inside("exec 3<>/dev/tcp/127.0.0.1/8080; cat /root/request >&3; "
                   "cat <&3 >/root/answer", 300)
            with open(os.path.join(system, "root", "answer"), "rb") as file:
                answer = file.read()
            head, _, zipped = answer.partition(b"\r\n\r\n")
            if not head.startswith(b"HTTP/1.1 200"):
                raise SystemExit(f"the unit answered {answer[:300]!r}")
            report = json.loads(zipfile.ZipFile(io.BytesIO(zipped)).read("pictures.json"))
            if len(report["pictures"]) != 3:
                raise SystemExit(f"not 3 pictures: {report}")
            print("  3 pictures:", ", ".join(report["pictures"]))
            uid = inside("stat -c %u /proc/$(systemctl show -p MainPID --value "
                         "vistrello-server)").strip()
            if uid in ("", "0"):
                raise SystemExit(f"the server runs as uid {uid!r}")
            print("  its user: uid", uid)
            inside("systemctl stop vistrello-server")
            status = inside("systemctl show -p ExecMainStatus --value vistrello-server").strip()
            if status != "0":
                raise SystemExit(f"stopped with status {status}")
            print("  stopped with status 0")
        finally:
            podman("rm", "-f", "-t", "10", name, check=False)
            for leftover in ("request", "answer"):
                try:
                    os.remove(os.path.join(system, "root", leftover))
                except OSError:
                    pass


if __name__ == "__main__":
    main()
