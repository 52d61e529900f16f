#!/usr/bin/env python3
"""The whole job, as a user runs it: the real program, the real office, real decks."""
import hashlib
import http.server
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "desktop"))
FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")
sys.path.insert(0, FIXTURES)
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import make_deck  # noqa: E402
import xdesktop as x  # noqa: E402
from pictures import close_to, hex_rgb, image_size, pixel  # noqa: E402,F401

from xdesktop import ARTIFACTS, TITLE  # noqa: E402


def offices_of_ours(cache=None):
    """The processes of the office on the test's own profile: another office of the same
    user, on a profile of its own, is not counted."""
    cache = cache or os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
    pattern = f"UserInstallation=file://{cache}/vistrello/office-profile"
    found = subprocess.run(["pgrep", "-u", str(os.getuid()), "-f", "--", pattern],
                           capture_output=True, text=True, timeout=30).stdout.split()
    return [int(pid) for pid in found if int(pid) != os.getpid()]


def office_of_ours_runs():
    return bool(offices_of_ours())


def wait_until_no_office_of_ours(timeout):
    deadline = time.monotonic() + timeout
    while office_of_ours_runs():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def no_office_window_is_shown():
    return not subprocess.run(["xdotool", "search", "--onlyvisible", "--class",
                               "soffice|libreoffice"], capture_output=True, timeout=30).stdout


def stays_absent(name, seconds):
    """True when no visible window named `name` appears within `seconds`."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                          capture_output=True, timeout=30).stdout:
            return False
        time.sleep(0.1)
    return True


def processes_carrying(variable):
    """The programs of the processes whose environment holds `variable` ("NAME=value")."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if variable.encode() in environ.read().split(b"\0"):
                    with open(f"/proc/{pid}/comm") as comm:
                        found.append(comm.read().strip())
        except OSError:
            continue
    return found


def digest(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


class EndToEndCase(x.ProgramTestCase):
    """A folder of the test's own for decks and pictures, and what the checks share."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vistrello-e2e-")
        super().setUp()

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.folder, ignore_errors=True)

    def deck(self, name, slides):
        path = os.path.join(self.folder, name)
        make_deck.make_deck(path, slides)
        return path

    def choose(self, path, window=None):
        # The dialog closes before the job hides the window: until then the window that is
        # visible is the one the job has not yet hidden.
        super().choose(path, window)
        window = window or self.window
        deadline = time.monotonic() + 30
        while window in subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                capture_output=True, text=True).stdout.split():
            if self.modal_open() or self.process.poll() is not None:
                return
            self.assertLess(time.monotonic(), deadline, "the job did not begin within 30 s")
            time.sleep(0.05)

    def wait_for_the_window_to_return(self, timeout):
        # Hidden while the show runs, then back.
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            visible = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                                     capture_output=True, text=True).stdout.split()
            if visible and not self.modal_open():
                return
            time.sleep(0.2)
        x.screenshot(os.path.join(ARTIFACTS, f"no-return-{self.id()}.png"))
        self.fail(f"the main window did not come back within {timeout} s")

    def modal_open(self):
        return any(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                                  capture_output=True).returncode == 0
                   for name in ("Vistrello", "Avertissement"))

    def pictures(self, deck):
        folder = os.path.splitext(deck)[0]
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def assert_slide_colours(self, deck, slides, first_colour=None, points=(), shown=None):
        """Picture n shows slide n (or slide shown[n - 1]), sampled at its corners and at
        `points`."""
        folder = os.path.splitext(deck)[0]
        width, height = x.screen_size()
        for n in slides:
            picture = os.path.join(folder, f"Image_{n:03d}.jpg")
            self.assertEqual(image_size(picture), (width, height), picture)
            # The corners too: the show's busy icon sits at the bottom left.
            for left, top in ((20, 20), (width - 40, height // 2), (width // 2, height - 40),
                              (12, height - 12), *points):
                actual = pixel(picture, left, top)
                expected = hex_rgb(make_deck.colour(shown[n - 1] if shown else n, first_colour))
                self.assertTrue(close_to(actual, expected),
                                f"{picture} at {left},{top} is {actual}, not slide {n}'s {expected}")

    def assert_effect_box_shown(self, deck, n):
        picture = os.path.join(os.path.splitext(deck)[0], f"Image_{n:03d}.jpg")
        width, height = x.screen_size()
        left, top, box_width, box_height = make_deck.EFFECT_BOX
        centre = (int((left + box_width / 2) * width), int((top + box_height / 2) * height))
        actual = pixel(picture, *centre)
        self.assertTrue(close_to(actual, hex_rgb(make_deck.EFFECT_COLOUR)),
                        f"{picture}: the box an effect shows is missing ({actual} at {centre})")

    def wait_for_picture(self, deck, n, timeout=90):
        path = os.path.join(os.path.splitext(deck)[0], f"Image_{n:03d}.jpg")
        deadline = time.monotonic() + timeout
        while not os.path.exists(path):
            self.assertLess(time.monotonic(), deadline, f"no {path} within {timeout} s")
            time.sleep(0.05)



class EndToEnd(EndToEndCase):
    def test_a_ppt_becomes_one_picture_per_slide_and_the_last_stays_on_the_clipboard(self):
        deck = self.deck("three.ppt", 3)
        copy = os.path.join(self.folder, "QEL_PPT.pps")
        self.choose(deck)
        self.wait_for_the_window_to_return(90)
        self.assertEqual(self.pictures(deck), ["Image_001.jpg", "Image_002.jpg", "Image_003.jpg"])
        self.assert_slide_colours(deck, [1, 2, 3])
        self.assertTrue(os.path.exists(copy))
        self.assertFalse(office_of_ours_runs())
        x.screenshot(os.path.join(ARTIFACTS, "after-a-job.png"))

        pasted = os.path.join(self.folder, "pasted.png")
        with open(pasted, "wb") as out:
            subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"],
                           stdout=out, check=True, timeout=20)
        self.assertEqual(image_size(pasted), x.screen_size())
        self.assertTrue(all(abs(a - e) <= 12 for a, e in
                            zip(pixel(pasted, 20, 20), hex_rgb(make_deck.colour(3)))))

        # Again on the same deck: the first picture is there, so the question comes.
        self.choose(deck)
        question = x.wait_for_window("Avertissement")
        x.screenshot(os.path.join(ARTIFACTS, "overwrite-question.png"))
        x.key(question, "Return")
        self.wait_for_the_window_to_return(90)
        self.assertEqual(len(self.pictures(deck)), 3)

        self.close_window()
        self.assertFalse(os.path.exists(copy))
        self.assertFalse(office_of_ours_runs())

    def signal_our_office_during_a_job(self, name, picture, signal_number):
        """Starts a job on a 12-slide deck and signals our office once `picture` is written."""
        deck = self.deck(name, 12)
        self.choose(deck)
        self.wait_for_picture(deck, picture)
        for pid in offices_of_ours():
            os.kill(pid, signal_number)
        return deck

    def test_a_frozen_office_ends_the_job_in_bounded_time_and_the_next_job_works(self):
        deck = self.signal_our_office_during_a_job("frozen.pps", 3, signal.SIGSTOP)
        stopped = time.monotonic()
        box = x.wait_for_window("Vistrello", timeout=45)
        self.assertLess(time.monotonic() - stopped, 32)
        x.screenshot(os.path.join(ARTIFACTS, "frozen-office-error.png"))
        x.key(box, "Return")
        self.wait_for_the_window_to_return(30)
        self.assertFalse(office_of_ours_runs())
        self.assert_slide_colours(deck, range(1, len(self.pictures(deck)) + 1))

        deck = self.deck("after.pps", 2)
        self.choose(deck)
        self.wait_for_the_window_to_return(90)
        self.assertEqual(self.pictures(deck), ["Image_001.jpg", "Image_002.jpg"])
        self.close_window()

    def test_a_killed_office_leaves_no_picture_of_the_desktop(self):
        deck = self.signal_our_office_during_a_job("killed.pps", 4, signal.SIGKILL)
        box = x.wait_for_window("Vistrello", timeout=30)
        x.key(box, "Return")
        self.wait_for_the_window_to_return(30)
        written = self.pictures(deck)
        self.assertLess(len(written), 12)
        self.assert_slide_colours(deck, range(1, len(written) + 1))
        self.close_window()

    def test_a_twelve_slide_show_numbers_up_to_twelve(self):
        deck = self.deck("twelve.pps", 12)
        self.choose(deck)
        self.wait_for_the_window_to_return(120)
        self.assertEqual(self.pictures(deck), [f"Image_{n:03d}.jpg" for n in range(1, 13)])
        self.assert_slide_colours(deck, [1, 10, 11, 12])
        self.assertFalse(os.path.exists(os.path.join(self.folder, "QEL_PPT.pps")))
        self.close_window()

    def test_a_file_that_is_no_presentation_ends_in_the_error_box(self):
        bad = os.path.join(self.folder, "noise.ppt")
        with open(bad, "wb") as out:
            out.write(random.Random(3).randbytes(50000))
        self.choose(bad)
        box = x.wait_for_window("Vistrello", timeout=60)
        # Known by its content before the office sees it, whatever its name says.
        self.assertEqual(x.box_text(box), f"Cannot open {bad}: it is not a presentation: its "
                         "content is none of PowerPoint 97-2003, PowerPoint 4.0 and 95, PowerPoint "
                         "2007 and later (OOXML), OpenDocument or flat OpenDocument.")
        x.screenshot(os.path.join(ARTIFACTS, "bad-file-error.png"))
        x.key(box, "Return")
        self.wait_for_the_window_to_return(30)
        self.assertEqual(self.pictures(bad), [])
        # The office of the failed job is still up; the next job uses it and ends it.
        deck = self.deck("one.ppt", 1)
        self.choose(deck)
        self.wait_for_the_window_to_return(90)
        self.assertEqual(self.pictures(deck), ["Image_001.jpg"])
        self.close_window()
        self.assertFalse(office_of_ours_runs())

    def test_an_office_left_running_by_a_failed_job_ends_with_the_program(self):
        # A deck the office fails to load: the job has taken the office by then.
        noise = os.path.join(self.folder, "noise.pps")
        with open(noise, "wb") as out:
            out.write(random.Random(3).randbytes(30000))
        self.choose(noise)
        box = x.wait_for_window("Vistrello", timeout=60)
        self.assertTrue(office_of_ours_runs())
        x.key(box, "Return")
        self.wait_for_the_window_to_return(30)
        self.close_window()
        self.assertFalse(office_of_ours_runs())


class AmongOtherPrograms(EndToEndCase):
    """The job beside what else the user runs on the same display."""

    def setUp(self):
        # A temporary folder of the test's own: what the office leaves there is seen.
        self.tmp = tempfile.mkdtemp(prefix="vistrello-e2e-tmp-")
        runtime = tempfile.mkdtemp(prefix="vistrello-e2e-runtime-")
        for folder in (self.tmp, runtime):
            self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        # A session's runtime folder, as a desk has: else the toolkit makes one in TMPDIR.
        self.environment = dict(os.environ, TMPDIR=self.tmp, XDG_RUNTIME_DIR=runtime)
        super().setUp()

    def wait_until_nothing_is_left_in_tmp(self, timeout):
        deadline = time.monotonic() + timeout
        while os.listdir(self.tmp) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(os.listdir(self.tmp), [])

    def start_vistrello(self, wrapper=()):
        """A second Vistrello, started as the user would start it (through `wrapper`)."""
        before = set(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                                    capture_output=True, text=True).stdout.split())
        # On the display the test names now.
        environment = dict(self.environment or os.environ, DISPLAY=os.environ["DISPLAY"])
        process = subprocess.Popen([*wrapper, x.PROGRAM], env=environment)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            found = set(subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                capture_output=True, text=True).stdout.split()) - before
            if found:
                return process, found.pop()
            time.sleep(0.1)
        self.fail("the second Vistrello showed no window")

    def wait_until_visible(self, window, timeout):
        """Until that program's main window is back after its job."""
        deadline = time.monotonic() + timeout
        while window not in subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                capture_output=True, text=True).stdout.split():
            self.assertLess(time.monotonic(), deadline, f"window {window} did not come back")
            time.sleep(0.2)

    def test_a_second_vistrello_gets_no_key_during_a_job_and_runs_its_own_job_after(self):
        deck = self.deck("first.pps", 10)
        other = self.deck("second.pps", 2)
        self.choose(deck)
        self.wait_for_picture(deck, 2)
        process, window = self.start_vistrello()
        x.key(window, "space")
        self.assertTrue(stays_absent("Open", 2))
        self.wait_until_visible(self.window, 90)
        self.assertEqual(self.pictures(deck), [f"Image_{n:03d}.jpg" for n in range(1, 11)])
        self.assert_slide_colours(deck, range(1, 11))

        self.choose(other, window)
        self.wait_for_picture(other, 2)
        self.wait_until_visible(window, 60)
        self.assert_slide_colours(other, [1, 2])
        x.key(window, "alt+F4")
        self.assertEqual(process.wait(timeout=20), 0)
        self.close_window()

    def test_the_users_own_office_gets_no_key_and_its_document_stays_unmodified(self):
        own = self.deck("own.ppt", 3)
        profile = tempfile.mkdtemp(prefix="vistrello-own-office-")
        pipe = f"vistrello-test-own-{os.getpid()}"
        office = subprocess.Popen(
            ["soffice", f"-env:UserInstallation=file://{profile}", "--norestore", "--nologo",
             f"--accept=pipe,name={pipe};urp;", own], env=self.environment)

        def end_office():
            office.terminate()
            try:
                office.wait(timeout=30)
            except subprocess.TimeoutExpired:
                office.kill()
                office.wait()
            shutil.rmtree(profile, ignore_errors=True)
            pipe_socket = f"/tmp/OSL_PIPE_{os.getuid()}_{pipe}"
            if os.path.exists(pipe_socket):
                os.unlink(pipe_socket)
        self.addCleanup(end_office)
        self.assertEqual(self.ask_own_office(pipe), "modified False slides 3")
        # The focus in its slide pane, where Enter adds a slide.
        # "own.ppt - LibreOffice Impress" under 7.4, with an em dash under 25.2.
        window = x.wait_for_window("own\\.ppt (-|—) LibreOffice Impress", timeout=60)
        x.run("xdotool", "windowactivate", "--sync", window)
        left, top, width, height = x.geometry(window)
        x.run("xdotool", "mousemove", str(left + 60), str(top + height // 3), "click", "1")
        time.sleep(1)

        deck = self.deck("mine.pps", 2)
        self.choose(deck)
        self.wait_for_the_window_to_return(90)
        self.assertEqual(self.pictures(deck), ["Image_001.jpg", "Image_002.jpg"])
        self.assertEqual(self.ask_own_office(pipe), "modified False slides 3")
        self.close_window()

    def ask_own_office(self, pipe):
        here = os.path.dirname(__file__)
        return subprocess.run(["/usr/bin/python3", os.path.join(here, "office_document.py"), pipe],
                              capture_output=True, text=True, check=True, timeout=120).stdout.strip()

    def test_vistrello_killed_mid_job_takes_its_office_with_it_within_10_s(self):
        deck = self.deck("killed-program.pps", 12)
        self.choose(deck)
        self.wait_for_picture(deck, 3)
        self.assertTrue(office_of_ours_runs())
        self.process.kill()
        self.process.wait()
        killed = time.monotonic()
        while office_of_ours_runs() and time.monotonic() - killed < 10:
            time.sleep(0.1)
        self.assertFalse(office_of_ours_runs(), "our office outlived Vistrello by 10 s")
        # No show is left over the desktop, nor the office's temporary files.
        self.assertTrue(no_office_window_is_shown())
        self.wait_until_nothing_is_left_in_tmp(10)

    def test_vistrello_killed_mid_ppt_job_leaves_no_copy_beside_the_deck(self):
        deck = self.deck("killed-program.ppt", 12)
        copy = os.path.join(self.folder, "QEL_PPT.pps")
        self.choose(deck)
        self.wait_for_picture(deck, 2)
        self.assertTrue(os.path.exists(copy))
        self.process.kill()
        self.process.wait()
        killed = time.monotonic()
        while os.path.exists(copy) and time.monotonic() - killed < 10:
            time.sleep(0.1)
        self.assertEqual(sorted(os.listdir(self.folder)), ["killed-program", "killed-program.ppt"])

    def second_display(self):
        """Another X display with its window manager, as a second seat of the same user has."""
        name_file = os.path.join(self.folder, "display")
        script = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "with-display.sh")
        server = subprocess.Popen(
            [script, "sh", "-c", f'echo "$DISPLAY" > {name_file}; exec sleep 900'],
            start_new_session=True)

        def end_server():
            os.killpg(server.pid, signal.SIGTERM)
            server.wait()
        self.addCleanup(end_server)
        def name():
            if not os.path.exists(name_file):
                return ""
            with open(name_file) as file:
                return file.read().strip()
        deadline = time.monotonic() + 30
        while not name():
            self.assertLess(time.monotonic(), deadline, "the second display did not start")
            time.sleep(0.1)
        return name()

    def test_without_a_session_bus_no_bus_daemon_outlives_the_program(self):
        # A display of its own: a bus started for another display would be taken again.
        deck = self.deck("talk.pps", 2)
        display, own_display = self.second_display(), os.environ["DISPLAY"]
        mark = str(os.getpid())
        saved = self.environment
        self.environment = {k: v for k, v in saved.items() if k != "DBUS_SESSION_BUS_ADDRESS"}
        self.environment["VISTRELLO_TEST_NO_BUS"] = mark
        try:
            os.environ["DISPLAY"] = display
            process, window = self.start_vistrello()
            self.choose(deck, window)
            self.wait_for_picture(deck, 2)
            self.wait_until_visible(window, 60)
            x.key(window, "alt+F4")
            self.assertEqual(process.wait(timeout=20), 0)
        finally:
            os.environ["DISPLAY"] = own_display
            self.environment = saved
        deadline = time.monotonic() + 10
        while processes_carrying(f"VISTRELLO_TEST_NO_BUS={mark}") and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(processes_carrying(f"VISTRELLO_TEST_NO_BUS={mark}"), [])
        self.close_window()

    def test_one_user_on_two_displays_gets_both_jobs_right_at_once(self):
        here, there = self.deck("here.pps", 8), self.deck("there.pps", 8)
        display, own_display = self.second_display(), os.environ["DISPLAY"]
        try:
            os.environ["DISPLAY"] = display
            process, window = self.start_vistrello()
            os.environ["DISPLAY"] = own_display
            self.choose(here)
            os.environ["DISPLAY"] = display
            self.choose(there, window)
            self.wait_for_picture(there, 8)
            self.wait_until_visible(window, 60)
            self.assertEqual(self.pictures(there), [f"Image_{n:03d}.jpg" for n in range(1, 9)])
            self.assert_slide_colours(there, range(1, 9))
            x.key(window, "alt+F4")
            self.assertEqual(process.wait(timeout=20), 0)
        finally:
            os.environ["DISPLAY"] = own_display
        self.wait_for_the_window_to_return(90)
        self.assertEqual(self.pictures(here), [f"Image_{n:03d}.jpg" for n in range(1, 9)])
        self.assert_slide_colours(here, range(1, 9))
        self.close_window()

    def test_decks_that_link_to_the_network_make_no_request(self):
        requests = []

        class Recorder(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                requests.append(self.path)
                self.send_error(404)

            def log_message(self, *args):
                pass

        # The decks are made first: the office that makes one may fetch its picture itself.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        picture = os.path.join(self.folder, "here.png")
        subprocess.run(["convert", "-size", "200x150", "xc:#00ff00", picture], check=True,
                       timeout=60)
        decks = {"old.ppt": 2, "open.odp": 1, "new.pptx": 1}
        for name in decks:
            deck, url = os.path.join(self.folder, name), f"http://127.0.0.1:{port}/{name}.png"
            if name.endswith(".ppt"):
                make_deck.make_deck(deck, 2, picture_url=url)
            else:
                make_deck.make_linked_deck(deck, url, picture)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Recorder)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        for name, slides in decks.items():
            with self.subTest(name):
                deck = os.path.join(self.folder, name)
                self.choose(deck)
                self.wait_for_the_window_to_return(90)
                self.assertEqual(self.pictures(deck),
                                 [f"Image_{n:03d}.jpg" for n in range(1, slides + 1)])
                self.assert_slide_colours(deck, range(1, slides + 1))
        self.assertEqual(requests, [])
        self.close_window()
        self.wait_until_nothing_is_left_in_tmp(10)

    def test_where_the_office_cannot_be_kept_off_the_network_the_job_says_why(self):
        deck = self.deck("mine.odp", 1)
        # A user of no privilege, where no more user namespaces may be made.
        process, window = self.start_vistrello(
            ["unshare", "--user", "--map-root-user", "sh", "-c",
             'echo 1 > /proc/sys/user/max_user_namespaces && exec unshare --user '
             '--map-user=1000 --map-group=1000 "$@"', "sh"])
        self.choose(deck, window)
        box = x.wait_for_window("Vistrello", timeout=60)
        self.assertRegex(x.box_text(box),
                         r"^LibreOffice cannot show the presentation: it cannot be started in a "
                         r"sandbox here: bwrap: .*max_user_namespaces above 0.*\)$")
        x.key(box, "Return")
        self.wait_until_visible(window, 30)
        self.assertEqual(self.pictures(deck), [])
        x.key(window, "alt+F4")
        self.assertEqual(process.wait(timeout=20), 0)
        self.close_window()



class AnotherLocalUser(EndToEndCase):
    """A second account on the machine, made for the test, tries to get in or in the way."""

    @classmethod
    def setUpClass(cls):
        if os.getuid() != 0:
            raise unittest.SkipTest("only root can make the second local user these tests need")
        cls.user = f"vistrello-other-{os.getpid()}"
        subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", cls.user],
                       check=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run(["userdel", cls.user], check=False)

    def as_other_user(self, code, *arguments):
        """Runs Python code as the other user; returns its process, its output piped."""
        # A session of its own: killing runuser alone would leave its child running.
        process = subprocess.Popen(
            ["runuser", "-u", self.user, "--", "/usr/bin/python3", "-c", code, *arguments],
            stdout=subprocess.PIPE, text=True, cwd="/", start_new_session=True)
        self.addCleanup(self.end, process)
        return process

    @staticmethod
    def end(process):
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()
        process.stdout.close()

    def test_cannot_connect_to_any_socket_of_our_office(self):
        started = time.time()
        deck = self.deck("private.pps", 6)
        self.choose(deck)
        self.wait_for_picture(deck, 2)
        prefix = f"OSL_PIPE_{os.getuid()}_"
        sockets = [os.path.join("/tmp", name) for name in os.listdir("/tmp")
                   if name.startswith(prefix)
                   and os.lstat(os.path.join("/tmp", name)).st_mtime >= started - 1]
        # The bridge's pipe and the office's own single-instance pipe.
        self.assertGreaterEqual(len(sockets), 2, sockets)
        attempt = self.as_other_user(
            "import socket, sys\n"
            "for path in sys.argv[1:]:\n"
            "    s = socket.socket(socket.AF_UNIX)\n"
            "    try:\n"
            "        s.connect(path); print('connected', path)\n"
            "    except OSError as error:\n"
            "        print('refused', path, error.errno)\n", *sockets)
        answers = attempt.communicate(timeout=30)[0].splitlines()
        self.assertEqual([a.split()[0] for a in answers], ["refused"] * len(sockets), answers)
        self.wait_for_the_window_to_return(90)
        self.assertEqual(len(self.pictures(deck)), 6)
        self.close_window()

    def test_a_squatted_office_pipe_ends_the_job_at_once_and_nothing_hangs(self):
        cache = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
        profile = os.path.join(cache, "vistrello", "office-profile")
        url = "file://" + profile
        digest = hashlib.md5(url.encode("utf-16-le")).digest()
        path = (f"/tmp/OSL_PIPE_{os.getuid()}_SingleOfficeIPC_"
                + "".join(f"{byte:x}" for byte in digest))
        self.assertFalse(office_of_ours_runs())
        if os.path.lexists(path):
            os.unlink(path)  # an orphan of an office killed earlier
        squatter = self.as_other_user(
            "import os, socket, sys, time\n"
            "s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); os.chmod(sys.argv[1], 0o777)\n"
            "s.listen(); print('ready', flush=True)\n"
            "while True: s.accept(); time.sleep(0.1)\n", path)
        self.assertEqual(squatter.stdout.readline().strip(), "ready")
        self.addCleanup(lambda: os.path.lexists(path) and os.unlink(path))

        deck = self.deck("squatted.pps", 2)
        begun = time.monotonic()
        self.choose(deck)
        box = x.wait_for_window("Vistrello", timeout=30)
        self.assertLess(time.monotonic() - begun, 20)
        x.screenshot(os.path.join(ARTIFACTS, "squatted-pipe-error.png"))
        x.key(box, "Return")
        self.wait_for_the_window_to_return(30)
        self.assertEqual(self.pictures(deck), [])
        self.assertFalse(office_of_ours_runs())

        self.end(squatter)
        os.unlink(path)
        self.choose(deck)
        self.wait_for_the_window_to_return(90)
        self.assertEqual(self.pictures(deck), ["Image_001.jpg", "Image_002.jpg"])
        self.close_window()

    def test_a_first_office_start_as_root_leaves_the_office_working_for_every_user(self):
        # An office with a new profile makes this machine-wide folder when it finds none, with
        # its own umask.
        cache = "/var/spool/libreoffice/uno_packages/cache/uno_packages"
        aside = f"{cache}.vistrello-test-{os.getpid()}"
        deck = self.deck("first.pps", 2)  # made by an office of the test's own first
        if os.path.lexists(cache):
            os.rename(cache, aside)

        def restore():
            shutil.rmtree(cache, ignore_errors=True)
            if os.path.lexists(aside):
                os.rename(aside, cache)
        self.addCleanup(restore)
        # Our office on a new profile, as on a machine where it never ran.
        profiles = tempfile.mkdtemp(prefix="vistrello-cache-")
        self.addCleanup(shutil.rmtree, profiles, True)
        x.ProgramTestCase.tearDown(self)
        self.environment = dict(os.environ, XDG_CACHE_HOME=profiles)
        x.ProgramTestCase.setUp(self)
        self.choose(deck)
        self.wait_for_the_window_to_return(120)
        self.assertEqual(self.pictures(deck), ["Image_001.jpg", "Image_002.jpg"])
        self.close_window()
        self.assertTrue(os.path.isdir(cache), "our office made no extension cache")
        for folder, _, _ in os.walk(cache):
            self.assertEqual(os.stat(folder).st_mode & 0o055, 0o055, folder)

        work = tempfile.mkdtemp(prefix="vistrello-other-office-")
        self.addCleanup(shutil.rmtree, work, True)
        flat = os.path.join(work, "deck.fodp")
        make_deck.make_deck(flat, 1)
        subprocess.run(["chown", "-R", self.user, work], check=True)
        converted = subprocess.run(
            ["runuser", "-u", self.user, "--", "env", f"HOME={work}", "soffice",
             f"-env:UserInstallation=file://{work}/profile", "--headless", "--norestore",
             "--convert-to", "pdf", "--outdir", work, flat],
            capture_output=True, text=True, timeout=180, cwd="/")
        self.assertEqual(converted.returncode, 0, converted.stderr)
        self.assertTrue(os.path.exists(os.path.join(work, "deck.pdf")))

    def test_a_link_planted_in_a_shared_folder_leaves_its_target_intact(self):
        os.chmod(self.folder, 0o711)
        shared = os.path.join(self.folder, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o777)
        target = os.path.join(self.folder, "important.txt")
        with open(target, "w") as file:
            file.write("mine")
        os.chmod(target, 0o600)
        planted = os.path.join(shared, "QEL_PPT.pps")
        self.as_other_user("import os, sys; os.symlink(sys.argv[1], sys.argv[2])",
                           target, planted).wait(timeout=30)
        self.assertTrue(os.path.islink(planted))

        deck = os.path.join(shared, "talk.ppt")
        make_deck.make_deck(deck, 2)
        self.choose(deck)
        self.wait_for_the_window_to_return(90)
        self.assertEqual(self.pictures(deck), ["Image_001.jpg", "Image_002.jpg"])
        with open(target) as file:
            self.assertEqual(file.read(), "mine")
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o600)
        self.assertFalse(os.path.islink(planted))
        self.close_window()


class FreshProfile(EndToEndCase):
    """The first job of a user who never ran Vistrello: no office profile yet."""

    def setUp(self):
        self.cache = tempfile.mkdtemp(prefix="vistrello-cache-")
        self.environment = dict(os.environ, XDG_CACHE_HOME=self.cache)
        super().setUp()

    def tearDown(self):
        super().tearDown()
        shutil.rmtree(self.cache, ignore_errors=True)

    def test_every_picture_is_its_slide_fully_built(self):
        deck = os.path.join(self.folder, "built.ppt")
        make_deck.make_deck(deck, 4, effects={2, 3}, fades={3}, first_colour="#000000")
        before = digest(deck)
        self.choose(deck)
        self.wait_for_the_window_to_return(120)
        self.assertEqual(self.pictures(deck), [f"Image_{n:03d}.jpg" for n in range(1, 5)])
        # A black first slide is a slide; a faded one is finished; effects are all shown.
        self.assert_slide_colours(deck, [1, 2, 3, 4], first_colour="#000000")
        self.assert_effect_box_shown(deck, 2)
        self.assert_effect_box_shown(deck, 3)
        self.assertEqual(digest(deck), before)
        x.screenshot(os.path.join(ARTIFACTS, "after-a-built-deck.png"))
        self.close_window()


class TodaysDecks(EndToEndCase):
    """Decks saved by today's programs, and what else a user may type in the dialog."""

    def test_pptx_ppsx_and_odp_decks_give_their_slides_fully_built(self):
        for extension in (".pptx", ".ppsx", ".odp"):
            with self.subTest(extension):
                deck = os.path.join(self.folder, "talk" + extension)
                make_deck.make_deck(deck, 3, effects={2}, fades={3})
                self.choose(deck)
                self.wait_for_the_window_to_return(120)
                # The folder's name has no dot left at its end.
                folder = os.path.join(self.folder, "talk")
                self.assertEqual(sorted(os.listdir(folder)),
                                 ["Image_001.jpg", "Image_002.jpg", "Image_003.jpg"])
                self.assert_slide_colours(deck, [1, 2, 3])
                self.assert_effect_box_shown(deck, 2)
                self.assertTrue(no_office_window_is_shown())
                shutil.rmtree(folder)
        self.close_window()

    def test_a_deck_of_no_slides_gives_no_picture_and_no_error(self):
        one = self.deck("one.pptx", 1)
        deck = os.path.join(self.folder, "none.pptx")
        subprocess.run([sys.executable, os.path.join(FIXTURES, "empty_deck.py"), one, deck],
                       check=True, timeout=60)
        self.choose(deck)
        self.wait_for_the_window_to_return(90)
        self.assertEqual(self.pictures(deck), [])
        self.assertTrue(no_office_window_is_shown())
        self.close_window()
        self.assertFalse(office_of_ours_runs())

    def test_a_text_file_ends_in_a_clear_error_with_no_editor_left_open(self):
        notes = os.path.join(self.folder, "notes.txt")
        with open(notes, "w") as file:
            file.write("Not a presentation.\n")
        self.choose(notes)
        box = x.wait_for_window("Vistrello", timeout=60)
        self.assertEqual(x.box_text(box), f"Cannot open {notes}: it is not a presentation: its "
                         "content is none of PowerPoint 97-2003, PowerPoint 4.0 and 95, PowerPoint "
                         "2007 and later (OOXML), OpenDocument or flat OpenDocument.")
        self.assertTrue(no_office_window_is_shown())
        x.key(box, "Return")
        self.wait_for_the_window_to_return(30)
        self.close_window()

    def test_the_office_starts_while_the_user_chooses_and_a_cancel_ends_it(self):
        x.key(self.window, "space")
        dialog = x.wait_for_window("Open")
        deadline = time.monotonic() + 30
        while not office_of_ours_runs():
            self.assertLess(time.monotonic(), deadline, "no office started during the dialog")
            time.sleep(0.1)
        time.sleep(1)
        x.key(dialog, "Escape")
        cancelled = time.monotonic()
        while office_of_ours_runs() and time.monotonic() - cancelled < 10:
            time.sleep(0.1)
        self.assertFalse(office_of_ours_runs(), "the office outlived the cancelled dialog by 10 s")
        self.close_window()

    def test_the_decks_own_show_settings_change_no_picture(self):
        # A show that starts at slide 3, and one of slides 3 and 1 only: every picture is
        # still its slide, in the deck's order.
        for name, settings in (("from-three.odp", {"start_page": 3}),
                               ("part.odp", {"custom_show": [3, 1]}),
                               ("from-three.ppt", {"start_page": 3})):
            with self.subTest(name):
                deck = os.path.join(self.folder, name)
                make_deck.make_deck(deck, 4, **settings)
                self.choose(deck)
                self.wait_for_the_window_to_return(120)
                self.assertEqual(self.pictures(deck), [f"Image_{n:03d}.jpg" for n in range(1, 5)])
                self.assert_slide_colours(deck, range(1, 5))
                shutil.rmtree(os.path.splitext(deck)[0])
        self.close_window()


class BusyDesk(EndToEndCase):
    """Other programs' windows and the user's Escape key while the show runs."""

    def window_in_front(self, seconds, title):
        helper = subprocess.Popen(
            [os.environ["VISTRELLO_WINDOW_IN_FRONT"], "100", "100", "300", "200", str(seconds),
             title], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (helper.kill(), helper.wait(), helper.stdout.close()))
        self.assertEqual(helper.stdout.readline().strip(), "shown")
        return helper

    def test_a_notification_in_front_of_the_show_is_waited_out_and_never_in_a_picture(self):
        deck = self.deck("notified.pps", 8)
        self.choose(deck)
        self.wait_for_picture(deck, 2)
        self.window_in_front(3, "Volume 80 %")
        self.wait_for_the_window_to_return(120)
        self.assertEqual(self.pictures(deck), [f"Image_{n:03d}.jpg" for n in range(1, 9)])
        # The yellow window was at 100,100 to 400,300.
        self.assert_slide_colours(deck, range(1, 9), points=((110, 110), (390, 290), (250, 200)))
        self.close_window()

    def test_a_window_that_stays_in_front_of_the_show_ends_the_job_naming_it(self):
        deck = self.deck("covered.pps", 8)
        self.choose(deck)
        self.wait_for_picture(deck, 2)
        self.window_in_front(120, "Always on top")
        box = x.wait_for_window("Vistrello", timeout=60)
        text = x.box_text(box)
        # No full stop after a closing bracket.
        self.assertRegex(text, r"^Stopped at slide \d of 8: A window of another program stays in "
                               r"front of the show: “Always on top” \(Notification\)$")
        x.key(box, "Return")
        self.wait_for_the_window_to_return(30)
        written = self.pictures(deck)
        self.assertLess(len(written), 8)
        self.assert_slide_colours(deck, range(1, len(written) + 1),
                                  points=((110, 110), (390, 290), (250, 200)))
        self.close_window()

    def test_escape_mid_show_ends_the_show_and_the_office_and_the_window_closes_at_once(self):
        deck = self.deck("long.pps", 12)
        self.choose(deck)
        self.wait_for_picture(deck, 3)
        x.run("xdotool", "key", "Escape")
        box = x.wait_for_window("Vistrello", timeout=30)
        self.assertRegex(x.box_text(box),
                         r"^Stopped at slide \d+ of 12: The Escape key stopped the job\.$")
        self.assertTrue(wait_until_no_office_of_ours(5), "the office outlived the stopped job")
        self.assertTrue(no_office_window_is_shown())
        x.key(box, "Return")
        self.wait_for_the_window_to_return(30)
        written = self.pictures(deck)
        self.assert_slide_colours(deck, range(1, len(written) + 1))
        begun = time.monotonic()
        self.close_window()
        print(f"Closing the window after a stopped job: {time.monotonic() - begun:.2f} s")


class SlowLoad(EndToEndCase):
    """An office that takes long to load the deck: here it is frozen as it loads, and the
    load's own limit is 90 s."""

    environment = dict(os.environ, VISTRELLO_TEST_FREEZE_OFFICE="loading the presentation")

    def test_escape_while_the_office_loads_stops_the_job_within_seconds(self):
        deck = self.deck("slow.pps", 3)
        self.choose(deck)
        deadline = time.monotonic() + 60
        while not any(self.stopped(pid) for pid in offices_of_ours()):
            self.assertLess(time.monotonic(), deadline, "the office did not begin to load")
            time.sleep(0.1)
        pressed = time.monotonic()
        x.run("xdotool", "key", "Escape")
        box = x.wait_for_window("Vistrello", timeout=30)
        print(f"Escape during the load: the box after {time.monotonic() - pressed:.1f} s")
        self.assertLess(time.monotonic() - pressed, 10)
        self.assertEqual(x.box_text(box),
                         "Stopped before the first slide: The Escape key stopped the job.")
        self.assertTrue(wait_until_no_office_of_ours(5))
        x.key(box, "Return")
        self.wait_for_the_window_to_return(30)
        self.assertEqual(self.pictures(deck), [])
        self.close_window()

    @staticmethod
    def stopped(pid):
        try:
            with open(f"/proc/{pid}/stat") as stat:
                return stat.read().rsplit(")", 1)[1].split()[0] == "T"
        except OSError:
            return False


class OwnProcessGroup(EndToEndCase):
    """Vistrello in a process group of its own, as a terminal or a session starts it."""

    own_group = True

    def test_ctrl_c_to_vistrellos_process_group_takes_its_office_along(self):
        deck = self.deck("interrupted.pps", 12)
        self.choose(deck)
        self.wait_for_picture(deck, 3)
        self.assertTrue(office_of_ours_runs())
        os.killpg(self.process.pid, signal.SIGINT)
        self.process.wait(timeout=20)
        self.assertTrue(wait_until_no_office_of_ours(5), "our office outlived Ctrl-C by 5 s")
        self.assertTrue(no_office_window_is_shown())

    def test_a_kill_of_vistrellos_process_group_takes_its_office_along(self):
        deck = self.deck("group-killed.pps", 12)
        self.choose(deck)
        self.wait_for_picture(deck, 3)
        os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait(timeout=20)
        self.assertTrue(wait_until_no_office_of_ours(5), "our office outlived the kill by 5 s")
        self.assertTrue(no_office_window_is_shown())


if __name__ == "__main__":
    unittest.main(verbosity=2)
