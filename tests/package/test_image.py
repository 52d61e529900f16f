#!/usr/bin/env python3
"""The container image as a cluster runs it (as root, with podman): started from outside,
ready, one deck posted and its pictures checked, its process not root, stopped with exit 0;
then the Kubernetes Deployment played by podman with one replica, on loopback.

    test_image.py
"""
import http.client
import io
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import uuid
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "server"))
import make_deck  # noqa: E402
from pictures import close_to, hex_rgb, pixel  # noqa: E402
from test_server import form  # noqa: E402

IMAGE = "localhost/vistrello-server:latest"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Image(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vistrello-image-test-")
        # Podman as it runs on these machines: runc, cgroupfs, no default ulimits.
        conf = os.path.join(cls.work, "containers.conf")
        with open(conf, "w") as file:
            file.write('[containers]\ndefault_ulimits = []\n'
                       '[engine]\ncgroup_manager = "cgroupfs"\nruntime = "runc"\n')
        cls.environment = dict(os.environ, CONTAINERS_CONF=conf)
        cls.deck = os.path.join(cls.work, "talk.pptx")
        make_deck.make_deck(cls.deck, 3, marks=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def podman(self, *arguments, timeout=300, check=True):
        done = subprocess.run(["podman", *arguments], env=self.environment, capture_output=True,
                              text=True, timeout=timeout)
        if check:
            self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def wait_ready(self, port, limit=120):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
                    client.sendall(b"GET /ready HTTP/1.0\r\n\r\n")
                    if client.recv(64).startswith(b"HTTP/1.1 200"):
                        return
            except OSError:
                pass
            time.sleep(1)
        self.fail(f"/ready was not 200 within {limit} s")

    def assert_deck_answered(self, port):
        with open(self.deck, "rb") as file:
            body, kind = form({"size": "1280x720"}, "talk.pptx", file.read())
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
        try:
            connection.request("POST", "/v1/pictures", body, {"Content-Type": kind})
            response = connection.getresponse()
            answer = response.read()
        finally:
            connection.close()
        self.assertEqual(response.status, 200, answer[:300])
        archive = zipfile.ZipFile(io.BytesIO(answer))
        report = json.loads(archive.read("pictures.json"))
        self.assertEqual((report["slides"], report["error"]), (3, None))
        folder = tempfile.mkdtemp(dir=self.work)
        archive.extractall(folder)
        for n in range(1, 4):
            picture = os.path.join(folder, f"Image_{n:03d}.jpg")
            self.assertTrue(close_to(pixel(picture, 1280 // 4, 720 // 2),
                                     hex_rgb(make_deck.colour(n))), picture)

    def test_the_image_serves_a_deck_as_no_root_and_stops_cleanly(self):
        name = f"vistrello-image-test-{uuid.uuid4().hex[:8]}"
        port = free_port()
        # Removed whatever happens, also when it could not start.
        self.addCleanup(self.podman, "rm", "-f", name, check=False)
        self.podman("run", "-d", "--name", name, "--cpus", "2", "-p", f"127.0.0.1:{port}:8080",
                    IMAGE)
        self.wait_ready(port)
        self.assert_deck_answered(port)
        users = self.podman("top", name, "user", "args").stdout.splitlines()[1:]
        self.assertTrue(users, "no process in the container")
        for line in users:
            self.assertNotEqual(line.split()[0], "root", line)
        # Two converters (each with its folder): its share of the processors.
        converters = {line.split("--converter ")[1].split()[0] for line in users
                      if "vistrello-server --converter" in line}
        self.assertEqual(len(converters), 2, users)
        self.podman("stop", "-t", "120", name, timeout=180)
        self.assertEqual(self.podman("inspect", "--format", "{{.State.ExitCode}}",
                                     name).stdout.strip(), "0")

    def test_the_deployment_plays_with_one_replica_on_loopback(self):
        port = free_port()
        with open(os.path.join(ROOT, "deploy", "kubernetes", "deployment.yaml")) as file:
            manifest = file.read()
        played = manifest.replace("replicas: 2", "replicas: 1").replace(
            "              containerPort: 8080\n",
            f"              containerPort: 8080\n              hostPort: {port}\n"
            "              hostIP: 127.0.0.1\n")
        self.assertNotEqual(played, manifest)
        path = os.path.join(self.work, "deployment.yaml")
        with open(path, "w") as file:
            file.write(played)
        self.addCleanup(self.podman, "kube", "down", path, check=False, timeout=300)
        self.podman("kube", "play", "--replace", path, timeout=300)
        self.wait_ready(port)
        self.assert_deck_answered(port)
        self.podman("kube", "down", path, timeout=300)


if __name__ == "__main__":
    unittest.main(verbosity=2)
