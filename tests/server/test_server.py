#!/usr/bin/env python3
"""vistrello-server as a service runs it: the real server on loopback, the real office behind
it, a real HTTP client; every server is the test's own, on a port of its own."""
import base64
import concurrent.futures
import hashlib
import hmac
import http.client
import http.server
import io
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid
import zipfile

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")
sys.path.insert(0, FIXTURES)
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import make_deck  # noqa: E402
import make_steps_deck  # noqa: E402
from pictures import close_to, hex_rgb, image_size, pixel  # noqa: E402
from processes import OwnFoldersCase, descendants, named  # noqa: E402
from videos import colour_at, distance, probe, sound_streams  # noqa: E402

SERVER = os.environ.get("VISTRELLO_SERVER", "vistrello-server")
# Where every response the tests get is written, to be checked against the OpenAPI document.
RESPONSES = os.environ.get("VISTRELLO_RESPONSE_LOG")
RECORDING = threading.Lock()
if RESPONSES:
    open(RESPONSES, "w").close()
ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
DOCUMENT = os.path.join(ROOT, "server", "openapi.json")


def record(method, target, status, headers, body):
    if not RESPONSES:
        return
    kind = {k.lower(): v for k, v in headers.items()}.get("content-type", "")
    text = body.decode("utf-8", "replace") if kind.startswith("application/json") else None
    line = json.dumps({"method": method, "path": target.split("?")[0], "status": status,
                       "content_type": kind, "body": text})
    with RECORDING, open(RESPONSES, "a") as file:
        file.write(line + "\n")


def message(line):
    """What a line of the server's standard error says: a JSON line's message, or the text."""
    try:
        return json.loads(line).get("message", "")
    except ValueError:
        return line.removeprefix("vistrello-server: ")


def form(fields, deck_name, deck):
    """A multipart/form-data body: its fields, then the deck as the field 'deck'."""
    boundary = uuid.uuid4().hex
    body = b""
    for name, value in fields.items():
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{name}\"\r\n\r\n"
                 f"{value}\r\n").encode()
    body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"deck\"; "
             f"filename=\"{deck_name}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
             ).encode() + deck + f"\r\n--{boundary}--\r\n".encode()
    return body, f"multipart/form-data; boundary={boundary}"


class Server:
    """One vistrello-server of the test's, on a free loopback port; its standard error kept."""

    def __init__(self, work, *arguments, environment=None, wrapper=()):
        self.work = work
        self.lines = []
        self.process = subprocess.Popen(
            [*wrapper, SERVER, "--listen", "127.0.0.1:0", *arguments], env=environment,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        self.listening = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        self.listening.wait(60)
        found = [re.search(r"^listening on 127\.0\.0\.1:(\d+)$", message(line))
                 for line in self.lines]
        ports = [int(match.group(1)) for match in found if match]
        if not ports:
            self.process.kill()
            raise AssertionError("the server did not listen: " + "\n".join(self.lines))
        self.port = ports[0]

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line.rstrip("\n"))
            if "listening on" in line:
                self.listening.set()
        self.listening.set()

    def log(self):
        """The request lines it wrote, as objects."""
        lines = [json.loads(line) for line in self.lines if line.startswith("{")]
        return [line for line in lines if "method" in line]

    def request(self, method, path, body=None, headers=None, timeout=300):
        """(status, headers, body) of one request on a connection of its own."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            answer = response.status, dict(response.getheaders()), response.read()
            record(method, path, *answer)
            return answer
        finally:
            connection.close()

    def pictures(self, deck, fields=None, headers=None, name=None, timeout=300):
        with open(deck, "rb") as file:
            body, kind = form(fields or {}, name or os.path.basename(deck), file.read())
        return self.request("POST", "/v1/pictures", body,
                            {"Content-Type": kind, **(headers or {})}, timeout)

    def metric(self, name):
        status, _, body = self.request("GET", "/metrics")
        for line in body.decode().splitlines():
            if line.startswith(name + " "):
                return float(line.split()[1])
        raise AssertionError(f"no {name} in /metrics")

    def wait_busy(self, converters, limit=60):
        """Until that many converters are at work on a deck."""
        deadline = time.monotonic() + limit
        while self.metric("vistrello_converters_busy") < converters:
            if time.monotonic() > deadline:
                raise AssertionError(f"{converters} converters were not busy within {limit} s")
            time.sleep(0.05)

    def wait_ready(self, limit=120):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.request("GET", "/ready")[0] == 200:
                return
            time.sleep(0.2)
        raise AssertionError("the server was not ready within %d s" % limit)

    def terminate(self, limit=120):
        """SIGTERM, and its exit status."""
        self.process.send_signal(signal.SIGTERM)
        return self.process.wait(limit)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(30)
        self.process.stderr.close()


class ServerCase(OwnFoldersCase):
    """Decks made once; each test has its own cache, runtime folder and servers."""

    PREFIX = "vistrello-server-"

    @classmethod
    def setUpClass(cls):
        cls.decks = tempfile.mkdtemp(prefix="vistrello-server-decks-")
        cls.good = {}
        for extension in ("pptx", "odp", "ppt", "pps", "ppsx"):
            path = os.path.join(cls.decks, f"talk.{extension}")
            make_deck.make_deck(path, 3, marks=True)
            cls.good[extension] = path
        cls.long = os.path.join(cls.decks, "long.odp")
        make_deck.make_deck(cls.long, 150)

    def setUp(self):
        super().setUp()
        self.cache = self.environment["XDG_CACHE_HOME"]

    def long_deck_at_work(self, pool, server):
        """The answer to come of the long deck, sent on `pool`, once a converter has it."""
        running = pool.submit(server.pictures, self.long, {"size": "640x480"})
        server.wait_busy(1)
        return running

    def server(self, *arguments):
        server = Server(self.work, *arguments, environment=self.environment)
        self.addCleanup(server.kill)
        return server

    def files_left(self):
        """What is left in the test's cache folder, but its empty folders."""
        left = []
        for root, _, files in os.walk(self.cache):
            left += [os.path.join(root, name) for name in files]
        return left

    def assert_nothing_left(self):
        self.assertEqual(self.ours_left(), [])
        self.assertEqual(self.files_left(), [])
        # No folder of a request, of the server or of a converter.
        for root, folders, _ in os.walk(self.cache):
            self.assertEqual([f for f in folders if f != "vistrello" and f != "converters"],
                             [], root)

    def assert_zip_of_slides(self, body, slides, size=(1920, 1080), prefix="Image_"):
        """The ZIP holds picture n of slide n whole, and pictures.json naming them."""
        archive = zipfile.ZipFile(io.BytesIO(body))
        names = [f"{prefix}{n:03d}.jpg" for n in range(1, slides + 1)]
        self.assertEqual(sorted(archive.namelist()), sorted(names + ["pictures.json"]))
        report = json.loads(archive.read("pictures.json"))
        # Dated as the answer is, not 1980.
        self.assertGreaterEqual(archive.getinfo("pictures.json").date_time[0], 2025)
        self.assertEqual((report["slides"], report["pictures"], report["error"], report["kind"]),
                         (slides, names, None, None))
        folder = tempfile.mkdtemp(dir=self.work)
        archive.extractall(folder)
        width, height = size
        page_width, page_height = make_deck.PAGE_CM
        scale = min(width / page_width, height / page_height)
        left, top = (width - page_width * scale) / 2, (height - page_height * scale) / 2
        for n, name in enumerate(names, 1):
            picture = os.path.join(folder, name)
            for mark_left, mark_top in make_deck.MARKS:
                centre = (int(left + (mark_left + make_deck.MARK_SIZE[0] / 2) * page_width * scale),
                          int(top + (mark_top + make_deck.MARK_SIZE[1] / 2) * page_height * scale))
                self.assertTrue(close_to(pixel(picture, *centre), (255, 255, 255)),
                                f"{name}: no mark at {centre}")
            self.assertTrue(close_to(pixel(picture, width // 4, height // 2),
                                     hex_rgb(make_deck.colour(n))), name)
        return report

    def assert_error(self, answer, status, kind, error=None):
        got, headers, body = answer
        self.assertEqual(got, status, body)
        self.assertEqual(headers["Content-Type"], "application/json")
        payload = json.loads(body)
        self.assertEqual(payload["kind"], kind, payload)
        if error is not None:
            self.assertRegex(payload["error"], error)
        return headers


class Pictures(ServerCase):
    def test_a_deck_of_each_format_is_answered_with_its_pictures(self):
        server = self.server("--jobs", "2")
        for extension, deck in self.good.items():
            with self.subTest(format=extension):
                status, headers, body = server.pictures(deck)
                self.assertEqual(status, 200, body[:300])
                self.assertEqual(headers["Content-Type"], "application/zip")
                report = self.assert_zip_of_slides(body, 3)
                self.assertEqual(report["deck"], f"talk.{extension}")
        # Raw, with its type and its name, and the options as parameters.
        with open(self.good["pptx"], "rb") as deck:
            status, _, body = server.request(
                "POST", "/v1/pictures?filename=talk.pptx&size=800x600&prefix=slide-",
                deck.read(), {"Content-Type": "application/vnd.openxmlformats-officedocument."
                                              "presentationml.presentation"})
        self.assertEqual(status, 200, body[:300])
        self.assert_zip_of_slides(body, 3, (800, 600), "slide-")
        # The same at the path for raw decks alone, where a form is refused.
        with open(self.good["odp"], "rb") as deck:
            raw = deck.read()
        status, _, body = server.request(
            "POST", "/v1/pictures/raw?filename=talk.odp&size=640x360", raw,
            {"Content-Type": "application/vnd.oasis.opendocument.presentation"})
        self.assertEqual(status, 200, body[:300])
        self.assertEqual(self.assert_zip_of_slides(body, 3, (640, 360))["deck"], "talk.odp")
        body, kind = form({}, "talk.odp", raw)
        self.assert_error(server.request("POST", "/v1/pictures/raw", body, {"Content-Type": kind}),
                          415, "not-a-presentation", "^a deck sent to /v1/pictures/raw is the "
                                                     "body itself")
        # A deck's part without a file name: its content says its kind, its name is "deck".
        body, kind = form({"size": "640x360"}, "", raw)
        body = body.replace(b'; filename=""', b"")
        status, _, body = server.request("POST", "/v1/pictures", body, {"Content-Type": kind})
        self.assertEqual(status, 200, body[:300])
        self.assertEqual(self.assert_zip_of_slides(body, 3, (640, 360))["deck"], "deck")
        # A name or a type is a hint: the content says what a deck is.
        status, _, body = server.pictures(self.good["pptx"], {"size": "640x360"}, name="talk.ppt")
        self.assertEqual(status, 200, body[:300])
        self.assertEqual(self.assert_zip_of_slides(body, 3, (640, 360))["deck"], "talk.ppt")
        with open(self.good["odp"], "rb") as deck:
            status, _, body = server.request(
                "POST", "/v1/pictures?filename=notes.txt&size=640x360", deck.read(),
                {"Content-Type": "application/vnd.ms-powerpoint"})
        self.assertEqual(status, 200, body[:300])
        self.assert_zip_of_slides(body, 3, (640, 360))
        # A prefix of dots names pictures in the archive's root, nowhere above it.
        status, _, body = server.pictures(self.good["odp"], {"prefix": "..", "size": "640x480"})
        self.assertEqual(status, 200, body[:300])
        self.assert_zip_of_slides(body, 3, (640, 480), "..")
        self.assertEqual(server.terminate(), 0)
        self.assert_nothing_left()

    def test_video_mp4_answers_the_playable_show_with_its_report_in_a_header(self):
        deck = os.path.join(self.work, "timed.odp")
        make_deck.make_deck(deck, 2, fades={2}, seconds=1, fade_speed="fast")
        server = self.server("--jobs", "1")
        status, headers, body = server.pictures(deck, {"video": "mp4", "size": "640x360"})
        self.assertEqual(status, 200, body[:300])
        self.assertEqual(headers["Content-Type"], "video/mp4")
        self.assertEqual(headers["Content-Disposition"],
                         "attachment; filename=\"timed.mp4\"; filename*=UTF-8''timed.mp4")
        self.assertEqual(int(headers["Content-Length"]), len(body))
        report = json.loads(headers["X-Vistrello-Report"])
        self.assertEqual((report["deck"], report["slides"], report["error"]), ("timed.odp", 2, None))
        self.assertEqual(report["video"]["file"], "timed.mp4")
        self.assertEqual([s["slide"] for s in report["video"]["starts"]], [1, 2])
        video = os.path.join(self.work, "show.mp4")
        with open(video, "wb") as file:
            file.write(body)
        form_facts, stream = probe(video)
        self.assertEqual((stream["codec_name"], stream["width"], stream["height"]),
                         ("h264", 640, 360))
        self.assertAlmostEqual(float(form_facts["duration"]), report["video"]["seconds"],
                               delta=0.1)
        second = report["video"]["starts"][1]["at"] + 1.5
        self.assertLess(distance(colour_at(video, second, 160, 180), hex_rgb(make_deck.colour(2))),
                        24)
        # Whole or not at all: never streamed.
        self.assert_error(server.pictures(deck, {"video": "mp4"},
                                          {"Accept": "multipart/mixed"}),
                          400, "usage", "^a video is answered whole, never streamed")
        self.assert_error(server.pictures(deck, {"video": "avi"}), 400, "usage",
                          "^invalid video format 'avi': it is mp4 or webm$")
        self.assertEqual(server.terminate(), 0)
        self.assert_nothing_left()

    def test_version_names_the_program_the_office_and_its_commit(self):
        server = self.server("--jobs", "1")
        status, headers, body = server.request("GET", "/version")
        self.assertEqual((status, headers["Content-Type"]), (200, "application/json"))
        version = json.loads(body)
        self.assertEqual(sorted(version), ["commit", "office", "version"])
        program = subprocess.run([SERVER, "--version"], capture_output=True, text=True,
                                 timeout=30).stdout
        self.assertEqual(program, f"vistrello-server {version['version']}\n")
        office = subprocess.run(["soffice", "--version"], capture_output=True, text=True,
                                timeout=60).stdout
        self.assertTrue(office.startswith(f"LibreOffice {version['office']} "), office)
        self.assertRegex(version["commit"], r"^([0-9a-f]{12}|unknown)$")
        # The API's document, as the repository keeps it.
        status, headers, body = server.request("GET", "/v1/openapi.json")
        self.assertEqual((status, headers["Content-Type"]), (200, "application/json"))
        with open(DOCUMENT) as file:
            self.assertEqual(json.loads(body), json.load(file))

    def test_steps_give_a_picture_of_every_step(self):
        deck = os.path.join(self.work, "effects.odp")
        make_steps_deck.make_steps_deck(deck)
        server = self.server("--jobs", "1")
        status, _, body = server.pictures(deck, {"steps": "true", "size": "1280x720"})
        self.assertEqual(status, 200, body[:300])
        archive = zipfile.ZipFile(io.BytesIO(body))
        report = json.loads(archive.read("pictures.json"))
        expected = [(n, step) for n, slide in enumerate(make_steps_deck.STEP_SLIDES, 1)
                    for step in range(len(slide["steps"]))]
        self.assertEqual([(p["slide"], p["step"]) for p in report["pictures"]], expected)
        self.assertEqual(sorted(archive.namelist()),
                         sorted([f"Image_{n:03d}_{s:02d}.jpg" for n, s in expected] +
                                ["pictures.json"]))
        folder = os.path.join(self.work, "steps")
        archive.extractall(folder)
        for picture in report["pictures"]:
            slide = make_steps_deck.STEP_SLIDES[picture["slide"] - 1]
            for (x, y), colour in slide["steps"][picture["step"]].items():
                at = (int(x * 1280 / make_deck.PAGE_CM[0]), int(y * 720 / make_deck.PAGE_CM[1]))
                self.assertTrue(close_to(pixel(os.path.join(folder, picture["file"]), *at),
                                         hex_rgb(colour)), (picture, at, colour))


def parts_of(response):
    """Each part of a multipart/mixed answer as it comes: (headers, body), read whole by its
    Content-Length."""
    boundary = "--" + response.getheader("Content-Type").split("boundary=")[1]
    line = response.readline().decode().rstrip("\r\n")
    while line == boundary:
        headers = {}
        while (line := response.readline().decode().rstrip("\r\n")):
            name, value = line.split(":", 1)
            headers[name.strip()] = value.strip()
        body = response.read(int(headers["Content-Length"]))
        if len(body) != int(headers["Content-Length"]):
            raise AssertionError(f"a part cut short: {headers}")
        if response.readline() != b"\r\n":
            raise AssertionError(f"a part longer than it said: {headers}")
        yield headers, body
        line = response.readline().decode().rstrip("\r\n")
    if line != boundary + "--":
        raise AssertionError(f"no closing boundary: {line!r}")


class Forms(ServerCase):
    """The forms platforms ask for, over HTTP: formats, sides, chosen slides, and each picture
    as soon as it is made."""

    @classmethod
    def setUpClass(cls):
        cls.decks = tempfile.mkdtemp(prefix="vistrello-server-decks-")
        cls.deck = os.path.join(cls.decks, "forty.odp")
        make_deck.make_deck(cls.deck, 40)
        cls.steps = os.path.join(cls.decks, "steps.odp")
        make_steps_deck.make_steps_deck(cls.steps)

    def stream(self, server, fields):
        """The open answer to the deck sent with `fields`, asking for each picture as made."""
        with open(self.deck, "rb") as file:
            body, kind = form(fields, "forty.odp", file.read())
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=300)
        self.addCleanup(connection.close)
        connection.request("POST", "/v1/pictures", body,
                           {"Content-Type": kind, "Accept": "multipart/mixed"})
        return connection.getresponse()

    def test_formats_sides_and_chosen_slides_are_asked_as_fields(self):
        server = self.server("--jobs", "1")
        status, _, body = server.pictures(self.deck, {"format": "webp", "width": "320",
                                                      "slides": "2,39-40"})
        self.assertEqual(status, 200, body[:300])
        archive = zipfile.ZipFile(io.BytesIO(body))
        names = [f"Image_{n:03d}.webp" for n in (2, 39, 40)]
        self.assertEqual(sorted(archive.namelist()), sorted(names + ["pictures.json"]))
        report = json.loads(archive.read("pictures.json"))
        self.assertEqual([(f["file"], f["format"], f["width"], f["height"])
                          for f in report["files"]], [(n, "webp", 320, 180) for n in names])
        folder = os.path.join(self.work, "webp")
        archive.extractall(folder)
        for name in names:
            picture = os.path.join(folder, name)
            self.assertTrue(close_to(pixel(picture, 80, 90),
                                     hex_rgb(make_deck.colour(int(name[6:9])))), name)
        # A choice past the deck is cut at its end and said; one of none of its slides is the
        # deck's fault, not the request's.
        status, _, body = server.pictures(self.deck, {"slides": "9,41-45", "size": "320x180"})
        self.assertEqual(status, 200, body[:300])
        report = json.loads(zipfile.ZipFile(io.BytesIO(body)).read("pictures.json"))
        self.assertEqual(report["warning"], "slides 41-45 are past the deck's 40 slides")
        self.assertEqual([f["slide"] for f in report["files"]], [9])
        self.assert_error(server.pictures(self.deck, {"slides": "41"}), 422, "usage",
                          "^none of the slides chosen \\(41\\) is in the deck's 40 slides$")
        self.assert_error(server.pictures(self.deck, {"format": "gif"}), 400, "usage",
                          "^invalid format 'gif': it is jpeg, png or webp$")
        self.assert_error(server.pictures(self.deck, {"colour": "red"}), 400, "usage",
                          "^an unknown field 'colour' \\(deck, size, width, height, prefix, "
                          "steps, format, quality, slides, hidden, timeout, callback, video, "
                          "fps, click_seconds and mute are known\\)$")
        self.assert_error(server.pictures(self.deck, {"timeout": "61"}), 400, "usage",
                          "^invalid timeout '61': it is at most the server's 60 seconds$")
        # Less time than the server's is taken: too little for the office to load it.
        self.assert_error(server.pictures(self.deck, {"timeout": "1"}), 422, "limit-reached",
                          "^it was not done in the 1 s it may take ")
        status, _, body = server.pictures(self.deck, {"timeout": "30", "slides": "1"})
        self.assertEqual(status, 200, body[:300])

    def test_each_picture_comes_as_a_part_while_the_deck_is_still_converting(self):
        server = self.server("--jobs", "1")
        response = self.stream(server, {"format": "png", "size": "960x540"})
        self.assertEqual(response.status, 200)
        self.assertTrue(response.getheader("Content-Type").startswith("multipart/mixed; "))
        parts = parts_of(response)
        headers, body = next(parts)
        # The first picture is here, whole, and the converter is still at the deck.
        self.assertEqual((headers["Content-Type"], headers["Content-Disposition"],
                          headers["X-Vistrello-Slide"]),
                         ("image/png", 'attachment; filename="Image_001.png"', "1"))
        self.assertTrue(body.startswith(b"\x89PNG\r\n\x1a\n"))
        self.assertEqual(server.metric("vistrello_converters_busy"), 1)
        rest = list(parts)
        self.assertEqual([h["X-Vistrello-Slide"] for h, _ in rest[:-1]],
                         [str(n) for n in range(2, 41)])
        folder = os.path.join(self.work, "parts")
        os.mkdir(folder)
        for n, (headers, body) in enumerate([(headers, body)] + rest[:-1], 1):
            picture = os.path.join(folder, f"{n}.png")
            with open(picture, "wb") as file:
                file.write(body)
            self.assertEqual(image_size(picture), (960, 540))
            self.assertTrue(close_to(pixel(picture, 240, 270), hex_rgb(make_deck.colour(n))))
        headers, body = rest[-1]
        self.assertEqual(headers["Content-Type"], "application/json")
        report = json.loads(body)
        self.assertEqual((report["slides"], len(report["pictures"]), report["error"]),
                         (40, 40, None))
        # A client that leaves mid-stream is logged as gone, with the pictures it was sent.
        dropped = self.stream(server, {"size": "320x180"})
        parts = parts_of(dropped)
        for _ in range(3):
            next(parts)
        dropped.fp.raw._sock.shutdown(socket.SHUT_RDWR)
        dropped.close()
        deadline = time.monotonic() + 60
        while not any(line["status"] == 499 for line in server.log()):
            self.assertLess(time.monotonic(), deadline, server.log())
            time.sleep(0.2)
        [gone] = [line for line in server.log() if line["status"] == 499]
        self.assertEqual((gone["kind"], gone["aborted"]), ("client-gone", True))
        self.assertGreaterEqual(gone["slides"], 3)
        self.assertLess(gone["slides"], 40)
        self.assertGreater(gone["bytes_out"], 0)

    def test_a_deck_that_fails_after_its_first_picture_ends_with_an_error_part(self):
        # Each of its 10 slides gives a picture, and 12 are given before the bound is met.
        server = self.server("--jobs", "1", "--max-pictures", "12")
        with open(self.steps, "rb") as file:
            body, kind = form({"steps": "true", "size": "640x360"}, "steps.odp", file.read())
        connection = http.client.HTTPConnection("127.0.0.1", server.port, timeout=300)
        self.addCleanup(connection.close)
        connection.request("POST", "/v1/pictures", body,
                           {"Content-Type": kind, "Accept": "multipart/mixed"})
        response = connection.getresponse()
        self.assertEqual(response.status, 200)
        parts = list(parts_of(response))
        self.assertEqual([h["Content-Type"] for h, _ in parts],
                         ["image/jpeg"] * 12 + ["application/json"])
        self.assertEqual([(h["X-Vistrello-Slide"], h["X-Vistrello-Step"]) for h, _ in parts[:3]],
                         [("1", "0"), ("1", "1"), ("1", "2")])
        for _, picture in parts[:12]:
            self.assertTrue(picture.startswith(b"\xff\xd8") and picture.endswith(b"\xff\xd9"))
        headers, error = parts[-1]
        self.assertEqual(headers["X-Vistrello-Error"], "too-many-pictures")
        self.assertEqual(json.loads(error),
                         {"error": "at slide 5 of 10, step 3: it gives more than the 12 pictures "
                                   "a deck may give", "kind": "too-many-pictures"})
        # A deck refused before its first picture is answered as any refusal is.
        response = self.stream(server, {"slides": "41"})
        self.assertEqual(response.status, 422)
        self.assertEqual(json.loads(response.read())["error"],
                         "none of the slides chosen (41) is in the deck's 40 slides")


class Errors(ServerCase):
    def test_each_refusal_has_its_status_and_kind(self):
        server = self.server("--jobs", "1", "--max-pictures", "2")
        with open(self.good["pptx"], "rb") as file:
            pptx = file.read()
        broken = os.path.join(self.work, "broken.pptx")
        with open(broken, "wb") as file:
            file.write(pptx[:len(pptx) // 2])
        one, empty = os.path.join(self.work, "one.odp"), os.path.join(self.work, "none.odp")
        make_deck.make_deck(one, 1)
        subprocess.run([sys.executable, os.path.join(FIXTURES, "empty_deck.py"), one, empty],
                       check=True, timeout=60)
        octet = {"Content-Type": "application/octet-stream"}
        # Forms another reader would read otherwise: a second filename, no closing delimiter.
        whole, kind = form({}, "a.pptx", pptx)
        twice = whole.replace(b'filename="a.pptx"', b'filename="a.pptx"; filename="b.ppt"')
        cut = whole.rsplit(b"\r\n--", 1)[0] + b"\r\n"
        cases = [
            ("a filename given twice",
             server.request("POST", "/v1/pictures", twice, {"Content-Type": kind}), 400,
             "usage", "^a part of the form gives its parameter 'filename' twice$"),
            ("a form cut short",
             server.request("POST", "/v1/pictures", cut, {"Content-Type": kind}), 400, "usage",
             "^the form has no closing delimiter: it was cut short$"),
            ("no deck", server.request("POST", "/v1/pictures"), 400, "deck-missing", "no deck"),
            ("a prefix with a slash", server.pictures(self.good["pptx"], {"prefix": "../x"}),
             400, "usage", "invalid prefix '../x'"),
            ("a bad size", server.pictures(self.good["pptx"], {"size": "big"}), 400, "usage",
             "invalid size 'big'"),
            ("an unknown field", server.pictures(self.good["pptx"], {"colour": "red"}), 400,
             "usage", "unknown field 'colour'"),
            ("raw without a name", server.request("POST", "/v1/pictures", pptx, octet), 400,
             "usage", "filename"),
            ("not a presentation, whatever its name",
             server.request("POST", "/v1/pictures?filename=notes.pptx", b"Notes, not slides\n",
                            octet), 415, "not-a-presentation",
             "^it is not a presentation: its content is none of PowerPoint 97-2003, "),
            ("a type that is none",
             server.request("POST", "/v1/pictures?filename=a.pptx", pptx,
                            {"Content-Type": "text/plain"}), 415, "not-a-presentation", None),
            ("damaged", server.pictures(broken), 422, "damaged", None),
            ("no slides", server.pictures(empty), 422, "no-slides", "it has no slides"),
            ("too many pictures", server.pictures(self.good["odp"]), 422, "too-many-pictures",
             "more than the 2 pictures"),
            ("a width and a height",
             server.pictures(self.good["pptx"], {"width": "100", "height": "100"}), 400,
             "usage", "^a width and a height: one side, or size=WxH for both$"),
            ("a prefix other systems refuse", server.pictures(self.good["pptx"],
                                                              {"prefix": "C:evil"}),
             400, "usage", "^invalid prefix 'C:evil': it begins a file name that every system "
                           "takes, so it holds none of "),
            ("a prefix with an invisible joiner",
             server.pictures(self.good["pptx"], {"prefix": "a\u200db"}), 400, "usage",
             "^invalid prefix: it holds an invisible character"),
            ("no such place", server.request("GET", "/v2/pictures"), 404, "usage", None),
            # Matched as sent, past a proxy's rule on the raw path.
            ("an escaped route", server.request("GET", "/%6detrics"), 404, "usage",
             "^nothing is at /%6detrics: a path is matched as it is sent"),
            ("a route and an escape", server.request("GET", "/metrics%00.json"), 404, "usage",
             "^nothing is at /metrics%00.json"),
            ("no such method", server.request("GET", "/v1/pictures"), 405, "usage", None),
        ]
        for name, answer, status, kind, error in cases:
            with self.subTest(name):
                self.assert_error(answer, status, kind, error)
        # A wrong method is 405 at every path, with the methods it takes.
        for method, path, allow in [("GET", "/v1/pictures", "POST"),
                                    ("PUT", "/v1/pictures/raw", "POST"),
                                    ("POST", "/health", "GET, HEAD"),
                                    ("DELETE", "/v1/jobs/0123", "GET, HEAD"),
                                    ("POST", "/metrics", "GET, HEAD")]:
            with self.subTest(method=method, path=path):
                headers = self.assert_error(server.request(method, path), 405, "usage",
                                            f"^only {allow} is answered at {path}$")
                self.assertEqual(headers["Allow"], allow)
        # The server's folders are never named to the client.
        self.assertNotIn(self.cache, json.dumps([c[1][2].decode() for c in cases]))
        # Each request has its id, the client's when it gives one, and its line.
        status, headers, _ = server.request("GET", "/health", headers={"X-Request-Id": "abc-1"})
        self.assertEqual((status, headers["X-Request-Id"]), (200, "abc-1"))
        status, headers, _ = server.request("GET", "/health", headers={"X-Request-Id": "a b"})
        self.assertRegex(headers["X-Request-Id"], "^[0-9a-f]{32}$")
        self.assertEqual(server.terminate(), 0)
        lines = server.log()
        self.assertIn({"abc-1": 200}, [{line["id"]: line["status"]} for line in lines])
        damaged = [line for line in lines if line["kind"] == "damaged"][0]
        self.assertEqual(damaged["status"], 422)
        self.assertGreater(damaged["bytes_in"], 0)
        self.assert_nothing_left()

    def test_one_deck_and_one_value_a_request_and_a_prefix_is_a_plain_name(self):
        server = self.server("--jobs", "1")
        with open(self.good["pptx"], "rb") as file:
            pptx = file.read()
        with open(self.good["odp"], "rb") as file:
            odp = file.read()
        body, kind = form({"prefix": "A_"}, "talk.pptx", pptx)
        boundary = kind.split("=", 1)[1].encode()
        end = b"--" + boundary + b"--\r\n"
        # A second deck part, and a second prefix field, before the closing boundary.
        second_deck = body.replace(end, b"--" + boundary + b"\r\nContent-Disposition: "
                                   b"form-data; name=\"deck\"; filename=\"two.odp\"\r\n\r\n"
                                   + odp + b"\r\n" + end)
        second_prefix = body.replace(end, b"--" + boundary + b"\r\nContent-Disposition: "
                                     b"form-data; name=\"prefix\"\r\n\r\nB_\r\n" + end)
        octet = {"Content-Type": "application/octet-stream"}
        post = lambda path, data, headers: server.request("POST", path, data, headers)  # noqa
        cases = [
            ("two decks", post("/v1/pictures", second_deck, {"Content-Type": kind}),
             "the field 'deck' is sent twice: one deck a request"),
            ("two prefixes in the form",
             post("/v1/pictures", second_prefix, {"Content-Type": kind}),
             "the field 'prefix' is given twice"),
            ("a prefix in the query and the form",
             post("/v1/pictures?prefix=C_", body, {"Content-Type": kind}),
             "the field 'prefix' is given twice"),
            ("two prefixes in the query",
             post("/v1/pictures?filename=a.pptx&prefix=A_&prefix=B_", pptx, octet),
             "the parameter 'prefix' is given twice"),
            ("a path of another system",
             server.pictures(self.good["pptx"], {"prefix": "..\\..\\evil_"}),
             r"invalid prefix '\.\.\\\.\.\\evil_': it begins a file name, so it holds no '/' "
             r"or '\\'"),
            ("a NUL in the query",
             post("/v1/pictures?filename=a.pptx&prefix=a%00b", pptx, octet),
             r"invalid prefix: it holds a control character"),
            ("a carriage return",
             server.pictures(self.good["pptx"], {"prefix": "a\rb"}),
             r"invalid prefix: it holds a control character"),
            ("a turn of direction",
             server.pictures(self.good["pptx"], {"prefix": "x\u202egpj."}),
             r"invalid prefix: it holds a character that turns the text's direction"),
            ("too long", server.pictures(self.good["pptx"], {"prefix": "p" * 300}),
             r"invalid prefix: it is 300 bytes, more than the 200"),
        ]
        for name, answer, error in cases:
            with self.subTest(name):
                self.assert_error(answer, 400, "usage", error)
        self.assertNotIn(self.cache, json.dumps([c[1][2].decode() for c in cases]))
        self.assertEqual(server.terminate(), 0)
        self.assert_nothing_left()

    def test_too_large_is_refused_before_the_body_is_read(self):
        server = self.server("--jobs", "1", "--max-upload", "100000")
        with socket.create_connection(("127.0.0.1", server.port), timeout=30) as client:
            client.sendall(b"POST /v1/pictures?filename=a.pptx HTTP/1.1\r\nHost: here\r\n"
                           b"Content-Type: application/octet-stream\r\n"
                           b"Content-Length: 500000000\r\n\r\nPK\x03\x04")
            # Answered with 4 bytes of half a gigabyte sent.
            answer = client.recv(65536).decode()
        self.assertRegex(answer, r"^HTTP/1\.1 413 ")
        self.assertIn("Connection: close", answer)
        self.assertIn('"kind":"limit-reached"', answer)

    def test_a_token_is_asked_when_one_is_set(self):
        token = os.path.join(self.work, "token")
        with open(token, "w") as file:
            file.write("s3cret-token\n")
        os.chmod(token, 0o644)
        refused = subprocess.run([SERVER, "--listen", "127.0.0.1:0", "--token-file", token],
                                 env=self.environment, capture_output=True, text=True,
                                 timeout=60)
        self.assertEqual(refused.returncode, 1)
        self.assertIn(f"the token file {token} may be read by every user", refused.stderr)
        os.chmod(token, 0o600)
        server = self.server("--jobs", "1", "--token-file", token)
        for name, headers in [("none", {}), ("wrong", {"Authorization": "Bearer s3cret"}),
                              ("not bearer", {"Authorization": "Basic s3cret-token"})]:
            with self.subTest(name):
                answer = server.pictures(self.good["odp"], headers=headers)
                self.assertEqual(self.assert_error(answer, 401, "unauthorized")
                                 ["WWW-Authenticate"], "Bearer")
                self.assert_error(server.request("GET", "/metrics", headers=headers), 401,
                                  "unauthorized")
        # The scheme's name in any case, as HTTP has it.
        status, _, body = server.pictures(self.good["odp"],
                                          headers={"Authorization": "bearer s3cret-token"})
        self.assertEqual(status, 200, body[:300])
        # Probes carry no token.
        self.assertEqual(server.request("GET", "/ready")[0], 200)
        # The file replaced as a Secret rolls: the old and the new token, then the new alone.
        for tokens, accepted, refused in (("s3cret-token\nn3w-token\n",
                                           ("s3cret-token", "n3w-token"), ()),
                                          ("n3w-token\n", ("n3w-token",), ("s3cret-token",))):
            with open(token + ".next", "w") as file:
                file.write(tokens)
            os.chmod(token + ".next", 0o600)
            os.replace(token + ".next", token)
            for each in accepted:
                self.assertEqual(server.request("GET", "/metrics", headers={
                    "Authorization": f"Bearer {each}"})[0], 200, (tokens, each))
            for each in refused:
                self.assert_error(server.request("GET", "/metrics", headers={
                    "Authorization": f"Bearer {each}"}), 401, "unauthorized")

    def test_a_full_queue_is_told_with_retry_after(self):
        server = self.server("--jobs", "1", "--queue", "0")
        server.wait_ready()
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            running = self.long_deck_at_work(pool, server)
            headers = self.assert_error(server.pictures(self.good["odp"]), 429, "busy")
            self.assertGreaterEqual(int(headers["Retry-After"]), 1)
            self.assertEqual(headers["Connection"], "close")
            self.assertEqual(running.result()[0], 200)
        self.assertEqual(server.pictures(self.good["odp"])[0], 200)

    def test_a_deck_that_waits_past_the_queue_timeout_is_told_503_with_retry_after(self):
        server = self.server("--jobs", "1", "--queue-timeout", "2")
        server.wait_ready()
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            running = self.long_deck_at_work(pool, server)
            begun = time.monotonic()
            headers = self.assert_error(server.pictures(self.good["odp"]), 503, "busy",
                                        "^no converter was free for it within 2 s: try again "
                                        "later$")
            self.assertLess(time.monotonic() - begun, 10)
            self.assertGreaterEqual(int(headers["Retry-After"]), 1)
            self.assertEqual(running.result()[0], 200)
        # Nothing of it stays in the queue.
        self.assertEqual(server.metric("vistrello_queue_depth"), 0)
        self.assertEqual(server.pictures(self.good["odp"])[0], 200)

    def test_no_sandbox_no_server_unless_the_container_is_one(self):
        # A user of no privilege, where no more user namespaces may be made, as in most
        # containers.
        unprivileged = ["unshare", "--user", "--map-root-user", "sh", "-c",
                        'echo 1 > /proc/sys/user/max_user_namespaces && exec unshare --user '
                        '--map-user=1000 --map-group=1000 "$@"', "sh"]
        refused = subprocess.run([*unprivileged, SERVER, "--listen", "127.0.0.1:0",
                                  "--log-format", "text"],
                                 env=self.environment, capture_output=True, text=True,
                                 timeout=60)
        self.assertEqual(refused.returncode, 1, refused.stderr)
        self.assertRegex(refused.stderr,
                         r"(?m)^vistrello-server: decks cannot be shown in a sandbox here: "
                         r"bwrap: .*max_user_namespaces above 0.*start it with --sandbox "
                         r"container")
        # That user's own folders.
        os.chmod(self.work, 0o755)
        home = os.path.join(self.work, "home")
        os.mkdir(home, 0o777)
        environment = dict(self.environment, HOME=home, XDG_RUNTIME_DIR=home,
                           XDG_CACHE_HOME=os.path.join(home, "cache"))
        server = Server(self.work, "--jobs", "1", "--sandbox", "container",
                        environment=environment, wrapper=unprivileged)
        self.addCleanup(server.kill)
        status, _, body = server.pictures(self.good["pptx"])
        self.assertEqual(status, 200, body[:300])
        self.assert_zip_of_slides(body, 3)
        self.assertEqual(server.terminate(), 0)


def raw_exchange(port, data, source="127.0.0.1", limit=20):
    """What the server sends back to `data` sent at once, until it closes; with the seconds
    that took."""
    connection = socket.create_connection(("127.0.0.1", port), timeout=limit,
                                          source_address=(source, 0))
    began = time.monotonic()
    with connection:
        connection.sendall(data)
        received = b""
        while chunk := connection.recv(65536):
            received += chunk
    return received, time.monotonic() - began


class Hostile(ServerCase):
    """Clients that frame a request two ways, or send it slowly: each is refused or let go,
    and nobody else waits for them."""

    def test_each_request_is_read_one_way_or_refused(self):
        server = self.server("--jobs", "1")
        post = b"POST /v1/pictures?filename=a.odp HTTP/1.1\r\nHost: x\r\nContent-Type: " \
               b"application/vnd.oasis.opendocument.presentation\r\n"
        hidden = b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Request-Id: smuggled\r\n\r\n"
        cases = [
            ("a length beside chunked",
             post + b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden,
             "both a Content-Length and a Transfer-Encoding"),
            ("two lengths",
             post + b"Content-Length: 0\r\nContent-Length: %d\r\n\r\n" % len(hidden) + hidden,
             "gives its Content-Length twice"),
            ("a space before the colon",
             post + b"Content-Length : %d\r\n\r\n" % len(hidden) + hidden,
             "no 'name: value'"),
            ("a negative length", post + b"Content-Length: -5\r\n\r\n", "is no number"),
            ("a length that is no number", post + b"Content-Length: 12abc\r\n\r\n",
             "is no number"),
            ("a folded header", post + b"X-Note: a\r\n b\r\nContent-Length: 0\r\n\r\n",
             "folded"),
            ("a coding besides chunked",
             post + b"Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + hidden,
             "other than chunked alone"),
        ]
        for name, data, error in cases:
            with self.subTest(name):
                received, _ = raw_exchange(server.port, data)
                head, _, body = received.partition(b"\r\n\r\n")
                self.assertEqual(received.count(b"HTTP/1.1 "), 1, received)
                self.assertTrue(head.startswith(b"HTTP/1.1 400 "), received)
                self.assertIn(b"Connection: close", head)
                payload = json.loads(body)
                self.assertEqual(payload["kind"], "usage")
                self.assertIn(error, payload["error"])
        # A second request sent after a whole one is never read: one request a connection.
        received, _ = raw_exchange(server.port,
                                   b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n" + hidden)
        self.assertEqual(received.count(b"HTTP/1.1 "), 1, received)
        self.assertTrue(received.startswith(b"HTTP/1.1 200 "), received)
        self.assertEqual(server.terminate(), 0)
        self.assertEqual([line for line in server.log()
                          if line["path"] == "/metrics" or line["id"] == "smuggled"], [])

    def test_slow_clients_hold_nothing_and_health_answers_within_a_second(self):
        server = self.server("--jobs", "1", "--queue", "1", "--per-address", "8")
        server.wait_ready()
        with open(self.good["odp"], "rb") as file:
            body, kind = form({}, "talk.odp", file.read() * 10)
        upload_head = (f"POST /v1/pictures HTTP/1.1\r\nHost: x\r\nContent-Type: {kind}\r\n"
                       f"Content-Length: {len(body)}\r\n\r\n").encode()
        stop = threading.Event()
        outcomes = {}

        def trickle(name, source, head, body, every, pieces):
            """Sends `head` whole (or a byte every `every` s when `body` is None), then
            `body` in `pieces`, until the server answers or closes."""
            try:
                connection = socket.create_connection(("127.0.0.1", server.port), timeout=60,
                                                      source_address=(source, 0))
            except OSError as error:
                outcomes[name] = ("refused", repr(error), 0)
                return
            began = time.monotonic()
            received = b""
            with connection:
                connection.settimeout(every)
                sending = head if body is None else b""
                if body is not None:
                    connection.sendall(head)
                    sending = body
                size = 1 if body is None else max(1, len(body) // pieces)
                try:
                    while not stop.is_set():
                        if sending:
                            connection.sendall(sending[:size])
                            sending = sending[size:]
                        try:
                            chunk = connection.recv(65536)
                            if not chunk:
                                break
                            received += chunk
                        except socket.timeout:
                            pass
                except OSError:
                    pass
            outcomes[name] = (received.split(b"\r\n", 1)[0].decode(), received,
                              time.monotonic() - began)

        slow_head = b"POST /v1/pictures HTTP/1.1\r\nHost: x\r\nX-Padding: " + b"x" * 200
        threads = [threading.Thread(target=trickle, args=(f"header {n}", "127.0.0.2", slow_head,
                                                          None, 1, 0)) for n in range(70)]
        # 1 kB/s each: they upload for long, and hold no place meanwhile.
        threads += [threading.Thread(target=trickle, args=(f"upload {n}", "127.0.0.3",
                                                           upload_head, body, 1,
                                                           len(body) // 1000))
                    for n in range(6)]
        threads.append(threading.Thread(target=trickle, args=("a byte every 20 s", "127.0.0.4",
                                                              upload_head, body, 20,
                                                              len(body))))
        for thread in threads:
            thread.start()
        health = []
        deck = concurrent.futures.ThreadPoolExecutor(1).submit(server.pictures, self.good["odp"])
        try:
            began = time.monotonic()
            while time.monotonic() - began < 20:
                asked = time.monotonic()
                status, _, _ = server.request("GET", "/health", timeout=10)
                health.append((status, time.monotonic() - asked))
                time.sleep(0.25)
            status, _, answer = deck.result(120)
        finally:
            stop.set()
            for thread in threads:
                thread.join(60)
        self.assertEqual(status, 200, answer[:300])
        self.assert_zip_of_slides(answer, 3)
        self.assertEqual({s for s, _ in health}, {200})
        self.assertLess(max(seconds for _, seconds in health), 1.0, health)
        headers = [outcomes[f"header {n}"] for n in range(70)]
        refused = [o for o in headers if o[0].startswith("HTTP/1.1 429")]
        timed_out = [o for o in headers if o[0].startswith("HTTP/1.1 408")]
        self.assertEqual((len(refused), len(timed_out)), (62, 8), headers)
        self.assertIn(b"as many as one address may", refused[0][1])
        self.assertLess(max(o[2] for o in timed_out), 8)
        # The slow uploads still go on when the deck is answered, or were let go at their
        # pace: none took a place from it.
        status, _, seconds = outcomes["a byte every 20 s"]
        self.assertLess(seconds, 25)
        self.assertEqual(server.terminate(), 0)
        self.assert_nothing_left()


    def test_a_body_that_stalls_or_grows_past_the_bound_is_answered_before_the_close(self):
        server = self.server("--jobs", "1", "--max-upload", "100000")
        server.wait_ready()

        def answer_to(head, pieces, every):
            """What the server answers a request of `head` whose body comes as `pieces`, one
            every `every` seconds, read until it closes."""
            connection = socket.create_connection(("127.0.0.1", server.port), timeout=30)
            with connection:
                connection.sendall(head)
                for piece in pieces:
                    try:
                        connection.sendall(piece)
                    except OSError:
                        break
                    time.sleep(every)
                began, received = time.monotonic(), b""
                while True:
                    chunk = connection.recv(65536)
                    if not chunk:
                        return received, time.monotonic() - began
                    received += chunk

        stalled, waited = answer_to(b"POST /v1/pictures?filename=a.odp HTTP/1.1\r\nHost: x\r\n"
                                    b"Content-Type: application/octet-stream\r\n"
                                    b"Content-Length: 50000\r\n\r\n", [b"PK" * 50], 0)
        self.assertTrue(stalled.startswith(b"HTTP/1.1 408 Request Timeout\r\n"), stalled)
        self.assertTrue(stalled.endswith(b'{"error":"nothing of the body came for 8 s",'
                                         b'"kind":"usage"}\n'), stalled)
        self.assertLess(waited, 12)
        chunk = b"x" * 10000
        grown, _ = answer_to(b"POST /v1/pictures?filename=a.odp HTTP/1.1\r\nHost: x\r\n"
                             b"Content-Type: application/octet-stream\r\n"
                             b"Transfer-Encoding: chunked\r\n\r\n",
                             [b"%x\r\n" % len(chunk) + chunk + b"\r\n"] * 30, 0.02)
        self.assertTrue(grown.startswith(b"HTTP/1.1 413 Content Too Large\r\n"), grown)
        self.assertIn(b'"kind":"limit-reached"', grown)
        self.assertEqual(server.terminate(), 0)
        logged = {line["status"]: line["kind"] for line in server.log()}
        self.assertEqual((logged[408], logged[413]), ("usage", "limit-reached"))

    def test_slow_uploads_from_one_address_take_only_its_share_of_the_places(self):
        server = self.server("--jobs", "1", "--queue", "1")  # 16 upload places
        server.wait_ready()
        with open(self.good["odp"], "rb") as file:
            body, kind = form({}, "talk.odp", file.read() * 10)
        head = (f"POST /v1/pictures HTTP/1.1\r\nHost: x\r\nContent-Type: {kind}\r\n"
                f"Content-Length: {len(body)}\r\n\r\n").encode()
        uploads = []
        for _ in range(16):
            connection = socket.create_connection(("127.0.0.1", server.port), timeout=30,
                                                  source_address=("127.0.0.2", 0))
            self.addCleanup(connection.close)
            connection.sendall(head)
            uploads.append(connection)
        stop = threading.Event()

        def trickle():
            """600 bytes a second on each upload: slow, but faster than they are let go."""
            sent = 0
            while not stop.wait(0.1) and sent + 60 < len(body):
                for connection in uploads:
                    try:
                        connection.sendall(body[sent:sent + 60])
                    except OSError:
                        pass
                sent += 60

        feeder = threading.Thread(target=trickle)
        feeder.start()
        try:
            time.sleep(2)
            status, _, answer = server.pictures(self.good["odp"], timeout=120)
            self.assertEqual(status, 200, answer[:300])
            self.assert_zip_of_slides(answer, 3)
            answered = []
            for connection in uploads:
                connection.settimeout(0.5)
                try:
                    answered.append(connection.recv(65536))
                except socket.timeout:
                    answered.append(b"")
        finally:
            stop.set()
            feeder.join(30)
        refused = [a for a in answered if a.startswith(b"HTTP/1.1 429")]
        self.assertEqual((len(refused), answered.count(b"")), (12, 4), answered)
        self.assertIn(b'"this address has 4 decks uploading, its share of the 16 this server '
                      b'reads at once: try again later"', refused[0])
        for connection in uploads:
            connection.close()
        self.assertEqual(server.terminate(), 0)


class Failures(ServerCase):
    def office_processes(self, server):
        """The offices under the server."""
        return list(named(descendants(server.process.pid), "soffice.bin"))

    def test_a_frozen_office_gives_422_within_its_limit_and_the_next_deck_is_right(self):
        deck = os.path.join(self.work, "two.odp")
        make_deck.make_deck(deck, 2)
        # The deck's bound must pass before the office's own 10 s a call, yet leave a new
        # office time to start: measured, as machines differ.
        probe = self.server("--jobs", "1")
        begun = time.monotonic()
        self.assertEqual(probe.pictures(deck)[0], 200)
        limit = max(3, math.ceil((time.monotonic() - begun) * 1.3))
        self.assertEqual(probe.terminate(), 0)
        if limit >= 9:
            self.skipTest(f"a new office takes {limit / 1.3:.0f} s here: too slow for this test")
        server = self.server("--jobs", "1", "--timeout", str(limit))
        self.assertEqual(server.pictures(deck)[0], 200)
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            begun = time.monotonic()
            answer = pool.submit(server.pictures, deck)
            deadline = time.monotonic() + 30
            while not self.office_processes(server) and time.monotonic() < deadline:
                time.sleep(0.05)
            for pid in self.office_processes(server):
                os.kill(pid, signal.SIGSTOP)
            got = answer.result()
        # Its bound, and 5 s for each of its 2 slides.
        self.assertLess(time.monotonic() - begun, limit + 10 + 5)
        # Sent again, it would freeze again: no gateway's retry is asked for.
        self.assertEqual(got[0], 422, got[2])
        self.assertIn(json.loads(got[2])["kind"], ("limit-reached", "office-frozen"))
        status, _, body = server.pictures(self.good["pptx"])
        self.assertEqual(status, 200, body[:300])
        self.assert_zip_of_slides(body, 3)
        self.assertEqual(server.terminate(), 0)
        self.assert_nothing_left()

    def test_a_client_gone_mid_deck_frees_its_converter_within_seconds(self):
        server = self.server("--jobs", "1")
        server.wait_ready()
        with open(self.long, "rb") as file:
            body, kind = form({"size": "640x480"}, "long.odp", file.read())
        client = socket.create_connection(("127.0.0.1", server.port), timeout=30)
        client.sendall(f"POST /v1/pictures HTTP/1.1\r\nHost: here\r\nContent-Type: {kind}\r\n"
                       f"Content-Length: {len(body)}\r\n\r\n".encode() + body)
        server.wait_busy(1)
        time.sleep(2)
        client.close()
        gone = time.monotonic()
        while server.metric("vistrello_converters_busy") > 0:
            self.assertLess(time.monotonic() - gone, 10, "the converter is still busy")
            time.sleep(0.1)
        status, _, answer = server.pictures(self.good["pptx"])
        self.assertEqual(status, 200, answer[:300])
        self.assertEqual(server.terminate(), 0)
        self.assertIn(499, [line["status"] for line in server.log()])
        self.assert_nothing_left()

    def runtime_left(self):
        runtime = self.environment["XDG_RUNTIME_DIR"]
        return [os.path.join(root, name) for root, folders, files in os.walk(runtime)
                for name in folders + files]

    def test_nothing_is_left_of_a_killed_screen_converter_or_server(self):
        server = self.server("--jobs", "1")
        server.wait_ready()
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            # The screen of one deck, then the converter of the next: each answered, each
            # replaced.
            for victim, status in (("Xvfb", 500), ("vistrello-serve", 503)):
                running = self.long_deck_at_work(pool, server)
                time.sleep(1)
                for pid in named(descendants(server.process.pid), victim):
                    if pid != server.process.pid:
                        os.kill(pid, signal.SIGKILL)
                got = running.result()
                self.assertGreaterEqual(got[0], 400, got[2][:300])
            self.assertEqual(server.pictures(self.good["pptx"])[0], 200)
        self.assertEqual(server.terminate(), 0)
        self.assert_nothing_left()
        self.assertEqual(self.runtime_left(), [])
        # A server killed mid-deck leaves its folder, the client's deck in it; the next start
        # of the same user's removes it, and nothing of a server that runs.
        first, second = self.server("--jobs", "1"), self.server("--jobs", "1")
        first.wait_ready()
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            running = self.long_deck_at_work(pool, first)
            first.process.kill()
            first.process.wait(30)
            self.assertRaises(Exception, running.result)
        deadline = time.monotonic() + 30
        while self.ours_left() and time.monotonic() < deadline:
            time.sleep(0.1)
        folders = os.path.join(self.cache, "vistrello")
        dead = [name for name in os.listdir(folders)
                if name.startswith(f"server-{first.process.pid}-")]
        self.assertEqual(len(dead), 1, os.listdir(folders))
        third = self.server("--jobs", "1")
        self.assertNotIn(dead[0], os.listdir(folders))
        self.assertEqual(len([n for n in os.listdir(folders) if n.startswith("server-")]), 2)
        self.assertEqual(second.terminate(), 0)
        self.assertEqual(third.terminate(), 0)
        self.assert_nothing_left()


class Load(ServerCase):
    def test_a_hundred_requests_from_eight_clients_are_all_right(self):
        server = self.server("--jobs", "4", "--queue", "8", "--restart-after", "10")
        server.wait_ready()
        decks = [("pptx", 3), ("odp", 3), ("ppt", 3)]

        def one(n):
            extension, slides = decks[n % len(decks)]
            status, _, body = server.pictures(self.good[extension], {"size": "640x480"})
            return n, status, body

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            answers = list(pool.map(one, range(100)))
        for n, status, body in answers:
            with self.subTest(request=n):
                self.assertEqual(status, 200, body[:300])
                self.assert_zip_of_slides(body, 3, (640, 480))
        self.assertGreaterEqual(server.metric("vistrello_converter_restarts_total"), 4)
        self.assertEqual(server.metric("vistrello_pictures_total"), 300)
        self.assertEqual(server.terminate(), 0)
        self.assert_nothing_left()

    def test_ready_stays_200_through_a_restart_while_another_converter_is_free(self):
        server = self.server("--jobs", "2", "--restart-after", "1")
        server.wait_ready()
        statuses, done = [], threading.Event()

        def probe():
            while not done.is_set():
                statuses.append(server.request("GET", "/ready")[0])
                time.sleep(0.05)

        prober = threading.Thread(target=probe)
        prober.start()
        try:
            for _ in range(3):
                self.assertEqual(server.pictures(self.good["odp"], {"size": "640x480"})[0], 200)
            time.sleep(1)
        finally:
            done.set()
            prober.join()
        self.assertGreaterEqual(server.metric("vistrello_converter_restarts_total"), 3)
        self.assertGreater(len(statuses), 10)
        self.assertEqual(set(statuses), {200})

    def test_sigterm_lets_running_requests_finish_and_refuses_new_ones(self):
        server = self.server("--jobs", "2", "--queue", "2")
        server.wait_ready()
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            running = [pool.submit(server.pictures, self.good[e], {"size": "640x480"})
                       for e in ("odp", "pptx")]
            server.wait_busy(2)
            server.process.send_signal(signal.SIGTERM)
            time.sleep(0.3)
            self.assert_error(server.pictures(self.good["odp"]), 503, "stopped")
            self.assertEqual(server.request("GET", "/ready")[0], 503)
            for answer in running:
                status, _, body = answer.result()
                self.assertEqual(status, 200, body[:300])
        self.assertEqual(server.process.wait(60), 0)
        self.assert_nothing_left()

    def test_what_runs_past_the_grace_is_ended_and_told_503(self):
        server = self.server("--jobs", "1", "--grace", "2")
        server.wait_ready()
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            running = self.long_deck_at_work(pool, server)
            begun = time.monotonic()
            server.process.send_signal(signal.SIGTERM)
            self.assert_error(running.result(), 503, "stopped")
        self.assertEqual(server.process.wait(60), 0)
        self.assertLess(time.monotonic() - begun, 30)
        self.assert_nothing_left()


class Receiver:
    """A callback's receiver on loopback: answers each POST with the next status of `answers`
    (204 once they run out) and keeps what it was sent."""

    def __init__(self, answers=(), address="127.0.0.1", port=0):
        self.answers = list(answers)
        self.got = []
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                receiver.got.append((time.monotonic(), dict(self.headers), body))
                status = receiver.answers.pop(0) if receiver.answers else 204
                self.send_response(status)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *_):
                pass

        self.http = http.server.ThreadingHTTPServer((address, port), Handler)
        self.url = f"http://{address}:{self.http.server_port}/hooks/deck"
        threading.Thread(target=self.http.serve_forever, daemon=True).start()

    def close(self):
        self.http.shutdown()
        self.http.server_close()


class Platform(ServerCase):
    SECRET = b"callback-s3cret"

    def callback_server(self, *arguments):
        secret = os.path.join(self.work, "callback-secret")
        with open(secret, "wb") as file:
            file.write(self.SECRET + b"\n")
        os.chmod(secret, 0o600)
        return self.server("--jobs", "1", "--callback-secret-file", secret, *arguments)

    def receiver(self, answers=()):
        receiver = Receiver(answers)
        self.addCleanup(receiver.close)
        return receiver

    def assert_signed(self, headers, body):
        """The delivery passes the receiver's check that docs/tasks.md gives, in Python and in
        Node.js, and no copy of it with another time, job, status or kind does."""
        stamp = headers["X-Vistrello-Timestamp"]
        self.assertLess(abs(time.time() - int(stamp)), 120)
        self.assertTrue(hmac.compare_digest(
            headers["X-Vistrello-Signature"],
            "sha256=" + hmac.new(self.SECRET, ".".join(
                [stamp, headers["X-Vistrello-Job"], headers["X-Vistrello-Status"],
                 headers.get("X-Vistrello-Error", ""), ""]).encode() + body,
                hashlib.sha256).hexdigest()), headers)
        replays = [{**headers, "X-Vistrello-Timestamp": str(int(stamp) + 1)},
                   {**headers, "X-Vistrello-Job": uuid.uuid4().hex},
                   {**headers, "X-Vistrello-Status": "200" if headers["X-Vistrello-Status"]
                    != "200" else "422"},
                   {**headers, "X-Vistrello-Error": "damaged"
                    if headers.get("X-Vistrello-Error") != "damaged" else "failed"}]
        with open(os.path.join(ROOT, "docs", "tasks.md"), encoding="utf-8") as file:
            guide = file.read()
        python = re.search(r"```python\n(import hashlib.*?def verified.*?)```", guide, re.S)
        scope = {}
        exec(python.group(1), scope)  # noqa: S102 - the project's own document
        self.assertTrue(scope["verified"](self.SECRET, headers, body))
        for replay in replays:
            self.assertFalse(scope["verified"](self.SECRET, replay, body), replay)
        node = re.search(r"```js\n(.*?function verified.*?)```", guide, re.S).group(1)
        cases = [{k.lower(): v for k, v in each.items()} for each in [headers, *replays]]
        checked = subprocess.run(
            ["node", "-e", node + "const [secret, body, cases] = JSON.parse("
             "require('fs').readFileSync(0, 'utf8')); console.log(JSON.stringify(cases.map("
             "h => verified(secret, h, Buffer.from(body, 'base64')))));"],
            input=json.dumps([self.SECRET.decode(), base64.b64encode(body).decode(), cases]),
            capture_output=True, text=True, timeout=60)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertEqual(json.loads(checked.stdout), [True] + [False] * len(replays))

    def wait_job(self, server, job, state, limit=120):
        """The job's states seen until it is in `state`."""
        seen, deadline = [], time.monotonic() + limit
        while time.monotonic() < deadline:
            status, _, body = server.request("GET", f"/v1/jobs/{job}")
            self.assertEqual(status, 200, body)
            now = json.loads(body)
            if not seen or seen[-1] != now["state"]:
                seen.append(now["state"])
            if now["state"] == state:
                return seen, now
            time.sleep(0.05)
        raise AssertionError(f"job {job} was not {state} within {limit} s: {seen}")

    def test_a_callback_is_signed_retried_and_its_job_told_through_its_states(self):
        receiver = self.receiver([500, 503])
        server = self.callback_server("--callback-allow", "127.0.0.1")
        server.wait_ready()
        begun = time.monotonic()
        status, headers, body = server.pictures(self.good["pptx"], {"callback": receiver.url,
                                                                   "size": "640x480"})
        self.assertEqual(status, 202, body)
        job = json.loads(body)
        self.assertEqual((job["state"], headers["Location"]), ("queued", f"/v1/jobs/{job['id']}"))
        seen, done = self.wait_job(server, job["id"], "delivered")
        self.assertEqual([s for s in ["queued", "converting", "delivering", "delivered"]
                          if s in seen], seen)
        self.assertIn("converting", seen)
        self.assertEqual((done["status"], done["attempts"]), (200, 3))
        # Twice refused, then taken: each try signed, the waits between them longer.
        self.assertEqual(len(receiver.got), 3)
        times = [at - begun for at, _, _ in receiver.got]
        self.assertGreater(times[2] - times[1], times[1] - times[0])
        for _, sent, zipped in receiver.got:
            self.assert_signed(sent, zipped)
            self.assertEqual((sent["Content-Type"], sent["X-Vistrello-Job"],
                              sent["X-Vistrello-Status"]), ("application/zip", job["id"], "200"))
        self.assert_zip_of_slides(receiver.got[-1][2], 3, (640, 480))
        # A deck that fails is called back with its error.
        broken = os.path.join(self.work, "broken.pptx")
        with open(self.good["pptx"], "rb") as whole, open(broken, "wb") as half:
            half.write(whole.read()[:9000])
        status, _, body = server.pictures(broken, {"callback": receiver.url})
        self.assertEqual(status, 202, body)
        self.wait_job(server, json.loads(body)["id"], "delivered")
        _, sent, error = receiver.got[-1]
        self.assert_signed(sent, error)
        self.assertEqual((sent["Content-Type"], sent["X-Vistrello-Status"],
                          sent["X-Vistrello-Error"], json.loads(error)["kind"]),
                         ("application/json", "422", "damaged", "damaged"))
        # An IPv4-mapped address is called as the IPv4 address it maps, which is allowed.
        mapped = receiver.url.replace("127.0.0.1", "[::ffff:127.0.0.1]")
        status, _, body = server.pictures(self.good["odp"], {"callback": mapped,
                                                            "size": "640x480"})
        self.assertEqual(status, 202, body)
        self.wait_job(server, json.loads(body)["id"], "delivered")
        self.assert_zip_of_slides(receiver.got[-1][2], 3, (640, 480))
        self.assertEqual(server.metric('vistrello_callbacks_total{result="delivered"}'), 3)
        self.assertEqual([server.metric(f'vistrello_callback_attempts_total{{result="{r}"}}')
                          for r in ("delivered", "refused", "unreached")], [3, 2, 0])
        # Each try is logged with its job, its number, what came of it and when the next is.
        tries = [line for line in map(json.loads, (l for l in server.lines if l.startswith("{")))
                 if line.get("job") == job["id"] and "attempt" in line]
        self.assertEqual([(t["attempt"], t.get("status"), t.get("error"),
                           t.get("next_try_seconds")) for t in tries],
                         [(1, 500, "the receiver answered 500", 1),
                          (2, 503, "the receiver answered 503", 2), (3, 204, None, None)])
        self.assertEqual(tries[0]["message"], f"the callback of job {job['id']} failed at try 1: "
                                              "the receiver answered 500; tried again in 1 s")
        self.assert_error(server.request("GET", "/v1/jobs/0123"), 404, "usage",
                          "^no job 0123 here: a job is known to the replica that took it")
        self.assertEqual(server.terminate(), 0)
        self.assert_nothing_left()

    def test_a_video_by_callback_is_delivered_whole_signed_and_named_after_its_deck(self):
        receiver = self.receiver()
        server = self.callback_server("--callback-allow", "127.0.0.1")
        server.wait_ready()
        deck = os.path.join(self.work, "Ünïcode talk.odp")
        make_deck.make_deck(deck, 3, seconds=2)
        status, _, body = server.pictures(deck, {"callback": receiver.url, "video": "webm",
                                                 "size": "640x360", "mute": "true"})
        self.assertEqual(status, 202, body)
        job = json.loads(body)["id"]
        # As it records, its job says how far it has got of the show's 6 s.
        deadline, seen = time.monotonic() + 120, []
        while time.monotonic() < deadline:
            now = json.loads(server.request("GET", f"/v1/jobs/{job}")[2])
            if "video" in now:
                seen.append(now["video"])
            if now["state"] in ("delivering", "delivered"):
                break
            time.sleep(0.2)
        self.assertTrue(seen, "no recording was told")
        self.assertEqual({each["expected"] for each in seen}, {6.0})
        self.assertLess(seen[0]["seconds"], seen[-1]["seconds"], seen)
        self.wait_job(server, job, "delivered")
        [(_, sent, video)] = receiver.got
        self.assert_signed(sent, video)
        self.assertEqual((sent["Content-Type"], sent["X-Vistrello-Job"], sent["X-Vistrello-Status"]),
                         ("video/webm", job, "200"))
        self.assertEqual(sent["Content-Disposition"],
                         "attachment; filename=\"__n__code talk.webm\"; "
                         "filename*=UTF-8''%C3%9Cn%C3%AFcode%20talk.webm")
        report = json.loads(sent["X-Vistrello-Report"])
        self.assertEqual((report["video"]["file"], report["slides"]), ("Ünïcode talk.webm", 3))
        path = os.path.join(self.work, "delivered.webm")
        with open(path, "wb") as file:
            file.write(video)
        form_facts, stream = probe(path)
        self.assertEqual((stream["codec_name"], stream["width"]), ("vp9", 640))
        self.assertAlmostEqual(float(form_facts["duration"]), 6.0, delta=3 / 30)
        self.assertEqual(sound_streams(path), [])
        self.assertEqual(server.terminate(), 0)
        self.assert_nothing_left()

    def test_accepted_jobs_outlive_a_killed_server_and_a_stopped_one_and_are_delivered_once(self):
        receiver = self.receiver([503] * 1000)  # down, for now
        first = self.callback_server("--callback-allow", "127.0.0.1")
        first.wait_ready()
        # One converted and being delivered, one still converting, as the server is killed.
        status, _, body = first.pictures(self.good["odp"], {"callback": receiver.url,
                                                           "size": "640x480"})
        self.assertEqual(status, 202, body)
        delivering = json.loads(body)["id"]
        self.wait_job(first, delivering, "delivering")
        status, _, body = first.pictures(self.long, {"callback": receiver.url,
                                                    "size": "320x180"})
        self.assertEqual(status, 202, body)
        converting = json.loads(body)["id"]
        self.wait_job(first, converting, "converting")
        first.process.kill()
        first.process.wait(30)
        # The next server, receiver still down, takes both up; stopped, it leaves them.
        second = self.callback_server("--callback-allow", "127.0.0.1")
        second.wait_ready()
        self.assertEqual(self.wait_job(second, delivering, "delivering")[1]["status"], 200)
        self.wait_job(second, converting, "delivering", limit=240)
        began = time.monotonic()
        self.assertEqual(second.terminate(), 0)
        self.assertLess(time.monotonic() - began, 30)
        self.assertTrue(any(f"the callback of job {delivering} is left in the job store" in line
                            for line in second.lines), second.lines)
        # The receiver back, a third delivers each once, whole.
        got_before = len(receiver.got)
        receiver.answers.clear()
        third = self.callback_server("--callback-allow", "127.0.0.1")
        self.wait_job(third, delivering, "delivered")
        self.wait_job(third, converting, "delivered")
        self.assert_delivered_once(receiver, got_before, delivering, converting)
        self.assertEqual(third.terminate(), 0)

    def assert_delivered_once(self, receiver, got_before, delivering, converting):
        """Since `got_before`, the 3-slide deck's job and the 150-slide deck's were each
        delivered once, whole; every delivery was signed."""
        delivered = [(sent["X-Vistrello-Job"], zipped) for _, sent, zipped in
                     receiver.got[got_before:] if sent["X-Vistrello-Status"] == "200"]
        self.assertEqual(sorted(job for job, _ in delivered), sorted([delivering, converting]))
        for job, zipped in delivered:
            self.assertEqual(zipfile.ZipFile(io.BytesIO(zipped)).testzip(), None)
        by_job = dict(delivered)
        self.assert_zip_of_slides(by_job[delivering], 3, (640, 480))
        self.assertEqual(json.loads(zipfile.ZipFile(io.BytesIO(by_job[converting])).read(
            "pictures.json"))["slides"], 150)
        for _, sent, zipped in receiver.got:
            self.assert_signed(sent, zipped)

    def test_a_receiver_down_for_30_s_gets_the_delivery_once_it_is_back(self):
        with socket.socket() as free:
            free.bind(("127.0.0.1", 0))
            port = free.getsockname()[1]
        server = self.callback_server("--callback-allow", "127.0.0.1")
        status, _, body = server.pictures(self.good["odp"], {
            "callback": f"http://127.0.0.1:{port}/hooks/deck", "size": "640x480"})
        self.assertEqual(status, 202, body)
        job = json.loads(body)["id"]
        accepted = time.monotonic()
        _, now = self.wait_job(server, job, "delivering")
        time.sleep(max(0, 30 - (time.monotonic() - accepted)))
        now = json.loads(server.request("GET", f"/v1/jobs/{job}")[2])
        # libcurl's own words: 7.88 (Debian 12) and 8.14 (Debian 13) spell them apart.
        self.assertEqual(now["state"], "delivering")
        self.assertIn(now["delivery_error"],
                      ("Couldn't connect to server", "Could not connect to server"))
        receiver = Receiver(port=port)
        self.addCleanup(receiver.close)
        _, done = self.wait_job(server, job, "delivered", limit=90)
        [(_, sent, zipped)] = receiver.got
        self.assert_signed(sent, zipped)
        self.assert_zip_of_slides(zipped, 3, (640, 480))
        self.assertGreaterEqual(done["attempts"], 5)
        self.assertEqual(
            server.metric('vistrello_callback_attempts_total{result="unreached"}'),
            done["attempts"] - 1)
        self.assertEqual(server.terminate(), 0)

    def redis(self, password="job-store-s3cret"):
        """A redis-server of the test's own on loopback, keeping nothing on disk, which the
        test's servers are given the password of; its URL."""
        self.environment["VISTRELLO_JOB_STORE_PASSWORD"] = password
        with socket.socket() as free:
            free.bind(("127.0.0.1", 0))
            port = free.getsockname()[1]
        # Not of the test's processes that the server's end must take along.
        folder = tempfile.mkdtemp(prefix="vistrello-redis-")
        self.addCleanup(shutil.rmtree, folder, True)
        process = subprocess.Popen(
            ["redis-server", "-", "--bind", "127.0.0.1", "--port", str(port), "--save", "",
             "--appendonly", "no", "--dir", folder], stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL)
        process.stdin.write(f"requirepass {password}\n".encode())
        process.stdin.close()
        self.addCleanup(lambda: (process.kill(), process.wait()))
        deadline = time.monotonic() + 30
        while True:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=5) as connection:
                    connection.sendall(b"PING\r\n")
                    if connection.recv(16).startswith(b"-NOAUTH"):
                        return f"redis://127.0.0.1:{port}"
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)

    def test_servers_on_one_redis_answer_for_each_others_jobs_and_deliver_a_killed_ones_once(self):
        store = self.redis()
        receiver = self.receiver([503] * 1000)  # down, for now
        first, second = (self.callback_server("--callback-allow", "127.0.0.1", "--job-store",
                                              store) for _ in range(2))
        first.wait_ready()
        status, _, body = first.pictures(self.good["odp"], {"callback": receiver.url,
                                                           "size": "640x480"})
        self.assertEqual(status, 202, body)
        delivering = json.loads(body)["id"]
        # The other server answers for it as the first one saves it.
        _, seen = self.wait_job(second, delivering, "delivering")
        self.assertEqual((seen["id"], seen["status"]), (delivering, 200))
        status, _, body = first.pictures(self.long, {"callback": receiver.url,
                                                    "size": "320x180"})
        self.assertEqual(status, 202, body)
        converting = json.loads(body)["id"]
        self.wait_job(first, converting, "converting")
        self.assertEqual(self.wait_job(second, converting, "queued")[1]["id"], converting)
        first.process.kill()
        first.process.wait(30)
        # Once the first one's hold lapses, the second takes both up and delivers each once.
        receiver.answers.clear()
        got_before, killed = len(receiver.got), time.monotonic()
        self.wait_job(second, delivering, "delivered", limit=60)
        self.assertLess(time.monotonic() - killed, 40)
        self.wait_job(second, converting, "delivered", limit=240)
        self.assert_delivered_once(receiver, got_before, delivering, converting)
        # Stopped, a server leaves its jobs to the next at once; what was delivered is told.
        self.assertEqual(second.terminate(), 0)
        third = self.callback_server("--job-store", store)
        self.assertEqual(self.wait_job(third, converting, "delivered", limit=5)[0], ["delivered"])
        self.assertEqual(third.terminate(), 0)
        self.assert_nothing_left()

    def test_a_job_store_out_of_reach_is_said_at_start_and_a_wrong_one_refused(self):
        with socket.socket() as free:
            free.bind(("127.0.0.1", 0))
            port = free.getsockname()[1]
        secret = os.path.join(self.work, "callback-secret")
        with open(secret, "wb") as file:
            file.write(self.SECRET + b"\n")
        os.chmod(secret, 0o600)
        guarded = self.redis()
        self.environment["VISTRELLO_JOB_STORE_PASSWORD"] = "not the store's"
        for store, status, error in [
            (f"redis://127.0.0.1:{port}", 1,
             f"the job store redis://127.0.0.1:{port} cannot be reached: Connection refused"),
            (guarded, 1, f"the job store {guarded} refused its password"),
            ("redis://user:secret@127.0.0.1:6379/2", 2,
             "invalid job store 'redis://user:secret@127.0.0.1:6379/2': it is a folder or "
             "redis://HOST:PORT"),
        ]:
            with self.subTest(store=store):
                done = subprocess.run([SERVER, "--listen", "127.0.0.1:0", "--callback-secret-file",
                                       secret, "--job-store", store], env=self.environment,
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(error, done.stderr)

    def test_answers_kept_for_callbacks_are_bounded_in_bytes_and_a_job_past_it_told_why(self):
        status, _, zipped = self.server().pictures(self.good["odp"], {"size": "640x480"})
        self.assertEqual(status, 200)
        size = len(zipped)
        receiver = self.receiver([503] * 1000)  # down, for now
        # Room for one answer waiting, not two; none of the third's size.
        server = self.callback_server("--callback-allow", "127.0.0.1", "--callback-bytes",
                                      str(size * 3 // 2))
        jobs = []
        for deck, fields in [(self.good["odp"], {"size": "640x480"}),
                             (self.good["odp"], {"size": "640x480"}),
                             (self.good["pptx"], {"size": "1920x1080"})]:
            status, _, body = server.pictures(deck, {"callback": receiver.url, **fields})
            self.assertEqual(status, 202, body)
            jobs.append(json.loads(body)["id"])
            self.wait_job(server, jobs[-1], "delivering")
        told = [self.wait_job(server, job, "delivering")[1] for job in jobs]
        self.assertEqual([(t["status"], t.get("kind")) for t in told],
                         [(200, None), (503, "busy"), (422, "limit-reached")])
        # Its report's times make an answer a byte more or less than another.
        self.assertRegex(told[1]["error"],
                         rf"^its answer of \d+ bytes is more than what is left of the "
                         rf"{size * 3 // 2} bytes of answers this server keeps for their callbacks$")
        self.assertRegex(told[2]["error"], r"^its answer of \d+ bytes is more than the "
                                            rf"{size * 3 // 2} bytes of answers")
        # Once the first is delivered, its room is free again.
        receiver.answers.clear()
        for job in jobs:
            self.wait_job(server, job, "delivered")
        status, _, body = server.pictures(self.good["odp"], {"callback": receiver.url,
                                                            "size": "640x480"})
        self.assertEqual(self.wait_job(server, json.loads(body)["id"], "delivered")[1]["status"],
                         200)
        by_job = {sent["X-Vistrello-Job"]: (sent, body) for _, sent, body in receiver.got
                  if sent["X-Vistrello-Status"] != "200" or sent["X-Vistrello-Job"] != jobs[0]}
        sent, body = by_job[jobs[1]]
        self.assertEqual((sent["X-Vistrello-Error"], json.loads(body)["kind"]), ("busy", "busy"))
        self.assertEqual(server.terminate(), 0)

    def test_a_callback_never_taken_is_dropped_once_its_retries_run_out(self):
        receiver = self.receiver([500] * 100)
        server = self.callback_server("--callback-allow", "127.0.0.1/32",
                                      "--callback-retry", "4")
        status, _, body = server.pictures(self.good["odp"], {"callback": receiver.url,
                                                            "size": "640x480"})
        self.assertEqual(status, 202, body)
        _, failed = self.wait_job(server, json.loads(body)["id"], "failed")
        self.assertEqual((failed["status"], failed["delivery_error"]),
                         (200, "the receiver answered 500"))
        self.assertGreaterEqual(failed["attempts"], 2)
        self.assertEqual(len(receiver.got), failed["attempts"])
        self.assertEqual(server.metric('vistrello_callbacks_total{result="dropped"}'), 1)
        self.assertEqual(server.metric('vistrello_callback_attempts_total{result="refused"}'),
                         failed["attempts"])
        self.assertEqual(server.terminate(), 0)
        self.assert_nothing_left()

    def test_a_client_generated_from_the_document_converts_decks_and_reads_jobs_as_typed(self):
        receiver = self.receiver()
        server = self.callback_server("--callback-allow", "127.0.0.1")
        server.wait_ready()
        tools = os.path.join(ROOT, "tests", "tools", "node_modules")
        project = os.path.join(self.work, "client")
        shutil.copytree(os.path.join(ROOT, "tests", "server", "client"), project)
        os.symlink(os.path.abspath(tools), os.path.join(project, "node_modules"))
        status, _, document = server.request("GET", "/v1/openapi.json")
        self.assertEqual(status, 200)
        with open(os.path.join(self.work, "openapi.json"), "wb") as file:
            file.write(document)

        def run(*command):
            done = subprocess.run(command, cwd=project, capture_output=True, text=True,
                                  timeout=300, env={**os.environ, "OPENAPI_DOCUMENT":
                                                    os.path.join(self.work, "openapi.json")})
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            return done.stdout

        # Generated from what the server serves, compiled as strict as TypeScript is.
        run(os.path.join(tools, ".bin", "openapi-ts"), "-f", "openapi-ts.config.mjs")
        run(os.path.join(tools, ".bin", "tsc"), "-p", ".")
        with open(os.path.join(project, "out", "package.json"), "w") as file:
            file.write('{"type": "commonjs"}\n')
        said = json.loads(run("node", "out/convert.js", f"http://127.0.0.1:{server.port}",
                              self.good["odp"], receiver.url, self.work))
        self.assertEqual(said["form"]["status"], 200)
        self.assertEqual(said["raw"]["status"], 200)
        with open(os.path.join(self.work, "form.zip"), "rb") as file:
            self.assert_zip_of_slides(file.read(), 3, (640, 360), "form-")
        with open(os.path.join(self.work, "raw.zip"), "rb") as file:
            report = self.assert_zip_of_slides(file.read(), 3, (320, 180))
        self.assertEqual(report["deck"], "talk.odp")
        self.assertEqual(said["refused"], {"status": 400, "kind": "usage", "error":
                                           "invalid size 'big': it is WIDTHxHEIGHT, for "
                                           "instance 1920x1080"})
        job = said["taken"]["id"]
        self.assertEqual((said["taken"]["status"], said["taken"]["state"]), (202, "queued"))
        self.assertEqual((said["job"]["status"], said["job"]["id"]), (200, job))
        self.wait_job(server, job, "delivered")
        [(_, sent, zipped)] = receiver.got
        self.assertEqual(sent["X-Vistrello-Job"], job)
        self.assert_signed(sent, zipped)
        self.assert_zip_of_slides(zipped, 3)
        self.assertEqual(server.terminate(), 0)

    def test_a_callback_to_a_host_not_allowed_is_refused_before_anything_is_converted(self):
        # Something listens there: nothing must reach it.
        listener = socket.create_server(("127.0.0.2", 0))
        self.addCleanup(listener.close)
        listener.setblocking(False)
        port = listener.getsockname()[1]
        server = self.callback_server("--callback-allow", "127.0.0.1,hooks.example")
        not_allowed = "is not one it may call: this server calls back only the hosts and " \
                      "networks of its --callback-allow$"
        for url, error in [
                (f"http://127.0.0.2:{port}/", f"^the callback's host 127.0.0.2 {not_allowed}"),
                (f"http://[::ffff:127.0.0.2]:{port}/", "^the callback's host ::ffff:127.0.0.2 "),
                ("http://10.1.2.3/", f"^the callback's host 10.1.2.3 {not_allowed}"),
                ("http://169.254.169.254/latest/", "^the callback's host 169.254.169.254 "),
                ("http://[::1]:8080/", "^the callback's host ::1 "),
                (f"http://localhost:{port}/", f"^the callback's host localhost {not_allowed}"),
                ("http://203.0.113.7/", f"^the callback's host 203.0.113.7 {not_allowed}"),
                (f"ftp://127.0.0.1:{port}/", "^invalid callback 'ftp://127.0.0.1:\\d+/': it is "
                                             "an http or https URL with a host$"),
                ("not a url", "^invalid callback 'not a url': it is an http or https URL")]:
            with self.subTest(url=url):
                self.assert_error(server.pictures(self.good["odp"], {"callback": url}), 400,
                                  "usage", error)
        with self.assertRaises(BlockingIOError):
            listener.accept()
        self.assertEqual(server.metric("vistrello_pictures_total"), 0)
        for result in ("delivered", "refused", "unreached"):
            self.assertEqual(
                server.metric(f'vistrello_callback_attempts_total{{result="{result}"}}'), 0)
        # Without a secret, no callback is sent at all.
        plain = self.server("--jobs", "1", "--callback-allow", "127.0.0.1")
        self.assert_error(plain.pictures(self.good["odp"], {"callback": "http://127.0.0.1/"}),
                          400, "usage", "^this server sends no callbacks: it was started "
                                        "without --callback-secret-file$")
        refused = subprocess.run([SERVER, "--callback-allow", "10.0.0.0/33"],
                                 capture_output=True, text=True, timeout=30)
        self.assertEqual(refused.returncode, 2)
        self.assertIn("invalid network '10.0.0.0/33' to call back: its prefix is 0 to 32",
                      refused.stderr)

    def test_every_line_of_standard_error_is_one_json_object(self):
        server = self.server("--jobs", "1")
        self.assertEqual(server.pictures(self.good["odp"], {"size": "640x480"})[0], 200)
        self.assertEqual(server.pictures(self.good["odp"], {"size": "1x1"})[0], 400)
        self.assertEqual(server.terminate(), 0)
        objects = [json.loads(line) for line in server.lines]
        self.assertTrue(all(isinstance(each, dict) for each in objects))
        said = [each.get("message") for each in objects]
        for expected in ("starting vistrello-server ", "listening on 127.0.0.1:",
                         "shutting down", "stopped"):
            self.assertTrue(any(m and m.startswith(expected) for m in said), (expected, said))
        self.assertEqual([each["status"] for each in objects if "method" in each], [200, 400])
        # For a person, lines of text.
        text = Server(self.work, "--jobs", "1", "--log-format", "text",
                      environment=self.environment)
        self.addCleanup(text.kill)
        self.assertEqual(text.request("GET", "/health")[0], 200)
        self.assertEqual(text.terminate(), 0)
        self.assertTrue(all(line.startswith("vistrello-server: ") for line in text.lines),
                        text.lines)
        self.assertIn("vistrello-server: shutting down", text.lines)


if __name__ == "__main__":
    unittest.main(verbosity=2)
