#!/usr/bin/env python3
"""vistrello-batch --video: the real program and office record a deck's show as it plays."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "fixtures")
sys.path.insert(0, FIXTURES)
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import make_deck  # noqa: E402
from pictures import hex_rgb  # noqa: E402
from processes import command_of, descendants, named  # noqa: E402
from test_batch import BATCH, BatchCase  # noqa: E402
from videos import colour_at, distance, loudness, probe, sound_streams, top_boxes  # noqa: E402

SIZE = (1280, 720)
# Three slides of 2 s each, the second and third coming in with a 1 s fade: 8 s of show, the
# slides beginning at 0, 2 and 5 s.
TIMED_SECONDS, FADE, TIMED_LENGTH = 2, 1.0, 8.0
TIMED_STARTS = (0, 2, 5)
# How late after its transition begins a slide's sound may be heard: the office's player opens
# its stream as the transition begins and starts it 0.42 to 0.69 s later, the more loaded the
# machine the later (the sound server's own events say when).
LATEST_SOUND = 0.9


class Video(BatchCase):
    """Decks of their own; each test's folders and output as the batch tests have them."""

    PREFIX = "vistrello-video-"

    @classmethod
    def setUpClass(cls):
        cls.decks = tempfile.mkdtemp(prefix="vistrello-video-decks-")
        cls.timed = os.path.join(cls.decks, "timed.odp")
        make_deck.make_deck(cls.timed, 3, fades={2, 3}, seconds=TIMED_SECONDS, fade_speed="fast")
        # The first slide's box appears on a click; nothing moves on by itself.
        cls.clicked = os.path.join(cls.decks, "clicked.odp")
        make_deck.make_deck(cls.clicked, 2, effects={1})
        cls.long = os.path.join(cls.decks, "long.odp")
        make_deck.make_deck(cls.long, 8, seconds=3)
        cls.short = os.path.join(cls.decks, "short.odp")
        make_deck.make_deck(cls.short, 4, seconds=2)
        # The transition into slide 2 plays a half-second tone; a .pptx holds it.
        tone = os.path.join(cls.decks, "tone.wav")
        make_deck.tone(tone, 0.5)
        cls.sounding = os.path.join(cls.decks, "sounding.pptx")
        make_deck.make_deck(cls.sounding, 3, fades={2, 3}, seconds=2, fade_speed="fast",
                            sound=tone, sounded={2})
        cls.hidden = os.path.join(cls.decks, "hidden.odp")
        make_deck.make_deck(cls.hidden, 3, seconds=1, hidden={2})

    def record(self, *arguments, timeout=180):
        done = self.batch("--video", "--json", "--size", "x".join(map(str, SIZE)), "--output",
                          self.output, *arguments, timeout=timeout)
        return done, [json.loads(line) for line in done.stdout.splitlines()]

    def assert_colour(self, video, seconds, x, y, colour):
        seen = colour_at(video, seconds, x, y)
        self.assertLess(distance(seen, hex_rgb(colour)), 24,
                        f"{video} at {seconds:.2f} s, ({x}, {y}): {seen}, not {colour}")

    def assert_timed_deck(self, report, codec, container):
        self.assertIsNone(report["error"], report)
        video = report["video"]
        self.assertEqual(video["file"], os.path.join(self.output, "timed" + video_extension(container)))
        form, stream = probe(video["file"])
        self.assertIn(container, form["format_name"].split(","))
        self.assertEqual((stream["codec_name"], stream["pix_fmt"]), (codec, "yuv420p"))
        self.assertEqual((stream["width"], stream["height"]), SIZE)
        self.assertEqual(stream["r_frame_rate"], "30/1")
        length = float(form["duration"])
        self.assertAlmostEqual(video["seconds"], length, delta=0.1)
        self.assertLessEqual(video["repeated"], 0.01 * video["frames"])
        starts = video["starts"]
        self.assertEqual([s["slide"] for s in starts], [1, 2, 3])
        # Each slide where the deck's times put it, within a frame, whatever the office took
        # to ready it: the show only played it later.
        frame = 1 / 30
        for start, deck in zip(starts, TIMED_STARTS):
            self.assertAlmostEqual(start["at"], deck, delta=frame, msg=starts)
            self.assertGreaterEqual(start["played"], start["at"] - frame, starts)
        self.assertAlmostEqual(length, TIMED_LENGTH, delta=len(starts) * frame, msg=starts)
        point = (SIZE[0] // 4, SIZE[1] // 2)
        for n, start in enumerate(starts, 1):
            shown = start["at"] + (FADE if n > 1 else 0)
            with self.subTest(slide=n):
                self.assert_colour(video["file"], shown + TIMED_SECONDS / 2, *point,
                                   make_deck.colour(n))
                if n > 1:
                    # Half way through the fade: a mix, neither the slide before nor this one.
                    mixed = colour_at(video["file"], start["at"] + FADE / 2, *point)
                    for colour in (make_deck.colour(n - 1), make_deck.colour(n)):
                        self.assertGreater(distance(mixed, hex_rgb(colour)), 40,
                                           f"{mixed} in the fade to slide {n}")

    def test_a_timed_deck_plays_each_slide_for_its_time_with_its_fades_in_an_mp4(self):
        done, [report] = self.record(self.timed)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_timed_deck(report, "h264", "mp4")
        # The index before the frames: a browser plays it while it loads.
        boxes = top_boxes(report["video"]["file"])
        self.assertLess(boxes.index("moov"), boxes.index("mdat"), boxes)
        self.assertEqual(sorted(os.listdir(self.output)), ["timed.mp4"])
        self.assertRegex(done.stderr, r"timed\.odp: a video of \d+\.\d s in .*timed\.mp4 ")
        self.assertRegex(done.stderr.splitlines()[-1], r"^1 deck, 1 video, 0 failed")

    def test_webm_holds_vp9_at_the_same_times_and_a_silent_opus_track(self):
        done, [report] = self.record("--video-format", "webm", self.timed)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_timed_deck(report, "vp9", "webm")
        [sound] = sound_streams(report["video"]["file"])
        self.assertEqual((sound["codec_name"], sound["sample_rate"], sound["channels"]),
                         ("opus", "48000", 2))
        self.assertLess(max(loudness(report["video"]["file"])), 100)

    def test_a_transition_sound_is_heard_as_it_begins_and_silence_elsewhere(self):
        done, [report] = self.record(self.sounding)
        self.assertEqual(done.returncode, 0, done.stderr)
        video = report["video"]
        [sound] = sound_streams(video["file"])
        self.assertEqual((sound["codec_name"], sound["sample_rate"], sound["channels"]),
                         ("aac", "48000", 2))
        # As long as the video, within a frame.
        self.assertAlmostEqual(float(sound["duration"]), video["seconds"], delta=1 / 30)
        levels = loudness(video["file"])
        heard = [n / 100 for n, level in enumerate(levels) if level > 3000]
        self.assertTrue(heard, "no sound in the video")
        begun = video["starts"][1]["at"]
        # The office's player starts it a moment after the transition (0.3 s measured), or
        # with it: the transition's start is known to its frame (two frames, 0.067 s).
        self.assertGreaterEqual(heard[0], begun - 2 / 30, (heard[0], begun))
        self.assertLessEqual(heard[0], begun + LATEST_SOUND, (heard[0], begun))
        # Half a second of it, and silence everywhere else. The office's player was seen to
        # stutter as it starts a sound (a piece of it, a gap, then all of it): recorded as
        # played, it may begin up to 0.4 s before the whole tone does.
        self.assertGreaterEqual(len(heard) / 100, 0.45, heard)
        self.assertGreaterEqual(heard[-1] - heard[0], 0.45, heard)
        self.assertLessEqual(heard[-1] - heard[0], 0.9, heard)
        self.assertLessEqual(heard[-1], begun + LATEST_SOUND + 0.55, (heard[-1], begun))
        quiet = [level for n, level in enumerate(levels)
                 if not heard[0] - 0.05 <= n / 100 <= heard[-1] + 0.05]
        self.assertLess(max(quiet), 300)
        # Muted: no sound track at all.
        os.remove(video["file"])
        done, [report] = self.record("--mute", self.sounding)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sound_streams(report["video"]["file"]), [])

    def test_an_effect_waiting_for_a_click_gets_it_once_the_show_is_idle(self):
        done, [report] = self.record("--click-seconds", "1", self.clicked)
        self.assertEqual(done.returncode, 0, done.stderr)
        video = report["video"]
        starts = video["starts"]
        # Idle at once, a click after 1 s shows the box; idle again, a click after 1 s more
        # goes on; the last slide is idle for 1 s.
        self.assertEqual([s["slide"] for s in starts], [1, 2])
        self.assertAlmostEqual(starts[1]["at"], 2.0, delta=0.3, msg=starts)
        self.assertAlmostEqual(video["seconds"], 3.0, delta=0.3, msg=video)
        left, top, width, height = make_deck.EFFECT_BOX
        box = (int((left + width / 2) * SIZE[0]), int((top + height / 2) * SIZE[1]))
        self.assert_colour(video["file"], 0.5, *box, make_deck.colour(1))
        self.assert_colour(video["file"], 1.6, *box, make_deck.EFFECT_COLOUR)
        self.assert_colour(video["file"], 2.6, *box, make_deck.colour(2))

    def test_the_show_passes_over_the_slides_the_deck_hides(self):
        done, [report] = self.record(self.hidden)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(report["hidden"], [2])
        starts = report["video"]["starts"]
        self.assertEqual([s["slide"] for s in starts], [1, 3])
        self.assert_colour(report["video"]["file"], starts[1]["at"] + 0.5, SIZE[0] // 4,
                           SIZE[1] // 2, make_deck.colour(3))

    def recording(self, deck, *arguments):
        """The program at work on `deck`, once its show is being recorded: a second after it
        says how many slides the deck has."""
        process = subprocess.Popen(
            [BATCH, "--video", "--json", "--size", "640x360", "--output", self.output,
             *arguments, deck],
            env=self.environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
            start_new_session=True)
        self.addCleanup(lambda: process.poll() is None and (process.kill(), process.wait()))
        begun = time.monotonic()
        while (not self.writing(process.pid) and process.poll() is None and
               time.monotonic() < begun + 90):
            time.sleep(0.1)
        if not self.writing(process.pid):
            tree = process_tree(process.pid)
            process.kill()
            out, err = process.communicate()
            self.fail(f"no recording began in {time.monotonic() - begun:.1f} s (exit "
                      f"{process.returncode}): {out!r} {err!r}; its processes: {tree}")
        time.sleep(1)
        return process

    def writing(self, root):
        """Whether a process under `root` has a file of the output folder open: the video,
        which has no name there until it is whole."""
        for pid in descendants(root):
            try:
                for fd in os.listdir(f"/proc/{pid}/fd"):
                    if os.readlink(f"/proc/{pid}/fd/{fd}").startswith(self.output + "/"):
                        return True
            except OSError:
                continue
        return False

    def test_ctrl_c_while_recording_leaves_no_video_and_nothing_running(self):
        process = self.recording(self.long)
        os.killpg(process.pid, signal.SIGINT)
        out, err = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 130, err)
        self.assertEqual(json.loads(out)["kind"], "stopped")
        self.assertEqual(os.listdir(self.output), [])
        self.assertEqual(self.ours_left(), [])

    def test_whatever_of_a_recording_is_killed_or_frozen_the_deck_fails_in_its_bound_leaving_nothing(self):
        # The deck may take 10 s, 5 s a slide and the 10 s its show may play: 40 s.
        bound = 40
        for target, number, kind, within in [
            ("converter", signal.SIGKILL, "failed", 10),
            ("Xvfb", signal.SIGKILL, "show-lost", 10),
            ("soffice.bin", signal.SIGKILL, "office-died", 15),
            ("Xvfb", signal.SIGSTOP, "show-lost", 15),
            ("converter", signal.SIGSTOP, "limit-reached", bound + 5),
        ]:
            with self.subTest(target=target, signal=number.name):
                for name in os.listdir(self.output):
                    os.remove(os.path.join(self.output, name))
                process = self.recording(self.short, "--timeout", "10",
                                         "--max-video-seconds", "10")
                below = list(descendants(process.pid))
                if target == "converter":
                    pids = [pid for pid in named(below, "vistrello-batch")
                            if parent_of(pid) == process.pid]
                else:
                    pids = list(named(below, target))
                self.assertTrue(pids, f"no {target} at work")
                for pid in pids:
                    os.kill(pid, number)
                begun = time.monotonic()
                out, err = process.communicate(timeout=bound + 30)
                self.assertEqual(process.returncode, 1, err)
                report = json.loads(out)
                self.assertEqual(report["kind"], kind, report)
                self.assertLess(time.monotonic() - begun, within, report)
                self.assertEqual(os.listdir(self.output), [])
                self.assert_nothing_left(5)

    def test_a_frozen_office_fails_the_deck_in_its_bound_and_leaves_no_video(self):
        process = self.recording(self.long)
        office = list(named(descendants(process.pid), "soffice.bin"))
        self.assertTrue(office, "no office at work")
        for pid in office:
            os.kill(pid, signal.SIGSTOP)
        begun = time.monotonic()
        out, err = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 1, err)
        report = json.loads(out)
        self.assertEqual(report["kind"], "office-frozen", report)
        self.assertNotIn("video", report)
        self.assertLess(time.monotonic() - begun, 45)
        # Neither the video nor a part of it.
        self.assertEqual(os.listdir(self.output), [])
        self.assertEqual(self.ours_left(), [])

    def test_what_a_video_cannot_take_is_refused_before_any_office_starts(self):
        for arguments, error in [
            (["--steps"], "a video is the whole show as it plays: no steps, format, quality, "
                          "slides or hidden for it"),
            (["--slides", "1"], "a video is the whole show as it plays"),
            (["--fps", "0"], "invalid frame rate '0': it goes from 1 to 60"),
            (["--fps", "61"], "invalid frame rate '61': it goes from 1 to 60"),
            (["--video-format", "avi"], "invalid video format 'avi': it is mp4 or webm"),
            (["--click-seconds", "-1"], "invalid click seconds '-1'"),
            (["--max-video-seconds", "0"], "invalid longest video '0'"),
            (["--size", "3840x2160"], "a video of 3840x2160 at 30 frames a second is more than "
                                      "can be encoded as the show plays: at most as many pixels "
                                      "a second as 1920x1080 at 60"),
            (["--size", "7680x4320", "--fps", "60"], "a video of 7680x4320 at 60 frames"),
        ]:
            with self.subTest(arguments=arguments):
                done, _ = self.record(*arguments, self.timed)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(error, done.stderr)
        done = self.batch("--fps", "25", self.timed, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn("a frame rate, a click's wait, a longest show or no sound is for a video "
                      "alone",
                      done.stderr)
        self.assertEqual(self.ours_left(), [])

    def test_a_show_longer_than_allowed_is_refused_from_the_deck_before_recording(self):
        done, [report] = self.record("--max-video-seconds", "20", self.long)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual((report["kind"], report["error"]),
                         ("limit-reached",
                          "its show plays 24.0 s, longer than the 20 s a video may last"))
        # Not a frame recorded: refused as soon as the deck was loaded.
        self.assertLess(report["seconds"] - report["times"]["load"], 1, report)
        self.assertEqual(report["times"]["wait"], 0, report)
        self.assertEqual(os.listdir(self.output), [])
        self.assertEqual(self.ours_left(), [])


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[1])


def process_tree(root):
    """Each process under `root`, with its command and its state, for a failure's message."""
    tree = []
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/stat") as stat:
                state = stat.read().rsplit(")", 1)[1].split()[0]
            tree.append(f"{pid} {state} {command_of(pid)}")
        except OSError:
            continue
    return tree


def video_extension(container):
    return ".mp4" if container == "mp4" else ".webm"


if __name__ == "__main__":
    unittest.main()
