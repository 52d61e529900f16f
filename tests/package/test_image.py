#!/usr/bin/env python3
"""The container image as a cluster runs it (as root, with podman): started from outside,
ready, one deck posted and its pictures checked, its process not root, stopped with exit 0;
then the Kustomize base rendered by kubectl with its image in a registry on loopback, and its
Deployment played by podman with one replica, the image pulled from that registry.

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

import yaml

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

    def assert_deck_answered(self, port, headers=None):
        with open(self.deck, "rb") as file:
            body, kind = form({"size": "1280x720"}, "talk.pptx", file.read())
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
        try:
            connection.request("POST", "/v1/pictures", body,
                               {"Content-Type": kind, **(headers or {})})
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

    def test_the_job_store_of_the_kustomize_component_runs_in_the_image_behind_its_password(self):
        overlay = tempfile.mkdtemp(dir=self.work)
        base = os.path.relpath(os.path.join(ROOT, "deploy", "kubernetes"), overlay)
        with open(os.path.join(overlay, "kustomization.yaml"), "w") as file:
            yaml.safe_dump({"resources": [base],
                            "components": [os.path.join(base, "components", "job-store")]}, file)
        done = subprocess.run(["kubectl", "kustomize", overlay], capture_output=True,
                              text=True, timeout=120)
        if 'unknown field "components"' in done.stderr:
            self.skipTest("this kubectl's Kustomize has no components (kubectl 1.21 and later "
                          "have)")
        self.assertEqual(done.returncode, 0, done.stderr)
        rendered = done.stdout
        (store,) = [d for d in yaml.safe_load_all(rendered) if d["kind"] == "StatefulSet"]
        (container,) = store["spec"]["template"]["spec"]["containers"]
        (password,) = container["env"]
        name = f"vistrello-store-test-{uuid.uuid4().hex[:8]}"
        port = free_port()
        self.addCleanup(self.podman, "rm", "-f", name, check=False)
        # As the pod runs it: its user, a read-only root, its volume at /data.
        self.podman("run", "-d", "--name", name, "--user", "10001:10001", "--read-only",
                    "--tmpfs", "/data:rw,mode=1777", "-p", f"127.0.0.1:{port}:6379",
                    "-e", f"{password['name']}=store-s3cret",
                    "--entrypoint", json.dumps(container["command"]), IMAGE, *container["args"])
        answers, deadline = [], time.monotonic() + 60
        while time.monotonic() < deadline and not answers:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=5) as client:
                    for command in (b"PING", b"AUTH not-it", b"AUTH store-s3cret", b"PING"):
                        client.sendall(command + b"\r\n")
                        answers.append(client.recv(256).split(b"\r\n")[0])
            except OSError:
                answers = []
                time.sleep(0.5)
        self.assertEqual([a.split(b" ")[0] for a in answers],
                         [b"-NOAUTH", b"-WRONGPASS", b"+OK", b"+PONG"], answers)
        # Not on its command line: only in its configuration.
        processes = self.podman("top", name, "args").stdout
        self.assertIn("redis-server", processes)
        self.assertNotIn("store-s3cret", processes)

    def registry(self):
        """A registry of the test's own on loopback (Debian's docker-registry): its address."""
        port = free_port()
        config = os.path.join(self.work, "registry.yml")
        with open(config, "w") as file:
            yaml.safe_dump({"version": 0.1, "log": {"level": "warn"},
                            "storage": {"filesystem": {
                                "rootdirectory": os.path.join(self.work, "registry")}},
                            "http": {"addr": f"127.0.0.1:{port}"}}, file)
        registry = subprocess.Popen(["docker-registry", "serve", config],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def end():
            registry.terminate()
            registry.wait(30)
        self.addCleanup(end)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            try:
                connection.request("GET", "/v2/")
                if connection.getresponse().status == 200:
                    return f"127.0.0.1:{port}"
            except OSError:
                time.sleep(0.2)
            finally:
                connection.close()
        self.fail("the registry did not answer")

    def test_the_kustomize_base_plays_with_its_image_pulled_from_a_registry(self):
        registry = self.registry()
        name = f"{registry}/vistrello/vistrello-server"
        tag = f"test-{uuid.uuid4().hex[:8]}"
        self.podman("push", "--tls-verify=false", IMAGE, f"{name}:{tag}", timeout=600)
        # Pulled, not found here: nothing of that name is in local storage.
        self.assertNotEqual(self.podman("image", "exists", f"{name}:{tag}",
                                        check=False).returncode, 0)
        self.addCleanup(self.podman, "rmi", "-f", f"{name}:{tag}", check=False)
        # The base with its image set where docs/deploying.md says, rendered by kubectl.
        base = os.path.join(self.work, "base")
        shutil.copytree(os.path.join(ROOT, "deploy", "kubernetes"), base)
        with open(os.path.join(base, "kustomization.yaml")) as file:
            kustomization = yaml.safe_load(file)
        kustomization["images"] = [{"name": "vistrello-server", "newName": name, "newTag": tag}]
        with open(os.path.join(base, "kustomization.yaml"), "w") as file:
            yaml.safe_dump(kustomization, file)
        rendered = subprocess.run(["kubectl", "kustomize", base], capture_output=True,
                                  text=True, timeout=120, check=True).stdout
        (deployment,) = [d for d in yaml.safe_load_all(rendered) if d["kind"] == "Deployment"]
        pod = deployment["spec"]["template"]["spec"]
        (container,) = pod["containers"]
        self.assertEqual(container["image"], f"{name}:{tag}")
        # One replica on a loopback port; the Secret's token a file of the test's.
        port = free_port()
        deployment["spec"]["replicas"] = 1
        container["ports"][0].update({"hostPort": port, "hostIP": "127.0.0.1"})
        secrets = os.path.join(self.work, "secret")
        os.mkdir(secrets)
        with open(os.path.join(secrets, "token"), "w") as file:
            file.write("kube-play-token\n")
        for path in (secrets, os.path.join(secrets, "token")):
            os.chown(path, 10001, 10001)
        os.chmod(os.path.join(secrets, "token"), 0o400)
        (volume,) = [v for v in pod["volumes"] if "secret" in v]
        volume.pop("secret")
        volume["hostPath"] = {"path": secrets, "type": "Directory"}
        path = os.path.join(self.work, "deployment.yaml")
        with open(path, "w") as file:
            yaml.safe_dump(deployment, file)
        self.addCleanup(self.podman, "kube", "down", path, check=False, timeout=300)
        self.podman("kube", "play", "--replace", "--tls-verify=false", path, timeout=600)
        self.assertEqual(self.podman("image", "exists", f"{name}:{tag}",
                                     check=False).returncode, 0)
        self.wait_ready(port)
        self.assert_deck_answered(port, {"Authorization": "Bearer kube-play-token"})
        self.podman("kube", "down", path, timeout=300)


if __name__ == "__main__":
    unittest.main(verbosity=2)
