#!/usr/bin/env python3
"""The whole job in a Wayland session with Xwayland (sway, GNOME's mutter or KDE's KWin, as
$VISTRELLO_COMPOSITOR says), the real program, the real office."""
import os
import random
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "desktop"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "office"))
import make_deck  # noqa: E402
import xdesktop as x  # noqa: E402
from test_end_to_end import EndToEndCase, close_to, hex_rgb, image_size, pixel  # noqa: E402


COMPOSITOR = os.environ.get("VISTRELLO_COMPOSITOR", "sway")
# Only wlroots lets a client copy the output (grim) and read the clipboard without focus.
WLROOTS = COMPOSITOR == "sway"


def output_size():
    """The size of the compositor's output, as a Wayland client sees it."""
    with tempfile.TemporaryDirectory() as work:
        shot = os.path.join(work, "output.png")
        subprocess.run(["grim", shot], check=True, timeout=30)
        return image_size(shot)


def screenshot(name):
    if WLROOTS:
        path = os.path.join(x.ARTIFACTS, f"{COMPOSITOR}-{name}")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["grim", path], check=True, timeout=30)


class WaylandSession(EndToEndCase):
    def setUp(self):
        self.assertIn("WAYLAND_DISPLAY", os.environ)
        super().setUp()

    def test_a_deck_gives_its_slides_at_the_outputs_size_and_the_last_pastes_into_wayland(self):
        deck = self.deck("three.pps", 3)
        self.choose(deck)
        self.wait_for_the_window_to_return(120)
        screenshot("after-a-job.png")
        self.assertEqual(self.pictures(deck), ["Image_001.jpg", "Image_002.jpg", "Image_003.jpg"])
        self.assert_slide_colours(deck, [1, 2, 3])
        if not WLROOTS:
            self.close_window()
            return
        self.assertEqual(x.screen_size(), output_size())

        # A program of the Wayland session itself pastes the last picture.
        pasted = os.path.join(self.folder, "pasted.png")
        with open(pasted, "wb") as out:
            subprocess.run(["wl-paste", "--type", "image/png"], stdout=out, check=True, timeout=30)
        self.assertEqual(image_size(pasted), output_size())
        self.assertTrue(close_to(pixel(pasted, 20, 20), hex_rgb(make_deck.colour(3))))
        self.close_window()

    def test_a_job_stopped_during_the_show_puts_its_error_box_in_front(self):
        deck = self.deck("stopped.pps", 8)
        self.choose(deck)
        self.wait_for_picture(deck, 2)
        x.run("xdotool", "key", "Escape")
        box = x.wait_for_window("Vistrello", timeout=30)
        self.assertTrue(x.active_within(box), "the error box does not get the focus")
        self.assertRegex(x.box_text(box),
                         r"^Stopped at slide \d of 8: The Escape key stopped the job\.$")
        if WLROOTS:
            with tempfile.TemporaryDirectory() as work:
                shot = os.path.join(work, "shot.png")
                subprocess.run(["grim", shot], check=True, timeout=30)
                left, top, width, height = x.geometry(box)
                seen = pixel(shot, left + width // 2, top + height // 2)
                self.assertFalse(any(close_to(seen, hex_rgb(make_deck.colour(n)))
                                     for n in range(1, 9)), f"the show covers the box: {seen}")
        screenshot("stopped-job-error.png")
        x.key(box, "Return")
        self.wait_for_the_window_to_return(30)
        self.assertLess(len(self.pictures(deck)), 8)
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
        screenshot("bad-file-error.png")
        x.key(box, "Return")
        self.wait_for_the_window_to_return(30)
        self.assertEqual(self.pictures(bad), [])
        self.close_window()


if __name__ == "__main__":
    unittest.main(verbosity=2)
