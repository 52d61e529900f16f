#!/usr/bin/env python3
"""vistrello-batch as a script runs it: the real program, the real office, no display."""
import http.server
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")
sys.path.insert(0, FIXTURES)
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import make_deck  # noqa: E402
import make_steps_deck  # noqa: E402
from pictures import close_to, differing_pixels, hex_rgb, image_size, pixel  # noqa: E402
from processes import OwnFoldersCase, command_of, descendants, memory_of_tree, named  # noqa: E402

BATCH = os.environ.get("VISTRELLO_BATCH", "vistrello-batch")


class BatchCase(OwnFoldersCase):
    """Decks made once; each test has its own output folder, cache and runtime folder."""

    PREFIX = "vistrello-batch-"

    @classmethod
    def setUpClass(cls):
        cls.decks = tempfile.mkdtemp(prefix="vistrello-batch-decks-")
        cls.good = os.path.join(cls.decks, "good")
        os.mkdir(cls.good)
        make_deck.make_deck(os.path.join(cls.good, "alpha.pptx"), 3, marks=True)
        make_deck.make_deck(os.path.join(cls.good, "beta.ppt"), 2, marks=True)
        cls.long = os.path.join(cls.decks, "long.odp")
        make_deck.make_deck(cls.long, 150)

    def setUp(self):
        super().setUp()
        self.output = os.path.join(self.work, "out")
        os.mkdir(self.output)

    def batch(self, *arguments, timeout=300, cwd=None):
        return subprocess.run([BATCH, *arguments], env=self.environment, capture_output=True,
                              text=True, timeout=timeout, cwd=cwd)

    def assert_every_deck_right(self, done, decks, slides):
        """A --json run of `decks` decks of `slides` slides each, every one of them right."""
        self.assertEqual(done.returncode, 0, done.stderr)
        reports = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual(len(reports), decks)
        for report in reports:
            self.assertIsNone(report["error"], report)
            self.assert_slides(report["folder"], slides, (1920, 1080))

    def pictures_in(self, folder):
        """The names in a deck's folder, in order, but its run's record."""
        return sorted(n for n in os.listdir(folder) if n != "pictures.json")

    def assert_slides(self, folder, slides, size):
        """Picture n is slide n whole: its colour beside each white corner mark."""
        for n in range(1, slides + 1):
            picture = os.path.join(folder, f"Image_{n:03d}.jpg")
            self.assertEqual(image_size(picture), size, picture)
            width, height = size
            page_width, page_height = make_deck.PAGE_CM
            scale = min(width / page_width, height / page_height)
            left = (width - page_width * scale) / 2
            top = (height - page_height * scale) / 2
            slide_width, slide_height = page_width * scale, page_height * scale
            mark_width, mark_height = make_deck.MARK_SIZE
            for mark_left, mark_top in make_deck.MARKS:
                centre = (int(left + (mark_left + mark_width / 2) * slide_width),
                          int(top + (mark_top + mark_height / 2) * slide_height))
                self.assertTrue(close_to(pixel(picture, *centre), (255, 255, 255)),
                                f"{picture}: no mark at {centre}")
            self.assertTrue(close_to(pixel(picture, width // 4, height // 2),
                                     hex_rgb(make_deck.colour(n))), picture)


class Batch(BatchCase):
    def test_a_damaged_deck_among_good_ones_fails_alone_with_a_line_naming_it(self):
        folder = os.path.join(self.work, "decks")
        shutil.copytree(self.good, folder)
        with open(os.path.join(self.good, "alpha.pptx"), "rb") as whole:
            cut = whole.read()
        with open(os.path.join(folder, "broken.pptx"), "wb") as broken:
            broken.write(cut[:len(cut) // 2])
        done = self.batch("--json", "--output", self.output, folder)
        self.assertEqual(done.returncode, 1, done.stderr)
        broken = os.path.join(folder, "broken.pptx")
        self.assertIn(f"vistrello-batch: {broken}: ", done.stderr)
        reports = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual(sorted(r["deck"] for r in reports),
                         sorted(os.path.join(folder, n) for n in ("alpha.pptx", "beta.ppt",
                                                                  "broken.pptx")))
        for report in reports:
            if report["deck"] == broken:
                self.assertIsNotNone(report["error"])
                self.assertIn(report["kind"], ("damaged", "not-a-presentation"), report)
                self.assertEqual(report["pictures"], [])
                # The folder made for it, with no picture, is gone.
                self.assertFalse(os.path.exists(report["folder"]))
                continue
            self.assertIsNone(report["error"], report)
            self.assertIsNone(report["kind"], report)
            self.assertIsNone(report["warning"], report)
            self.assertEqual(len(report["pictures"]), report["slides"])
            self.assert_slides(report["folder"], report["slides"], (1920, 1080))
            # Where its converter's seconds went, within the deck's own.
            times = report["times"]
            self.assertEqual(sorted(times), ["close", "copy", "encode", "grab", "load", "wait"])
            self.assertTrue(all(t >= 0 for t in times.values()), times)
            self.assertGreater(times["load"], 0)
            self.assertLessEqual(sum(times.values()), report["seconds"])
        self.assertRegex(done.stderr.splitlines()[-1], r"^3 decks, 5 pictures, 1 failed, [\d.]+ s$")
        self.assertEqual(self.ours_left(), [])

    def test_a_deck_of_no_slides_fails_as_such_in_each_format_and_one_blank_slide_does_not(self):
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        decks = []
        for kind in ("pptx", "odp", "pps"):
            one = os.path.join(folder, f"one_{kind}.{kind}")
            make_deck.make_deck(one, 1)
            decks.append(os.path.join(folder, f"none_{kind}.{kind}"))
            subprocess.run([sys.executable, os.path.join(FIXTURES, "empty_deck.py"), one,
                            decks[-1]], check=True, timeout=60)
        # One slide with nothing on it: what the office makes of a file of none.
        blank = os.path.join(folder, "blank.odp")
        make_deck.write_deck(blank, re.sub("<draw:frame.*?</draw:frame>", "",
                                           make_deck.flat_presentation(1), flags=re.S))
        done = self.batch("--json", "--output", self.output, *decks, blank)
        self.assertEqual(done.returncode, 1, done.stderr)
        reports = {r["deck"]: r for r in map(json.loads, done.stdout.splitlines())}
        for deck in decks:
            self.assertEqual((reports[deck]["kind"], reports[deck]["error"]),
                             ("no-slides", "it has no slides"), deck)
            self.assertIn(f"vistrello-batch: {deck}: it has no slides\n", done.stderr)
        self.assertEqual(reports[blank]["slides"], 1, reports[blank])
        self.assertEqual(os.listdir(self.output), ["blank"])

    def test_a_slide_fills_its_area_to_the_last_pixel_at_every_ratio_and_size(self):
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        # "saved": 16:9 as LibreOffice saves it in a .pptx (10080625 x 5670550 EMU).
        pages = {"wide": (28, 15.75), "square": (28, 21), "tall": (28, 17.5),
                 "saved": (10080625 / 360000, 5670550 / 360000)}
        for name, page in pages.items():
            make_deck.make_deck(os.path.join(folder, f"{name}.odp"), 1, page_cm=page)
        colour = hex_rgb(make_deck.colour(1))
        for width, height in ((1920, 1080), (1024, 768), (1280, 800), (1000, 1000), (3840, 2160),
                              (7680, 4320)):
            output = os.path.join(self.output, f"{width}x{height}")
            # One converter shows the three in turn: its screen is laid out anew for each.
            done = self.batch("--size", f"{width}x{height}", "--jobs", "1", "--output", output,
                              *sorted(os.path.join(folder, n) for n in os.listdir(folder)))
            self.assertEqual(done.returncode, 0, done.stderr)
            for name, (page_width, page_height) in pages.items():
                picture = os.path.join(output, name, "Image_001.jpg")
                self.assertEqual(image_size(picture), (width, height), picture)
                # The slide's area: the page fitted to the picture, centred.
                scale = min(width / page_width, height / page_height)
                area = (round(page_width * scale), round(page_height * scale))
                left, top = (width - area[0]) // 2, (height - area[1]) // 2
                for edge, inside, outside in self.edges(width, height, left, top, area):
                    for point in inside:
                        self.assertTrue(close_to(pixel(picture, *point), colour),
                                        f"{picture}: {edge} at {point} is {pixel(picture, *point)}")
                    for point in outside:
                        self.assertTrue(close_to(pixel(picture, *point), (0, 0, 0)),
                                        f"{picture}: the bar at {point} is not black")

    @staticmethod
    def edges(width, height, left, top, area):
        """For each side of the slide's area, points along it just inside, and just outside
        in the black bar. A side on the picture's edge is checked at its last pixel; beside a
        bar, three pixels off the boundary: where it falls is rounded either way, and JPEG
        rings for two pixels beside it."""
        right, bottom = left + area[0], top + area[1]
        across = [left + area[0] * k // 8 for k in range(1, 8)]
        down = [top + area[1] * k // 8 for k in range(1, 8)]
        sides = []
        for edge, at, limit, step, along, vertical in (
                ("left", left, 0, -1, down, True), ("right", right - 1, width - 1, 1, down, True),
                ("top", top, 0, -1, across, False),
                ("bottom", bottom - 1, height - 1, 1, across, False)):
            inner, outer = (at, None) if at == limit else (at - 3 * step, at + 4 * step)
            point = (lambda v, a: (v, a)) if vertical else (lambda v, a: (a, v))
            sides.append((edge, [point(inner, a) for a in along],
                          [point(outer, a) for a in along] if outer is not None else []))
        return sides

    def test_one_office_shows_the_first_slide_of_every_deck_on_a_small_screen(self):
        # There the first slide of a deck after the first was painted before its window was
        # placed, and the picture was the office's document window.
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        for n in range(4):
            shutil.copy(os.path.join(self.good, "alpha.pptx"), os.path.join(folder, f"d{n}.pptx"))
        done = self.batch("--jobs", "1", "--size", "640x480", "--output", self.output, folder)
        self.assertEqual(done.returncode, 0, done.stderr)
        for n in range(4):
            with self.subTest(deck=n):
                self.assert_slides(os.path.join(self.output, f"d{n}"), 3, (640, 480))

    def test_a_folder_of_no_deck_is_said_and_a_tree_is_read_with_recursive(self):
        tree = os.path.join(self.work, "tree")
        os.makedirs(os.path.join(tree, "2026", "q1"))
        for name in ("notes.txt", "budget.pdf"):
            with open(os.path.join(tree, name), "w") as file:
                file.write("not a deck\n")
        done = self.batch("--output", self.output, tree)
        self.assertEqual(done.returncode, 2, done.stderr)
        self.assertEqual(done.stderr, f"vistrello-batch: {tree} holds no presentation (2 files "
                                      "that are not: budget.pdf, notes.txt; 1 folder, read with "
                                      "--recursive)\n")
        shutil.copy(os.path.join(self.good, "beta.ppt"), os.path.join(tree, "2026", "q1"))
        shutil.copy(os.path.join(self.good, "alpha.pptx"), os.path.join(tree, "2026"))
        done = self.batch("--json", "--recursive", "--output", self.output, tree)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(r["folder"] for r in map(json.loads, done.stdout.splitlines())),
                         [os.path.join(self.output, "2026", "alpha"),
                          os.path.join(self.output, "2026", "q1", "beta")])
        self.assertEqual(len(self.pictures_in(os.path.join(self.output, "2026", "q1", "beta"))), 2)

    def test_decks_the_naming_rule_gives_one_folder_each_get_their_own_in_any_order(self):
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        shutil.copy(os.path.join(self.good, "alpha.pptx"), os.path.join(folder, "talk.pptx"))
        shutil.copy(os.path.join(self.good, "beta.ppt"), os.path.join(folder, "talk.ppt"))
        for order in (["talk.pptx", "talk.ppt"], ["talk.ppt", "talk.pptx"]):
            output = os.path.join(self.output, order[0])
            done = self.batch("--json", "--output", output,
                              *(os.path.join(folder, name) for name in order))
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual({os.path.basename(r["deck"]): (os.path.basename(r["folder"]),
                                                             len(r["pictures"]))
                              for r in map(json.loads, done.stdout.splitlines())},
                             {"talk.pptx": ("talk-pptx", 3), "talk.ppt": ("talk-ppt", 2)})

    def test_a_name_of_control_characters_is_converted_and_printed_escaped(self):
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        names = ["tab\there\nand there.pptx", "evil\r\x1b[2K1 decks, 9 pictures, 0 failed\x1b[8m.pptx"]
        for name in names:
            shutil.copy(os.path.join(self.good, "alpha.pptx"), os.path.join(folder, name))
        done = self.batch("--json", "--output", self.output, folder)
        self.assertEqual(done.returncode, 0, done.stderr)
        for report in map(json.loads, done.stdout.splitlines()):
            self.assertIn(os.path.basename(report["deck"]), names)
            self.assertEqual(len(report["pictures"]), 3, report)
        # Nothing of a name moves the cursor or changes the terminal.
        self.assertNotIn("\r", done.stderr)
        self.assertNotIn("\x1b", done.stderr)
        self.assertIn("evil\\r\\x1b[2K1 decks, 9 pictures, 0 failed\\x1b[8m.pptx: 3 pictures in ",
                      done.stderr)
        self.assertIn("tab\\there\\nand there.pptx: 3 pictures in ", done.stderr)
        self.assertRegex(done.stderr.splitlines()[-1], r"^2 decks, 6 pictures, 0 failed")

    def test_a_line_break_in_the_output_folder_and_an_accented_prefix_reach_the_pictures(self):
        output = os.path.join(self.work, "out\nwith a break")
        prefix = "diapo d'été "
        done = self.batch("--json", "--prefix", prefix, "--output", output,
                          os.path.join(self.good, "alpha.pptx"))
        self.assertEqual(done.returncode, 0, done.stderr)
        report = json.loads(done.stdout)
        folder = os.path.join(output, "alpha")
        self.assertEqual(report["folder"], folder)
        self.assertEqual(report["pictures"],
                         [os.path.join(folder, f"{prefix}{n:03d}.jpg") for n in (1, 2, 3)])
        self.assertEqual(self.pictures_in(folder), [f"{prefix}{n:03d}.jpg" for n in (1, 2, 3)])

    def test_two_runs_into_one_folder_never_mix_their_pictures(self):
        runs = [subprocess.Popen([BATCH, "--json", "--jobs", "4", "--output", self.output,
                                  self.good, self.long],
                                 env=self.environment, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True) for _ in range(2)]
        reports = {}
        for run in runs:
            out, err = run.communicate(timeout=600)
            for line in out.splitlines():
                report = json.loads(line)
                reports.setdefault(report["deck"], []).append(report)
        self.assertEqual(len(reports), 3, reports)
        for deck, both in reports.items():
            done = [r for r in both if r["error"] is None]
            # One run made the deck's pictures; the other was told the folder is taken.
            self.assertEqual(len(done), 1, both)
            refused = [r for r in both if r["error"] is not None]
            self.assertEqual([r["kind"] for r in refused], ["folder-taken"], both)
            self.assertEqual(self.pictures_in(done[0]["folder"]),
                             sorted(os.path.basename(p) for p in done[0]["pictures"]))
        self.assertEqual(self.ours_left(), [])

    def test_ppt_decks_of_one_folder_at_once_each_show_their_own_slides(self):
        # Every .ppt of a folder is shown through a copy of one name beside it.
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        for n in range(10):
            make_deck.make_deck(os.path.join(folder, f"deck{n}.ppt"), 2, marks=True)
        done = self.batch("--jobs", "8", "--json", "--output", self.output, folder, timeout=600)
        self.assert_every_deck_right(done, 10, 2)
        self.assertEqual(sorted(os.listdir(folder)), [f"deck{n}.ppt" for n in range(10)])
        self.assertEqual(self.ours_left(), [])

    def test_with_two_converters_the_longest_deck_goes_first_whatever_its_name(self):
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        for name in ("a", "b", "c", "d"):
            make_deck.make_deck(os.path.join(folder, f"{name}.pptx"), 2, marks=True)
        make_deck.make_deck(os.path.join(folder, "zz.odp"), 12, marks=True)
        done = self.batch("--jobs", "2", "--json", "--output", self.output, folder, timeout=600)
        self.assertEqual(done.returncode, 0, done.stderr)
        reports = {os.path.basename(r["deck"]): r for r in map(json.loads, done.stdout.splitlines())}
        first = {name: os.stat(r["pictures"][0]).st_mtime_ns for name, r in reports.items()}
        # Handed out in name order it would begin after every short deck had begun.
        self.assertLess(first["zz.odp"], max(first[f"{n}.pptx"] for n in "abcd"), first)
        self.assertEqual(len(reports["zz.odp"]["pictures"]), 12)

    def test_twenty_converters_at_once_are_not_bounded_by_the_windows_profile_slots(self):
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        make_deck.make_deck(os.path.join(folder, "deck00.odp"), 1, marks=True)
        for n in range(1, 20):
            shutil.copyfile(os.path.join(folder, "deck00.odp"), os.path.join(folder, f"deck{n:02}.odp"))
        done = self.batch("--jobs", "20", "--json", "--output", self.output, folder, timeout=900)
        self.assert_every_deck_right(done, 20, 1)
        self.assertEqual(self.ours_left(), [])

    def test_nothing_is_written_beside_a_deck_and_any_name_opens(self):
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        odd = os.path.join(folder.encode(), b"d\xe9ck \xff.pptx")
        make_deck.make_deck(os.path.join(folder, "odd.pptx"), 2, marks=True)
        os.rename(os.path.join(folder, "odd.pptx"), odd)
        make_deck.make_deck(os.path.join(folder, "talk.ppt"), 2, marks=True)
        # A file of the user's own under the name the window gives a .ppt's show copy.
        theirs = os.path.join(folder, "QEL_PPT.pps")
        with open(theirs, "w") as file:
            file.write("the user's own")
        done = subprocess.run([BATCH.encode(), b"--json", b"--output", self.output.encode(), odd,
                               os.path.join(folder, "talk.ppt").encode()],
                              env=self.environment, capture_output=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        reports = [json.loads(line) for line in done.stdout.splitlines()]
        self.assertEqual(["deck_bytes" in r for r in reports].count(True), 1, reports)
        report = next(r for r in reports if "deck_bytes" in r)
        # Every name whole: its bytes escaped beside the text.
        self.assertEqual(report["deck"], f"{folder}/d\ufffdck \ufffd.pptx")
        self.assertEqual(report["deck_bytes"], f"{folder}/d\\xe9ck \\xff.pptx")
        self.assertEqual(report["pictures_bytes"],
                         [f"{self.output}/d\\xe9ck \\xff/Image_00{n}.jpg" for n in (1, 2)])
        self.assert_slides(os.path.join(self.output, "talk"), 2, (1920, 1080))
        self.assert_slides(os.path.join(self.output.encode(), b"d\xe9ck \xff").decode(
            errors="surrogateescape"), 2, (1920, 1080))
        with open(theirs) as file:
            self.assertEqual(file.read(), "the user's own")
        self.assertEqual(sorted(os.listdir(folder.encode())),
                         sorted([b"QEL_PPT.pps", b"d\xe9ck \xff.pptx", b"talk.ppt"]))

    def test_decks_in_a_read_only_folder(self):
        if os.getuid() != 0:
            self.skipTest("mounting a read-only folder needs root")
        folder = os.path.join(self.work, "readonly")
        os.mkdir(folder)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", folder],
                          capture_output=True).returncode != 0:
            self.skipTest("no tmpfs can be mounted here")
        self.addCleanup(subprocess.run, ["umount", "-l", folder], capture_output=True)
        make_deck.make_deck(os.path.join(folder, "talk.ppt"), 2, marks=True)
        make_deck.make_deck(os.path.join(folder, "other.pptx"), 2, marks=True)
        subprocess.run(["mount", "-o", "remount,ro", folder], check=True)
        done = self.batch("--output", self.output, folder)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_slides(os.path.join(self.output, "talk"), 2, (1920, 1080))
        self.assert_slides(os.path.join(self.output, "other"), 2, (1920, 1080))

    def test_two_jobs_at_once_give_both_decks_right(self):
        # As over ssh or in a container: no session's runtime folder, and no cache folder yet.
        del self.environment["XDG_RUNTIME_DIR"]
        done = self.batch("--jobs", "2", "--output", self.output, self.good)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_slides(os.path.join(self.output, "alpha"), 3, (1920, 1080))
        self.assert_slides(os.path.join(self.output, "beta"), 2, (1920, 1080))

    def test_the_screen_has_the_size_asked_for(self):
        for size in ((1280, 720), (3840, 2160)):
            with self.subTest(size=size):
                out = os.path.join(self.output, f"{size[0]}")
                done = self.batch("--size", f"{size[0]}x{size[1]}", "--output", out,
                                  os.path.join(self.good, "alpha.pptx"))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assert_slides(os.path.join(out, "alpha"), 3, size)

    def test_an_existing_first_picture_is_kept_unless_overwrite_is_given(self):
        deck = os.path.join(self.good, "beta.ppt")
        folder = os.path.join(self.output, "beta")
        os.mkdir(folder)
        first = os.path.join(folder, "Image_001.jpg")
        with open(first, "w") as old:
            old.write("an earlier picture")
        refused = self.batch("--output", self.output, deck)
        self.assertEqual(refused.returncode, 1)
        self.assertIn(f"vistrello-batch: {deck}: its first picture {first} is there already "
                      "(--overwrite replaces it)", refused.stderr)
        with open(first) as old:
            self.assertEqual(old.read(), "an earlier picture")
        done = self.batch("--overwrite", "--output", self.output, deck)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_slides(folder, 2, (1920, 1080))

    def test_ctrl_c_mid_deck_leaves_nothing_running_and_the_same_command_does_the_rest(self):
        before, after = os.path.join(self.good, "beta.ppt"), os.path.join(self.good, "alpha.pptx")
        command = [BATCH, "--json", "--jobs", "1", "--output", self.output, before, self.long,
                   after]
        process = subprocess.Popen(command, env=self.environment, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, start_new_session=True)
        folder = os.path.join(self.output, "long")
        deadline = time.monotonic() + 120
        while not (os.path.isdir(folder) and len(os.listdir(folder)) >= 5):
            self.assertLess(time.monotonic(), deadline, "no pictures within 120 s")
            time.sleep(0.02)
        os.killpg(process.pid, signal.SIGINT)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130, err)
        self.assertEqual(err.splitlines()[-1], "vistrello-batch: interrupted")
        self.assertEqual(self.ours_left(), [])
        names = self.pictures_in(folder)
        # Each deck it did not finish is told, with the pictures it has.
        reports = {r["deck"]: r for r in map(json.loads, out.splitlines())}
        self.assertEqual(sorted(reports), sorted([before, self.long, after]))
        self.assertIsNone(reports[before]["error"])
        for deck in (self.long, after):
            self.assertEqual((reports[deck]["kind"], reports[deck]["error"]),
                             ("stopped", "the run was interrupted"), reports[deck])
        self.assertEqual(sorted(os.path.basename(p) for p in reports[self.long]["pictures"]),
                         names)
        self.assertEqual(reports[after]["pictures"], [])
        self.assertLess(len(names), 150)
        self.assertEqual([n for n in names if n.startswith(".")], [])
        for name in names:
            self.assertEqual(image_size(os.path.join(folder, name)), (1920, 1080))

        # The same command again: the deck done is passed over, the rest done.
        again = subprocess.run(command, env=self.environment, capture_output=True, text=True,
                               timeout=600)
        self.assertEqual(again.returncode, 0, again.stderr)
        reports = {r["deck"]: r for r in map(json.loads, again.stdout.splitlines())}
        self.assertEqual({deck: (r["upToDate"], r["error"], len(r["pictures"]))
                          for deck, r in reports.items()},
                         {before: (True, None, 2), self.long: (False, None, 150),
                          after: (False, None, 3)})
        self.assertIn(f"{before}: up to date, 2 pictures in {self.output}/beta\n", again.stderr)
        self.assertRegex(again.stderr.splitlines()[-1],
                         r"^3 decks, 153 pictures, 1 up to date, 0 failed, ")
        self.assert_slides(os.path.join(self.output, "beta"), 2, (1920, 1080))
        self.assertEqual(len(self.pictures_in(folder)), 150)
        # And once more: everything is there as it was made, and said so, pictures and all.
        third = subprocess.run(command, env=self.environment, capture_output=True, text=True,
                               timeout=120)
        self.assertEqual(third.returncode, 0, third.stderr)
        self.assertEqual([(r["deck"], r["upToDate"], r["pictures"], r["slides"])
                          for r in map(json.loads, third.stdout.splitlines())],
                         [(deck, True, reports[deck]["pictures"], reports[deck]["slides"])
                          for deck in (before, self.long, after)])
        self.assertRegex(third.stderr.splitlines()[-1],
                         r"^3 decks, 0 pictures, 3 up to date, 0 failed, ")

    def test_a_folder_of_another_run_is_refused_unless_overwrite_and_its_own_is_up_to_date(self):
        deck = os.path.join(self.work, "talk.pptx")
        shutil.copy(os.path.join(self.good, "alpha.pptx"), deck)
        folder = os.path.join(self.output, "talk")
        done = self.batch("--output", self.output, deck)
        self.assertEqual(done.returncode, 0, done.stderr)
        later = os.stat(deck).st_mtime + 10
        changes = [
            ("with other options", ["--width", "320"], lambda: None),
            ("the deck changed since", [], lambda: os.utime(deck, (later, later))),
            ("its pictures changed since", [],
             lambda: os.remove(os.path.join(folder, "Image_002.jpg"))),
        ]
        for why, options, change in changes:
            with self.subTest(why=why):
                change()
                refused = self.batch("--output", self.output, *options, deck)
                self.assertEqual(refused.returncode, 1, refused.stderr)
                self.assertIn(f"vistrello-batch: {deck}: its folder {folder} holds the pictures "
                              f"of another run ({why}; --overwrite replaces them)\n",
                              refused.stderr)
                redone = self.batch("--overwrite", "--output", self.output, *options, deck)
                self.assertEqual(redone.returncode, 0, redone.stderr)
                self.assertRegex(redone.stderr, r"talk.pptx: 3 pictures in ")
                again = self.batch("--output", self.output, *options, deck)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertRegex(again.stderr, r"talk.pptx: up to date, 3 pictures in ")
        self.assertEqual(image_size(os.path.join(folder, "Image_001.jpg")), (1920, 1080))

    def test_a_lost_screen_fails_its_deck_as_such_and_the_next_deck_is_right(self):
        after = os.path.join(self.good, "alpha.pptx")
        process = subprocess.Popen([BATCH, "--json", "--jobs", "1", "--output", self.output,
                                    self.long, after], env=self.environment,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        folder = os.path.join(self.output, "long")
        deadline = time.monotonic() + 120
        while not (os.path.isdir(folder) and len(os.listdir(folder)) >= 5):
            self.assertLess(time.monotonic(), deadline, "no pictures within 120 s")
            time.sleep(0.02)
        for server in named(descendants(process.pid), "Xvfb"):
            os.kill(server, signal.SIGKILL)
        out, err = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 1, err)
        self.assertNotIn("terminate called", err)
        reports = {r["deck"]: r for r in map(json.loads, out.splitlines())}
        self.assertEqual((reports[self.long]["kind"], reports[self.long]["error"]),
                         ("show-lost", "its screen was lost: the X server it was shown on ended"))
        self.assertIsNone(reports[after]["error"], reports[after])
        self.assert_slides(reports[after]["folder"], 3, (1920, 1080))
        self.assertEqual(self.ours_left(), [])
        self.assert_no_folder_left()

    def assert_no_folder_left(self):
        """Nothing of a screen or a converter in the runtime and cache folders."""
        for variable in ("XDG_RUNTIME_DIR", "XDG_CACHE_HOME"):
            left = []
            for root, folders, files in os.walk(self.environment[variable]):
                left += [os.path.join(root, name) for name in files]
                left += [os.path.join(root, name) for name in folders
                         if name not in ("vistrello", "converters")]
            self.assertEqual(left, [], variable)

    def test_a_full_cache_folder_fails_each_deck_as_such_and_leaves_nothing(self):
        if os.getuid() != 0:
            self.skipTest("only root can mount the small file system this test fills")
        cache = self.environment["XDG_CACHE_HOME"]
        os.makedirs(cache)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", cache], check=True,
                       timeout=60)
        self.addCleanup(subprocess.run, ["umount", "-l", cache], check=False, timeout=60)
        decks = [os.path.join(self.good, "alpha.pptx"), os.path.join(self.good, "beta.ppt")]
        for fill in (100 << 10, 0):
            with self.subTest(left=fill):
                filler = os.path.join(cache, "filler")
                full = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
                try:
                    while os.write(full, bytes(4096)):
                        pass
                except OSError:
                    pass
                os.close(full)
                if fill:
                    os.truncate(filler, os.path.getsize(filler) - fill)
                done = self.batch("--json", "--jobs", "1", "--overwrite", "--output",
                                  self.output, *decks)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertNotIn("terminate called", done.stderr)
                for report in map(json.loads, done.stdout.splitlines()):
                    self.assertEqual(report["kind"], "office-unavailable", report)
                    self.assertRegex(report["error"], "(?i)no space left on device")
                os.unlink(filler)
                self.assertEqual(self.ours_left(), [])
                self.assert_no_folder_left()

    def test_a_full_output_folder_stops_the_deck_at_the_picture_that_did_not_fit(self):
        if os.getuid() != 0:
            self.skipTest("only root can mount the small file system this test fills")
        output = os.path.join(self.work, "small")
        os.mkdir(output)
        # Room for three of its pictures: the fourth is being written as the show moves on.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=200k", "tmpfs", output], check=True,
                       timeout=60)
        self.addCleanup(subprocess.run, ["umount", "-l", output], check=False, timeout=60)
        deck = os.path.join(self.work, "eight.pptx")
        make_deck.make_deck(deck, 8, marks=True)
        done = self.batch("--json", "--jobs", "1", "--output", output, deck)
        self.assertEqual(done.returncode, 1, done.stderr)
        (report,) = map(json.loads, done.stdout.splitlines())
        self.assertEqual(report["kind"], "picture-unwritable", report)
        match = re.match(r"^at slide (\d) of 8: Cannot write (.*): No space left on device$",
                         report["error"])
        self.assertIsNotNone(match, report["error"])
        # What is reported is what was written, each picture whole, up to the one that failed.
        folder = os.path.join(output, "eight")
        self.assertEqual(sorted(report["pictures"]),
                         sorted(os.path.join(folder, n) for n in self.pictures_in(folder)))
        self.assertEqual(len(report["pictures"]), int(match.group(1)) - 1)
        self.assertEqual(match.group(2), os.path.join(folder, f"Image_00{match.group(1)}.jpg"))
        self.assert_slides(folder, len(report["pictures"]), (1920, 1080))
        self.assertEqual(self.ours_left(), [])

    def test_a_killed_program_takes_everything_it_started_along(self):
        process = subprocess.Popen([BATCH, "--output", self.output, self.long],
                                   env=self.environment, stderr=subprocess.DEVNULL)
        folder = os.path.join(self.output, "long")
        deadline = time.monotonic() + 120
        while not (os.path.isdir(folder) and len(os.listdir(folder)) >= 5):
            self.assertLess(time.monotonic(), deadline, "no pictures within 120 s")
            time.sleep(0.02)
        process.kill()
        process.wait()
        self.assert_nothing_left(20)
        # The converters' folders, each with its office's profile and its deck, went with them.
        converters = os.path.join(self.environment["XDG_CACHE_HOME"], "vistrello", "converters")
        self.assertEqual(os.listdir(converters), [])

    def test_a_converter_killed_before_its_first_picture_leaves_no_folder_it_made(self):
        kept = os.path.join(self.output, "beta")
        os.mkdir(kept)  # there before the run: kept, empty as it was
        process = subprocess.Popen([BATCH, "--json", "--jobs", "1", "--output", self.output,
                                    self.long, os.path.join(self.good, "beta.ppt")],
                                   env=self.environment, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        folder = os.path.join(self.output, "long")
        deadline = time.monotonic() + 120
        while not os.path.isdir(folder):
            self.assertLess(time.monotonic(), deadline, "no folder within 120 s")
            time.sleep(0.01)
        converters = [pid for pid in descendants(process.pid) if "--converter" in
                      str(command_of(pid))]
        self.assertTrue(converters)
        self.assertEqual(os.listdir(folder), [])
        for pid in converters:
            os.kill(pid, signal.SIGKILL)
        out, err = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 1, err)
        reports = {r["deck"]: r for r in map(json.loads, out.splitlines())}
        self.assertIsNotNone(reports[self.long]["error"])
        self.assertFalse(os.path.exists(folder))
        self.assertEqual(len(self.pictures_in(kept)), 2)
        self.assert_nothing_left()

    def test_a_frozen_screen_fails_its_deck_as_lost_within_moments_leaving_nothing(self):
        process = subprocess.Popen([BATCH, "--json", "--timeout", "10", "--output", self.output,
                                    self.long], env=self.environment, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        folder = os.path.join(self.output, "long")
        deadline = time.monotonic() + 120
        while not (os.path.isdir(folder) and len(os.listdir(folder)) >= 5):
            self.assertLess(time.monotonic(), deadline, "no pictures within 120 s")
            time.sleep(0.02)
        screens = list(named(descendants(process.pid), "Xvfb"))
        self.assertTrue(screens)
        for pid in screens:
            os.kill(pid, signal.SIGSTOP)
        begun = time.monotonic()
        out, err = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 1, err)
        report = json.loads(out)
        self.assertEqual((report["kind"], report["error"]),
                         ("show-lost", "its screen was lost: the X server it was shown on "
                                       "stopped answering"))
        # Not the 10 s, and 5 s a picture, the deck may take.
        self.assertLess(time.monotonic() - begun, 15)
        # The pictures written whole are kept, and nothing else is there.
        self.assertTrue(all(re.fullmatch(r"Image_\d{3}\.jpg", name) for name in os.listdir(folder)))
        self.assert_nothing_left()

    def test_progress_in_a_terminal_is_redrawn_in_place_and_ends_with_a_summary(self):
        session = f"vistrello-batch-{os.getpid()}"
        command = " ".join(f"'{part}'" for part in (
            "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
            f"XDG_CACHE_HOME={self.environment['XDG_CACHE_HOME']}",
            f"XDG_RUNTIME_DIR={self.environment['XDG_RUNTIME_DIR']}",
            BATCH, "--output", self.output, self.long))
        subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x", "120", "-y", "20",
                        f"{command}; echo status $?; sleep 60"], check=True, timeout=30)
        self.addCleanup(subprocess.run, ["tmux", "kill-session", "-t", session])
        bars, screen = set(), ""
        deadline = time.monotonic() + 180
        while "status " not in screen and time.monotonic() < deadline:
            screen = subprocess.run(["tmux", "capture-pane", "-p", "-t", session],
                                    capture_output=True, text=True, timeout=30).stdout
            bars.update(line for line in screen.splitlines() if "slides/s" in line)
            time.sleep(0.05)
        self.assertIn("status 0", screen)
        # A bar that filled up, on one line: each drawing replaced the one before.
        self.assertTrue(any("[#" in bar and "/150 " in bar for bar in bars), bars)
        lines = [line for line in screen.splitlines() if line.strip()]
        self.assertEqual(sum("slides/s" in line for line in lines), 0, screen)
        self.assertRegex(lines[-2], r"^1 deck, 150 pictures, 0 failed, [\d.]+ s$")

    def test_a_hostile_name_on_a_terminal_draws_nothing_but_itself_escaped(self):
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        evil = "evil\r\x1b[2K1 decks, 9 pictures, 0 failed\x1b[8m.pptx"
        with open(os.path.join(folder, evil), "wb") as file:
            file.write(b"PK\x03\x04 no package")
        shutil.copy(os.path.join(self.good, "beta.ppt"), folder)
        session = f"vistrello-batch-names-{os.getpid()}"
        command = " ".join(f"'{part}'" for part in (
            "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
            f"XDG_CACHE_HOME={self.environment['XDG_CACHE_HOME']}",
            f"XDG_RUNTIME_DIR={self.environment['XDG_RUNTIME_DIR']}",
            BATCH, "--output", self.output, folder))
        subprocess.run(["tmux", "new-session", "-d", "-s", session, "-x", "200", "-y", "20",
                        f"{command}; echo status $?; sleep 60"], check=True, timeout=30)
        self.addCleanup(subprocess.run, ["tmux", "kill-session", "-t", session])
        screen, deadline = "", time.monotonic() + 180
        while "status " not in screen and time.monotonic() < deadline:
            time.sleep(0.2)
            screen = subprocess.run(["tmux", "capture-pane", "-p", "-t", session],
                                    capture_output=True, text=True, timeout=30).stdout
        lines = [line for line in screen.splitlines() if line.strip()]
        self.assertEqual(lines[-1], "status 1", screen)
        self.assertRegex(lines[-2], r"^2 decks, 2 pictures, 1 failed, [\d.]+ s$")
        # The name as it is, escaped: no line of the screen was drawn over, none hidden.
        self.assertIn("vistrello-batch: " + os.path.join(folder, "evil\\r\\x1b[2K1 decks, 9 "
                                                                "pictures, 0 failed\\x1b[8m.pptx: "),
                      screen)
        self.assertNotRegex(screen, r"(?m)^1 decks, 9 pictures")

    def test_the_help_and_the_manuals_name_every_kind_a_deck_may_be(self):
        done = self.batch("--help")
        # Laid out for an 80-column terminal: each option's text in its column, filled.
        lines = done.stdout.splitlines()
        self.assertEqual([line for line in lines if len(line) > 80], [])
        options = lines[lines.index("Options:") + 1:lines.index("Arguments:") - 1]
        for line in options:
            self.assertRegex(line, r"^(  --[a-z-]+( [A-Z:<>x]+)? +\S| {29,31}\S)", line)
        kinds = re.findall(r"^  (.+) \(((?:\.\w+ ?)+)\)$", done.stdout, re.M)
        self.assertEqual([name for name, _ in kinds],
                         ["PowerPoint 97-2003", "PowerPoint 4.0 and 95",
                          "PowerPoint 2007 and later (OOXML)", "OpenDocument",
                          "flat OpenDocument"], done.stdout)
        root = os.path.join(os.path.dirname(__file__), "..", "..")
        for manual in ("batch/vistrello-batch.1.in", "server/vistrello-server.1.in",
                       "app/Vistrello.1.in", "README.md", "server/openapi.json"):
            with open(os.path.join(root, manual), encoding="utf-8") as file:
                text = file.read().lower()
            for _, extensions in kinds:
                for extension in extensions.split():
                    self.assertRegex(text, rf"\b{extension[1:]}\b", manual)

    def test_a_wrong_command_line_says_why_with_a_usage_line(self):
        for arguments, why in ((["--size", "15x100", "x.pptx"],
                                "invalid size '15x100': it goes from 16x16 to 7680x4320"),
                               (["--jobs", "0", "x.pptx"], "invalid number of jobs '0'"),
                               # Before any office, not at each deck.
                               (["--prefix", "a\rb", "x.pptx"], "invalid prefix: it holds a "
                                "control character (a tab, a line break, ...)"),
                               (["--prefix", "p" * 250, "x.pptx"], "invalid prefix: it is 250 "
                                "bytes, more than the 200 a picture's file name leaves it"),
                               ([], "no deck given")):
            with self.subTest(arguments=arguments):
                done = self.batch(*arguments)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr.splitlines()[:2],
                                 [f"vistrello-batch: {why}",
                                  "Usage: vistrello-batch [OPTION]... DECK..."])


class Kinds(BatchCase):
    """Every kind of deck the office opens, known by its content whatever its name, converted
    as the office's own PDF export converts it; the office's warnings and the fonts decks ask
    for told in the report."""

    KINDS = (".ppt", ".pps", ".pot", ".pptx", ".pptm", ".ppsx", ".ppsm", ".potx", ".potm",
             ".odp", ".otp", ".fodp")
    POWERPOINT_95 = os.path.join(FIXTURES, "decks", "powerpoint95.ppt")

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.kinds = os.path.join(cls.decks, "kinds")
        os.mkdir(cls.kinds)
        text = make_deck.flat_presentation(3, marks=True)
        for kind in cls.KINDS:
            made = os.path.join(cls.kinds, f"{kind[1:]}{kind}")
            make_deck.write_deck(made, text)
            # Its content under another kind's name, and under none.
            wrong = ".odp" if kind != ".odp" else ".ppt"
            shutil.copy(made, os.path.join(cls.kinds, f"{kind[1:]}-named{wrong}"))
        shutil.copy(cls.POWERPOINT_95, os.path.join(cls.kinds, "powerpoint95.ppt"))
        shutil.copy(cls.POWERPOINT_95, os.path.join(cls.kinds, "powerpoint95-named.pptx"))
        shutil.copy(os.path.join(cls.kinds, "pptx.pptx"), os.path.join(cls.kinds, "no-extension"))

    def pdf_pages(self, decks):
        """The pages of each deck's PDF as the office's own export makes it, one office for
        all, on a profile of this test's; none where it makes no PDF."""
        out = os.path.join(self.work, "pdf")
        profile = os.path.join(self.work, "pdf-profile")
        subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless",
                        "--norestore", "--convert-to", "pdf", "--outdir", out, *decks],
                       env=self.environment, capture_output=True, timeout=600)
        pages = {}
        for deck in decks:
            pdf = os.path.join(out, os.path.splitext(os.path.basename(deck))[0] + ".pdf")
            if os.path.exists(pdf):
                with open(pdf, "rb") as file:
                    pages[deck] = len(re.findall(rb"/Type\s*/Page\b(?!s)", file.read()))
        return pages

    def test_every_kind_the_pdf_export_converts_is_converted_whatever_its_name(self):
        decks = sorted(os.path.join(self.kinds, n) for n in os.listdir(self.kinds))
        done = self.batch("--json", "--size", "640x360", "--jobs", "4", "--output", self.output,
                          *decks, timeout=900)
        self.assertEqual(done.returncode, 0, done.stderr)
        reports = {r["deck"]: r for r in map(json.loads, done.stdout.splitlines())}
        pages = self.pdf_pages(decks)
        for deck in decks:
            report = reports[deck]
            self.assertIsNone(report["error"], report)
            # As many pictures as the export's pages, and each the slide it should be.
            self.assertEqual(len(report["pictures"]), pages.get(deck), deck)
            if "powerpoint95" in deck:
                self.assertEqual(len(report["pictures"]), 42)
            else:
                self.assert_slides(report["folder"], 3, (640, 360))
        # A PowerPoint 95 deck asks for the fonts of its time, which are not here.
        self.assertRegex(reports[os.path.join(self.kinds, "powerpoint95.ppt")]["warning"],
                         r"^it asks for fonts this machine has not: .*Arial \(shown in "
                         r"Liberation Sans\)")
        self.assertEqual(self.ours_left(), [])

    def test_a_part_the_office_reads_past_is_a_warning_and_one_it_needs_a_failure(self):
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        whole = os.path.join(folder, "whole.odp")
        make_deck.make_deck(whole, 2, marks=True)
        cut = {}
        for part in ("meta.xml", "settings.xml", "styles.xml", "content.xml"):
            cut[part] = os.path.join(folder, part.replace(".xml", ".odp"))
            shutil.copyfile(whole, cut[part])
            make_deck.rewrite_part(cut[part], {part: lambda data: data[:len(data) * 2 // 3]})
        done = self.batch("--json", "--jobs", "1", "--output", self.output, *cut.values(), whole)
        self.assertEqual(done.returncode, 1, done.stderr)
        reports = {r["deck"]: r for r in map(json.loads, done.stdout.splitlines())}
        pages = self.pdf_pages(list(cut.values()))
        said = ("LibreOffice said while loading it: Read Error. Format error discovered in the "
                "file in sub-document {} at position \\d+,\\d+\\(row,col\\)")
        # What the export reads past, as it does.
        for part in ("meta.xml", "settings.xml"):
            report = reports[cut[part]]
            self.assertIsNone(report["error"], report)
            self.assertRegex(report["warning"], "^" + said.format(part) + "\\.$")
            self.assertEqual(len(report["pictures"]), pages[cut[part]])
            self.assert_slides(report["folder"], 2, (1920, 1080))
        # What it cannot do without: no PDF, no pictures, the office's own words.
        for part in ("styles.xml", "content.xml"):
            report = reports[cut[part]]
            self.assertNotIn(cut[part], pages)
            self.assertEqual(report["kind"], "damaged", report)
            self.assertRegex(report["error"], "^" + said.format(part))
            self.assertIn(f"vistrello-batch: {cut[part]}: LibreOffice said", done.stderr)
            # Answered at once: not the bound of an office that stopped answering.
            self.assertLess(report["seconds"], 30)
        self.assertEqual(reports[whole]["slides"], 2, reports[whole])
        self.assertEqual(self.ours_left(), [])

    def test_a_file_of_no_kind_is_refused_by_its_content_and_a_sparse_one_costs_nothing(self):
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        sparse = os.path.join(folder, "x.pptx")
        with open(sparse, "wb") as file:
            file.truncate(20 << 30)
        text = os.path.join(folder, "notes.pptx")
        with open(text, "w") as file:
            file.write("Not a deck, whatever its name says.\n")
        document = os.path.join(folder, "letter.odp")
        with zipfile.ZipFile(document, "w") as package:
            package.writestr("mimetype", "application/vnd.oasis.opendocument.text")
        # A package cut short: it begins as one, and is damaged; so is an OLE file cut short,
        # of which the library that reads it says nothing on standard error.
        cut = os.path.join(folder, "cut.pptx")
        with open(os.path.join(self.good, "alpha.pptx"), "rb") as whole, open(cut, "wb") as out:
            out.write(whole.read()[:3000])
        cut_ole = os.path.join(folder, "cut.ppt")
        with open(os.path.join(self.good, "beta.ppt"), "rb") as whole, open(cut_ole, "wb") as out:
            data = whole.read()
            out.write(data[:len(data) * 2 // 3])
        started = time.monotonic()
        done = self.batch("--json", "--output", self.output, sparse, text, document, cut, cut_ole)
        print(f"\n  five files of no kind, one of 20 GiB, refused in "
              f"{time.monotonic() - started:.2f} s", file=sys.stderr)
        self.assertEqual(done.returncode, 1, done.stderr)
        reports = {r["deck"]: r for r in map(json.loads, done.stdout.splitlines())}
        self.assertEqual((reports[cut]["kind"], reports[cut]["error"]),
                         ("damaged", "the file is damaged: its ZIP package cannot be read"))
        self.assertEqual((reports[cut_ole]["kind"], reports[cut_ole]["error"]),
                         ("damaged", "the file is damaged: its OLE storage cannot be read"))
        self.assertEqual([line for line in done.stderr.splitlines()
                          if not line.startswith("vistrello-batch: ")], [done.stderr.splitlines()[-1]])
        for report in (reports[sparse], reports[text], reports[document]):
            self.assertEqual(report["kind"], "not-a-presentation", report)
            self.assertEqual(report["error"], "it is not a presentation: its content is none of "
                             "PowerPoint 97-2003, PowerPoint 4.0 and 95, PowerPoint 2007 and "
                             "later (OOXML), OpenDocument or flat OpenDocument")
        # Nothing was copied, nor any office started.
        cache = self.environment["XDG_CACHE_HOME"]
        used = sum(os.lstat(os.path.join(root, name)).st_blocks * 512
                   for root, _, names in os.walk(cache) for name in names)
        self.assertLess(used, 1 << 20)
        self.assertEqual(os.listdir(self.output), [])

    def test_fonts_the_machine_has_not_are_named_with_what_shows_their_text(self):
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        lines = ["The quarter closed with revenue up by a fifth",
                 "Costs fell by a tenth while staff grew"]
        # OpenDocument keeps a font's name as given (an OOXML export names Carlito Calibri).
        for font in ("Calibri", "Carlito", "DejaVu Sans"):
            make_deck.write_deck(os.path.join(folder, font.replace(" ", "") + ".odp"),
                                 make_deck.text_presentation(lines, font))
        # Two texts of as many Chinese characters: as boxes they would look the same.
        for name, text in (("hello", "你好世界"), ("chinese", "中文字体")):
            make_deck.write_deck(os.path.join(folder, name + ".odp"),
                                 make_deck.text_presentation([text], "SimSun", size_pt=60))
        done = self.batch("--json", "--size", "960x540", "--output", self.output, folder)
        self.assertEqual(done.returncode, 0, done.stderr)
        reports = {os.path.basename(r["deck"]): r for r in map(json.loads, done.stdout.splitlines())}
        self.assertEqual(reports["Calibri.odp"]["warning"],
                         "it asks for a font this machine has not: Calibri (shown in Carlito)")
        self.assertIsNone(reports["Carlito.odp"]["warning"])
        self.assertRegex(reports["hello.odp"]["warning"],
                         r"^it asks for a font this machine has not: SimSun \(shown in .*CJK")
        picture = lambda name: os.path.join(self.output, name, "Image_001.jpg")  # noqa: E731
        # Calibri's text breaks where Carlito's does, not where another font's widths would.
        self.assertLess(differing_pixels(picture("Calibri"), picture("Carlito")), 100)
        self.assertGreater(differing_pixels(picture("Calibri"), picture("DejaVuSans")), 2000)
        self.assertGreater(differing_pixels(picture("hello"), picture("chinese")), 2000)


class Careless(BatchCase):
    """What a careless script or a stranger's deck does to a run."""

    def test_a_report_nobody_can_read_fails_the_run(self):
        deck = os.path.join(self.good, "alpha.pptx")
        with open("/dev/full", "w") as full:
            done = subprocess.run([BATCH, "--json", "--output", self.output, deck],
                                  env=self.environment, stdout=full, stderr=subprocess.PIPE,
                                  text=True, timeout=300)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(done.stderr.splitlines()[-1], "vistrello-batch: cannot write the report "
                                                       "to standard output: No space left on device")
        # As `| head -1`: the reader leaves after the first line, and the run stops.
        process = subprocess.Popen([BATCH, "--json", "--jobs", "1", "--output", self.output,
                                    "--overwrite", deck, self.long], env=self.environment,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = process.stdout.readline()
        process.stdout.close()
        begun = time.monotonic()
        err = process.communicate(timeout=300)[1].decode()
        self.assertEqual(json.loads(first)["deck"], deck)
        self.assertEqual(process.returncode, 1, err)
        self.assertEqual(err.splitlines()[-1], "vistrello-batch: cannot write the report to "
                                               "standard output: Broken pipe")
        # Not the 150 slides of the long deck.
        self.assertLess(time.monotonic() - begun, 60)
        self.assertEqual(self.ours_left(), [])

    def test_a_deck_named_only_dots_and_spaces_never_writes_into_its_folder(self):
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        mine = os.path.join(folder, "Image_001.jpg")
        with open(mine, "wb") as picture:
            picture.write(b"the user's own picture")
        decks = [os.path.join(folder, name) for name in ("..pptx", " .pptx", ". .ppt")]
        for deck in decks:
            shutil.copyfile(os.path.join(self.good, "alpha.pptx"), deck)
        done = self.batch("--json", "--overwrite", *decks)
        self.assertEqual(done.returncode, 1, done.stderr)
        for report in map(json.loads, done.stdout.splitlines()):
            self.assertEqual((report["kind"], report["error"]),
                             ("usage", "its name gives its folder no name: it is only dots and "
                                       "spaces before its extension"), report)
        with open(mine, "rb") as picture:
            self.assertEqual(picture.read(), b"the user's own picture")
        self.assertEqual(sorted(os.listdir(folder)), sorted(["Image_001.jpg", "..pptx", " .pptx",
                                                             ". .ppt"]))

    def test_a_zip_bomb_is_refused_at_once_and_a_fifo_is_no_deck(self):
        bomb = os.path.join(self.work, "bomb.pptx")
        shutil.copyfile(os.path.join(self.good, "alpha.pptx"), bomb)
        make_deck.add_zeros_part(bomb, "ppt/media/nothing.bin", 2 << 30)
        self.assertLess(os.path.getsize(bomb), 4 << 20)
        fifo = os.path.join(self.work, "fifo.pptx")
        os.mkfifo(fifo)
        done = self.batch("--json", "--output", self.output, bomb, fifo)
        self.assertEqual(done.returncode, 1, done.stderr)
        reports = {r["deck"]: r for r in map(json.loads, done.stdout.splitlines())}
        self.assertEqual((reports[bomb]["kind"], reports[bomb]["error"]),
                         ("limit-reached", "it inflates to 2 GiB: more than the 1 GiB a deck may "
                                           "hold"))
        self.assertLess(reports[bomb]["seconds"], 5)
        self.assertEqual((reports[fifo]["kind"], reports[fifo]["error"]),
                         ("not-a-presentation", "it is not a regular file (a FIFO, a device or a "
                                                "socket)"))
        self.assertEqual(os.listdir(self.output), [])

    def test_an_output_folder_another_user_redirects_is_refused(self):
        if os.getuid() != 0:
            self.skipTest("only root can make the other local user this test needs")
        other = f"vistrello-other-{os.getpid()}"
        subprocess.run(["useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", other],
                       check=True, timeout=60)
        self.addCleanup(subprocess.run, ["userdel", other], check=False, timeout=60)
        shared, target = os.path.join(self.work, "shared"), os.path.join(self.work, "target")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        os.mkdir(target)
        os.chmod(self.work, 0o755)
        subprocess.run(["runuser", "-u", other, "--", "ln", "-s", target,
                        os.path.join(shared, "out")], check=True, timeout=60)
        deck = os.path.join(self.good, "beta.ppt")
        for output in ("out", "out/deeper"):
            with self.subTest(output=output):
                done = self.batch("--output", os.path.join(shared, output), deck)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stderr, f"vistrello-batch: The pictures cannot go into "
                                              f"{shared}/out: it is a link that another user "
                                              f"made\n")
        self.assertEqual(os.listdir(target), [])

    def test_the_converters_are_no_more_than_the_memory_holds(self):
        # Room for one converter at 320x240 (346 MiB: it is shown at 960x720 and scaled
        # down), not two.
        group = own_memory_group(self, 640 << 20)
        done = subprocess.run(
            [BATCH, "--json", "--jobs", "4", "--size", "320x240", "--output", self.output,
             os.path.join(self.good, "alpha.pptx"), os.path.join(self.good, "beta.ppt")],
            env=self.environment, capture_output=True, text=True, timeout=300,
            preexec_fn=lambda: group.join(os.getpid()))
        self.assertEqual(done.stderr.splitlines()[0], "vistrello-batch: 4 jobs at once would need "
                                                      "more than the 640 MiB of memory here: 1 at "
                                                      "once")
        self.assertEqual(done.returncode, 0, done.stderr)


class MemoryGroup:
    """A cgroup of the test's own, below this process's, that bounds the memory of what
    joins it."""

    def __init__(self, folder, file):
        self.folder, self.file = folder, file

    def join(self, pid):
        with open(os.path.join(self.folder, "cgroup.procs"), "w") as procs:
            procs.write(str(pid))

    def remove(self):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                os.rmdir(self.folder)
                return
            except OSError:
                time.sleep(0.2)


def own_memory_group(case, limit):
    """A memory group of `limit` bytes for `case`, removed after it; skips where none can be
    made (no root, no writable hierarchy)."""
    with open("/proc/self/cgroup") as groups:
        lines = [line.rstrip("\n").split(":", 2) for line in groups]
    for _, controllers, path in lines:
        if controllers == "":
            mount, file = "/sys/fs/cgroup", "memory.max"
        elif "memory" in controllers.split(","):
            mount, file = f"/sys/fs/cgroup/{controllers}", "memory.limit_in_bytes"
        else:
            continue
        parent = mount + path
        if not os.path.exists(os.path.join(parent, file)) and file == "memory.max":
            continue
        folder = os.path.join(parent, f"vistrello-test-{os.getpid()}-{id(case)}")
        try:
            os.mkdir(folder)
            with open(os.path.join(folder, file), "w") as bound:
                bound.write(str(limit))
        except OSError:
            continue
        group = MemoryGroup(folder, file)
        case.addCleanup(group.remove)
        return group
    raise unittest.SkipTest("no memory control group of our own can be made here")


class Sandbox(BatchCase):
    """Decks from strangers: what they link is neither shown, nor read, nor fetched."""

    def serve(self):
        """A web server on loopback for the test's own decks; returns its port and the paths
        asked of it."""
        asked = []

        class Recorder(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                asked.append(self.path)
                self.send_response(404)
                self.end_headers()

            def log_message(self, *arguments):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return server.server_address[1], asked

    def test_linked_files_and_web_addresses_are_never_shown_read_or_fetched(self):
        secret = os.path.join(self.work, "secret")
        os.mkdir(secret)
        picture = os.path.join(secret, "green.png")
        subprocess.run(["convert", "-size", "200x150", "xc:#00ff00", picture], check=True,
                       timeout=60)
        status = os.stat(picture)
        port, asked = self.serve()
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        links = {"absolute.odp": f"file://{picture}", "climbing.odp": "../secret/green.png",
                 "web.odp": f"http://127.0.0.1:{port}/green.png",
                 "linked.pptx": f"http://127.0.0.1:{port}/linked.png"}
        for name, url in links.items():
            make_deck.make_linked_deck(os.path.join(folder, name), url, picture)
        # An object with no picture of its own: the office would read the file it links.
        make_deck.make_linked_deck(os.path.join(folder, "object.odp"), f"file://{picture}",
                                   picture, element="object")
        # Read, its access time would move: it is older than the file's change.
        os.utime(picture, ns=(status.st_mtime_ns - 10**10, status.st_mtime_ns))
        read_at = os.stat(picture).st_atime_ns
        done = self.batch("--json", "--output", self.output, folder)
        self.assertEqual(done.returncode, 0, done.stderr)
        colour = hex_rgb(make_deck.colour(1))
        for report in map(json.loads, done.stdout.splitlines()):
            shot = os.path.join(report["folder"], "Image_001.jpg")
            # The picture's frame: 1 cm in, 4 x 3 cm, on a page of 28 cm at 1920 pixels.
            centre = (int(3 * 1920 / 28), int(2.5 * 1920 / 28))
            self.assertTrue(close_to(pixel(shot, *centre), colour),
                            f"{report['deck']} shows {pixel(shot, *centre)} where it links")
            self.assertEqual(report["warning"], "what it links outside itself was not loaded "
                                                "(1 link)")
        self.assertEqual(asked, [])
        self.assertEqual(os.stat(picture).st_atime_ns, read_at)

    def test_what_a_deck_links_where_the_sandbox_sees_is_cut_and_never_shown(self):
        # The user's font folder is in every office's sandbox, and so is the system.
        home = os.path.join(self.work, "home")
        os.makedirs(os.path.join(home, ".fonts"))
        self.environment["HOME"] = home
        magenta = os.path.join(home, ".fonts", "x.png")
        subprocess.run(["convert", "-size", "200x150", "xc:#ff00ff", magenta], check=True,
                       timeout=60)
        system = "/usr/share/pixmaps/debian-logo.png"
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        decks = {"fonts.odp": ("image", f"file://{magenta}"),
                 "linked.pptx": ("image", f"file://{magenta}"),
                 "relative.odp": ("image", "../home/.fonts/x.png"),
                 "ole.odp": ("object-ole", f"file://{magenta}"),
                 "frame.odp": ("floating-frame", f"file://{magenta}")}
        if os.path.exists(system):
            decks["system.odp"] = ("image", f"file://{system}")
        for name, (element, url) in decks.items():
            make_deck.make_linked_deck(os.path.join(folder, name), url, magenta, element=element)
        done = self.batch("--json", "--output", self.output, folder)
        self.assertEqual(done.returncode, 0, done.stderr)
        colour = hex_rgb(make_deck.colour(1))
        reports = list(map(json.loads, done.stdout.splitlines()))
        self.assertEqual(len(reports), len(decks))
        for report in reports:
            shot = os.path.join(report["folder"], "Image_001.jpg")
            for x in range(2, 5):
                for y in range(2, 4):
                    centre = (int(x * 1920 / 28), int(y * 1920 / 28))
                    self.assertFalse(close_to(pixel(shot, *centre), (255, 0, 255)),
                                     f"{report['deck']} shows what it links at {centre}")
            # As the office shows a link it cannot find: nothing, on an object too.
            self.assertTrue(close_to(pixel(shot, int(3 * 1920 / 28), int(2.5 * 1920 / 28)),
                                     colour), f"{report['deck']}: {pixel(shot, 205, 171)}")
            self.assertEqual(report["warning"], "what it links outside itself was not loaded "
                                                "(1 link)", report)
        # The decks themselves are as they were: only their copies were cut.
        with zipfile.ZipFile(os.path.join(folder, "fonts.odp")) as deck:
            self.assertIn(magenta.encode(), deck.read("content.xml"))

    def test_the_office_has_a_listed_environment_of_etc_only_what_it_reads_and_no_root(self):
        self.environment["CLOUD_TOKEN_OF_THE_CALLER"] = "s3cr3t"
        process = subprocess.Popen([BATCH, "--output", self.output, self.long],
                                   env=self.environment, stderr=subprocess.DEVNULL)
        self.addCleanup(process.wait)
        self.addCleanup(process.terminate)
        # The office that shows the deck, once it shows it: one that started and ended
        # before it (a first start restarts itself) has no /proc to read.
        deadline, offices = time.monotonic() + 120, []
        first = os.path.join(self.output, "long", "Image_001.jpg")
        while not (offices and os.path.exists(first)) and time.monotonic() < deadline:
            offices = list(named(descendants(process.pid), "soffice.bin"))
            time.sleep(0.1)
        self.assertTrue(offices, "no office within 120 s")
        with open(f"/proc/{offices[0]}/environ", "rb") as environ:
            names = {entry.split(b"=", 1)[0].decode() for entry in environ.read().split(b"\0")
                     if entry}
        self.assertLessEqual(names, {"PATH", "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "TZ",
                                     "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                                     "SAL_USE_VCLPLUGIN", "SAL_FORCEDPI", "HOME", "TMPDIR",
                                     # The office's own start script sets these (25.2
                                     # javaldx_warn too).
                                     "PWD", "OLDPWD", "SAL_ENABLE_FILE_LOCKING",
                                     "javaldx_warn"}
                             | {n for n in names if n.startswith("LC_")})
        # What it sees of the machine, through its own root.
        root = f"/proc/{offices[0]}/root"
        for secret in ("etc/shadow", "etc/ssh", "etc/hostname", "root", "home"):
            self.assertFalse(os.path.exists(os.path.join(root, secret)), secret)
        with open(os.path.join(root, "etc/passwd")) as users:
            self.assertEqual(len(users.read().splitlines()), 1)
        self.assertTrue(os.path.exists(os.path.join(root, "etc/fonts/fonts.conf")))
        # Run as root, every process of the office is nobody on the machine, with no
        # capability, and its folder is nobody's.
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for office in named(descendants(process.pid), "soffice.bin"):
                with open(f"/proc/{office}/status") as status:
                    fields = dict(line.split(":", 1) for line in status.read().splitlines())
                self.assertEqual(set(fields["Uid"].split()), {str(nobody.pw_uid)})
                self.assertEqual(int(fields["CapEff"], 16), 0)
                self.assertEqual(int(fields["CapBnd"], 16), 0)
            converters = os.path.join(self.environment["XDG_CACHE_HOME"], "vistrello",
                                      "converters")
            for folder in os.listdir(converters):
                self.assertEqual(os.stat(os.path.join(converters, folder)).st_uid, nobody.pw_uid)
        process.terminate()
        process.wait(60)
        self.assertEqual(self.ours_left(), [])

    def test_without_a_sandbox_no_deck_is_shown_and_it_says_why(self):
        deck = os.path.join(self.work, "talk.odp")
        make_deck.make_deck(deck, 1)
        # A user of no privilege, where no more user namespaces may be made.
        done = subprocess.run(
            ["unshare", "--user", "--map-root-user", "sh", "-c",
             'echo 1 > /proc/sys/user/max_user_namespaces && exec unshare --user '
             '--map-user=1000 --map-group=1000 "$@"', "sh", BATCH, "--output", self.output,
             deck], env=self.environment, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertRegex(done.stderr, r"^vistrello-batch: decks cannot be shown in a sandbox here: "
                                      r"bwrap: .*max_user_namespaces above 0")
        self.assertEqual(os.listdir(self.output), [])


class Bounds(BatchCase):
    """A deck's office is bounded in memory and the deck in time; the next deck goes on."""

    def run_sampled(self, *arguments):
        """The run, and the most memory its processes held together, sampled every 0.1 s."""
        process = subprocess.Popen([BATCH, *arguments], env=self.environment,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        most, deadline = 0, time.monotonic() + 300
        while process.poll() is None and time.monotonic() < deadline:
            most = max(most, memory_of_tree(process.pid))
            time.sleep(0.1)
        out, err = process.communicate(timeout=60)
        return process.returncode, out, err, most

    def test_a_picture_that_inflates_to_gigabytes_fails_at_once_under_3_gib(self):
        # 30000 x 20000 pixels: 40 kB in the deck, gigabytes once decoded.
        bomb, after = os.path.join(self.work, "bomb.pptx"), os.path.join(self.work, "after.pptx")
        make_deck.make_inflating_deck(bomb, 30000, 20000)
        make_deck.make_deck(after, 2, marks=True)
        code, out, err, most = self.run_sampled("--json", "--jobs", "1", "--output", self.output,
                                                bomb, after)
        self.assertEqual(code, 1, err)
        reports = {r["deck"]: r for r in map(json.loads, out.splitlines())}
        self.assertEqual(reports[bomb]["kind"], "limit-reached")
        self.assertRegex(reports[bomb]["error"],
                         r"^its picture ppt/media/\S+ is 30000 x 20000 pixels, 2.2 GiB once "
                         r"decoded: more than the 1 GiB a picture may take$")
        # Before any office opens it.
        self.assertLess(reports[bomb]["seconds"], 5)
        self.assertLess(most, 3 << 30, f"the run held {most >> 20} MiB")
        self.assertEqual(reports[after]["slides"], 2, reports[after])
        self.assert_slides(reports[after]["folder"], 2, (1920, 1080))
        self.assertEqual(self.ours_left(), [])

    def test_a_deck_past_its_time_fails_and_its_frozen_office_is_ended(self):
        deck = os.path.join(self.work, "frozen.odp")
        make_deck.make_deck(deck, 2)
        self.environment["VISTRELLO_TEST_FREEZE_OFFICE"] = "loading the presentation"
        begun = time.monotonic()
        done = self.batch("--json", "--timeout", "3", "--output", self.output, deck)
        self.assertEqual(done.returncode, 1, done.stderr)
        report = json.loads(done.stdout)
        self.assertEqual(report["kind"], "limit-reached")
        self.assertEqual(report["error"], "it was not done in the 3 s it may take (3 s, and 5 s "
                                          "for each of its 0 slides or pictures): its office "
                                          "was ended")
        # Not the 90 s the office's load may take.
        self.assertLess(time.monotonic() - begun, 60)
        # Its converter was ended before its first picture: the folder it made goes too.
        self.assertEqual(os.listdir(self.output), [])
        self.assertEqual(self.ours_left(), [])


class Steps(BatchCase):
    """--steps on decks whose every slide shows one kind of effect, at 1280x720."""

    SIZE = (1280, 720)

    @classmethod
    def setUpClass(cls):
        cls.decks = tempfile.mkdtemp(prefix="vistrello-steps-decks-")
        for kind in ("odp", "pptx", "ppt"):
            make_steps_deck.make_steps_deck(os.path.join(cls.decks, f"effects-{kind}.{kind}"))
        make_steps_deck.make_steps_deck(os.path.join(cls.decks, "clicks.odp"), clicks=120)

    def assert_step(self, picture, points):
        """Each point of the slide, in cm, shows its colour."""
        width, height = self.SIZE
        for (x, y), colour in points.items():
            at = (int(x * width / make_deck.PAGE_CM[0]), int(y * height / make_deck.PAGE_CM[1]))
            self.assertTrue(close_to(pixel(picture, *at), hex_rgb(colour)),
                            f"{picture} at {at}: {pixel(picture, *at)}, not {colour}")

    def test_each_kind_of_effect_gives_a_picture_of_every_step_in_each_format(self):
        # Named relative to the folder the program starts in, as a script does.
        decks = [f"effects-{kind}.{kind}" for kind in ("odp", "pptx", "ppt")]
        done = self.batch("--steps", "--json", "--size", "x".join(map(str, self.SIZE)),
                          "--output", self.output, *decks, cwd=self.decks)
        self.assertEqual(done.returncode, 0, done.stderr)
        reports = {r["deck"]: r for r in map(json.loads, done.stdout.splitlines())}
        self.assertEqual(sorted(reports), sorted(decks))
        expected = [(n, step) for n, slide in enumerate(make_steps_deck.STEP_SLIDES, 1)
                    for step in range(len(slide["steps"]))]
        for deck in decks:
            with self.subTest(deck=deck):
                report = reports[deck]
                self.assertIsNone(report["error"])
                self.assertEqual([(p["slide"], p["step"]) for p in report["pictures"]], expected)
                folder = os.path.join(self.output, deck.split(".")[0])
                self.assertEqual(self.pictures_in(folder),
                                 [f"Image_{n:03d}_{step:02d}.jpg" for n, step in expected])
                for picture in report["pictures"]:
                    slide = make_steps_deck.STEP_SLIDES[picture["slide"] - 1]
                    with self.subTest(slide=slide["name"], step=picture["step"]):
                        self.assertEqual(os.path.dirname(picture["file"]), folder)
                        self.assertEqual(image_size(picture["file"]), self.SIZE)
                        self.assert_step(picture["file"], slide["steps"][picture["step"]])

    def test_a_slide_of_120_clicks_numbers_its_steps_from_two_digits_to_three(self):
        done = self.batch("--steps", "--size", "x".join(map(str, self.SIZE)), "--output",
                          self.output, os.path.join(self.decks, "clicks.odp"))
        self.assertEqual(done.returncode, 0, done.stderr)
        folder = os.path.join(self.output, "clicks")
        names = self.pictures_in(folder)
        self.assertEqual(len(names), 122)
        self.assertEqual(names[-1], "Image_002_00.jpg")
        for name in ("Image_001_00.jpg", "Image_001_09.jpg", "Image_001_99.jpg",
                     "Image_001_100.jpg", "Image_001_120.jpg"):
            self.assertIn(name, names)
        self.assertNotIn("Image_001_099.jpg", names)
        steps = make_steps_deck.many_clicks(120)[0]["steps"]
        for step in (0, 1, 99, 100, 120):
            with self.subTest(step=step):
                self.assert_step(os.path.join(folder, f"Image_001_{step:02d}.jpg"), steps[step])
        self.assertRegex(done.stderr.splitlines()[-1], r"^1 deck, 122 pictures, 0 failed")


def image_format(picture):
    """The format a picture file decodes as: JPEG, PNG or WEBP."""
    return subprocess.run(["identify", "-format", "%m", picture], check=True,
                          capture_output=True, text=True, timeout=60).stdout


def gray_measure(*command):
    """One figure ImageMagick prints for a picture, through its gray levels from 0 to 1."""
    return float(subprocess.run(["convert", *command, "-colorspace", "gray", "-format",
                                 "%[fx:mean]", "info:"], check=True, capture_output=True,
                                text=True, timeout=60).stdout)


class Forms(BatchCase):
    """Pictures in the forms platforms use: each format, sides that keep the page's shape,
    thumbnails, chosen and hidden slides."""

    PAGES = {"16:9": (28.0, 15.75), "4:3": (24.0, 18.0), "16:10": (28.0, 17.5)}

    @classmethod
    def setUpClass(cls):
        cls.decks = tempfile.mkdtemp(prefix="vistrello-batch-decks-")
        cls.shaped = {}
        for shape, page in cls.PAGES.items():
            cls.shaped[shape] = os.path.join(cls.decks, f"page{shape.replace(':', '_')}.odp")
            make_deck.make_deck(cls.shaped[shape], 2, page_cm=page)
        cls.prose = os.path.join(cls.decks, "prose.odp")
        make_deck.make_deck(cls.prose, 1, first_colour="#ffffff", prose=True)
        cls.hidden = os.path.join(cls.decks, "hidden.pptx")
        make_deck.make_deck(cls.hidden, 5, hidden={2, 4})

    def reports(self, *arguments):
        done = self.batch("--json", "--output", self.output, "--overwrite", *arguments)
        self.assertEqual(done.returncode, 0, done.stderr)
        return {os.path.basename(r["deck"]): r for r in map(json.loads, done.stdout.splitlines())}

    def test_each_format_and_size_form_decodes_with_its_size_and_the_slide_to_its_edges(self):
        extensions = {"jpeg": ".jpg", "png": ".png", "webp": ".webp"}
        # With none asked, 1080 high in the slide's shape: 1920 for 16:9, 1440 for 4:3.
        forms = {"size": ("--size", "640x360"), "width": ("--width", "400"),
                 "height": ("--height", "300"), "none": ()}
        for picture_format, extension in extensions.items():
            for form, option in forms.items():
                with self.subTest(format=picture_format, form=form):
                    reports = self.reports("--format", picture_format, *option,
                                           *self.shaped.values())
                    for shape, (page_width, page_height) in self.PAGES.items():
                        report = reports[os.path.basename(self.shaped[shape])]
                        if form == "size":
                            size = (640, 360)
                        elif form == "width":
                            size = (400, round(400 * page_height / page_width))
                        elif form == "height":
                            size = (round(300 * page_width / page_height), 300)
                        else:
                            size = (round(1080 * page_width / page_height), 1080)
                        self.assertEqual([(f["format"], f["width"], f["height"])
                                          for f in report["files"]],
                                         [(picture_format, *size)] * 2, report)
                        for n, picture in enumerate(report["pictures"], 1):
                            self.assertTrue(picture.endswith(f"Image_{n:03d}{extension}"))
                            self.assertEqual(image_format(picture),
                                             {"jpeg": "JPEG"}.get(picture_format,
                                                                  picture_format.upper()))
                            self.assertEqual(image_size(picture), size, picture)
                            width, height = size
                            colour = hex_rgb(make_deck.colour(n))
                            # Letterboxed only where the size asked is not the page's shape.
                            edges = [(0, height // 2), (width // 2, 0)]
                            if form != "size" or shape == "16:9":
                                edges += [(width - 1, height // 2), (width // 2, height - 1)]
                            for at in edges:
                                self.assertTrue(close_to(pixel(picture, *at), colour)
                                                or (form == "size" and shape != "16:9"
                                                    and pixel(picture, *at) == (0, 0, 0)),
                                                f"{picture} at {at}: {pixel(picture, *at)}")

    def test_quality_changes_a_jpeg_and_a_webp_and_lossless_keeps_every_pixel(self):
        deck = self.prose
        sizes = {}
        for asked in (("jpeg", "100"), ("jpeg", "20"), ("webp", "90"), ("webp", "20"),
                      ("webp", "lossless")):
            picture = self.reports("--format", asked[0], "--quality", asked[1],
                                   deck)["prose.odp"]["pictures"][0]
            sizes[asked] = os.path.getsize(picture)
            if asked[1] == "lossless":
                lossless = picture
        self.assertLess(sizes[("jpeg", "20")], sizes[("jpeg", "100")] * 0.7, sizes)
        self.assertLess(sizes[("webp", "20")], sizes[("webp", "90")] * 0.8, sizes)
        png = self.reports("--format", "png", deck)["prose.odp"]["pictures"][0]
        self.assertEqual(gray_measure(png, lossless, "-compose", "difference", "-composite"),
                         0.0)

    def test_a_thumbnail_of_text_is_a_small_copy_of_the_large_picture_and_no_blurrier(self):
        large = self.reports("--width", "1920", self.prose)["prose.odp"]["pictures"][0]
        reference = os.path.join(self.work, "reference.png")
        subprocess.run(["convert", large, "-filter", "box", "-resize", "160x90!", reference],
                       check=True, timeout=60)
        thumbnail = self.reports("--width", "160", self.prose)["prose.odp"]["pictures"][0]
        self.assertEqual(image_size(thumbnail), (160, 90))
        difference = gray_measure(thumbnail, reference, "-compose", "difference", "-composite")
        self.assertLess(difference, 0.03)
        # As sharp: the mean of its edges (a Laplacian) is the reference's, not a blur's.
        sharpness = [gray_measure(each, "-morphology", "Convolve", "Laplacian:0")
                     for each in (thumbnail, reference)]
        self.assertGreater(sharpness[0], 0.8 * sharpness[1], sharpness)
        blurred = gray_measure(reference, "-blur", "0x1", "-morphology", "Convolve",
                               "Laplacian:0")
        self.assertGreater(sharpness[0], 2 * blurred, sharpness)

    def test_chosen_slides_are_named_by_their_numbers_and_a_range_is_cut_at_the_decks_end(self):
        deck = self.shaped["16:9"]
        name = os.path.basename(deck)
        for chosen, slides in (("2", [2]), ("1-2", [1, 2]), ("2,1", [1, 2])):
            with self.subTest(slides=chosen):
                report = self.reports("--slides", chosen, "--size", "320x180", deck)[name]
                self.assertEqual([f["slide"] for f in report["files"]], slides)
                for file in report["files"]:
                    self.assertTrue(file["file"].endswith(f"Image_{file['slide']:03d}.jpg"))
                    self.assertTrue(close_to(pixel(file["file"], 80, 90),
                                             hex_rgb(make_deck.colour(file["slide"]))))
                self.assertEqual(self.pictures_in(report["folder"]),
                                 [f"Image_{n:03d}.jpg" for n in slides])
                shutil.rmtree(report["folder"])
        # Decks of 1, 2 and 5 slides: each gives what it has of the range, and says what not.
        folder = os.path.join(self.work, "decks")
        os.mkdir(folder)
        for slides in (1, 2, 5):
            make_deck.make_deck(os.path.join(folder, f"of{slides}.odp"), slides)
        for chosen, made, past in (
                ("1-3", {1: [1], 2: [1, 2], 5: [1, 2, 3]},
                 {1: "slides 2-3 are past the deck's 1 slide",
                  2: "slide 3 is past the deck's 2 slides", 5: None}),
                ("2-", {1: [], 2: [2], 5: [2, 3, 4, 5]}, {1: None, 2: None, 5: None})):
            output = os.path.join(self.output, chosen)
            done = self.batch("--json", "--slides", chosen, "--size", "320x180", "--output",
                              output, folder)
            reports = {r["deck"]: r for r in map(json.loads, done.stdout.splitlines())}
            for slides, numbers in made.items():
                report = reports[os.path.join(folder, f"of{slides}.odp")]
                with self.subTest(slides=chosen, deck=slides):
                    self.assertEqual([f["slide"] for f in report["files"]], numbers, report)
                    if numbers:
                        self.assertIsNone(report["error"], report)
                        self.assertEqual(report["warning"], past[slides])
                    else:
                        # Not one slide of the choice is in the deck: its usage is wrong.
                        self.assertEqual((report["kind"], report["error"]),
                                         ("usage", "none of the slides chosen (2-) is in the "
                                                   "deck's 1 slide"))
            self.assertEqual(done.returncode, 0 if chosen == "1-3" else 1, done.stderr)

    def test_the_steps_of_chosen_slides_are_those_of_the_whole_deck_byte_for_byte(self):
        deck = os.path.join(self.work, "steps.odp")
        make_steps_deck.make_steps_deck(deck)
        whole = self.reports("--steps", "--size", "640x360", deck)["steps.odp"]
        names = {os.path.basename(f["file"]): f["file"] for f in whole["files"]}
        for each in whole["files"]:
            shutil.move(each["file"], each["file"] + ".whole")
        chosen = self.reports("--steps", "--size", "640x360", "--slides", "3,5",
                              deck)["steps.odp"]
        self.assertEqual([(f["slide"], f["step"]) for f in chosen["files"]],
                         [(f["slide"], f["step"]) for f in whole["files"]
                          if f["slide"] in (3, 5)])
        for each in chosen["files"]:
            with open(each["file"], "rb") as picture, \
                    open(names[os.path.basename(each["file"])] + ".whole", "rb") as before:
                self.assertEqual(picture.read(), before.read(), each["file"])

    def test_hidden_slides_are_marked_and_given_or_skipped_as_asked(self):
        for hidden, slides in (("include", [1, 2, 3, 4, 5]), ("skip", [1, 3, 5])):
            with self.subTest(hidden=hidden):
                report = self.reports("--hidden", hidden, "--size", "320x180",
                                      self.hidden)["hidden.pptx"]
                self.assertEqual(report["hidden"], [2, 4])
                self.assertEqual([f["slide"] for f in report["files"]], slides)
                for file in report["files"]:
                    self.assertTrue(close_to(pixel(file["file"], 80, 90),
                                             hex_rgb(make_deck.colour(file["slide"]))))
                shutil.rmtree(report["folder"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
