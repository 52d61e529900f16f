#!/usr/bin/env python3
"""The whole job on the desks users have: monitors side by side, HiDPI scales, a screen
that changes during the show, a careless hand on the keyboard, a clipboard thief.

Runs on an X screen of 3840 x 2160 started with -noreset, on which the tests lay out
RandR monitors. Every picture is checked against the slide's white corner marks, so a
crop, a shift or a shrink cannot pass."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "desktop"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures"))
import make_deck  # noqa: E402
import xdesktop as x  # noqa: E402
from test_end_to_end import EndToEndCase, close_to, hex_rgb, image_size, pixel  # noqa: E402

SET_MONITORS = os.environ.get("VISTRELLO_SET_MONITORS", "set_monitors")
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)


def set_monitors(*monitors):
    x.run(SET_MONITORS, *monitors)


def slide_area(width, height):
    """Where the show puts a slide of the deck's shape on a monitor of that size."""
    page_width, page_height = make_deck.PAGE_CM
    scale = min(width / page_width, height / page_height)
    slide_width, slide_height = page_width * scale, page_height * scale
    return (width - slide_width) / 2, (height - slide_height) / 2, slide_width, slide_height


def wrong_in_picture(picture, size, n):
    """What in the picture is not slide n shown whole on a monitor of `size`; None if nothing."""
    if image_size(picture) != size:
        return f"{picture} is {image_size(picture)}, the monitor {size}"
    left, top, width, height = slide_area(*size)
    expected = hex_rgb(make_deck.colour(n))
    mark_width, mark_height = make_deck.MARK_SIZE
    checks = []
    for mark_left, mark_top in make_deck.MARKS:
        centre = (left + (mark_left + mark_width / 2) * width, top + (mark_top + mark_height / 2) * height)
        checks.append((centre, WHITE))
        # Just beside each mark, towards the slide's middle, the slide's colour.
        inside = (centre[0] + (1 if mark_left < 0.5 else -1) * mark_width * width,
                  centre[1] + (1 if mark_top < 0.5 else -1) * mark_height * height)
        checks.append((inside, expected))
    if top >= 8:  # bars above and below a slide of another shape
        checks.append(((size[0] / 2, top / 2), BLACK))
    for (px, py), colour in checks:
        actual = pixel(picture, int(px), int(py))
        if not close_to(actual, colour):
            return f"{picture} at {int(px)},{int(py)} is {actual}, not {colour} (slide {n})"
    return None


class RealDesksCase(EndToEndCase):
    """The program is started by each case, with its own monitors and environment."""

    def tearDown(self):
        super().tearDown()
        set_monitors()
        subprocess.run(["xrandr", "--output", "screen", "--mode", "3840x2160"],
                       capture_output=True)

    def restart(self, environment=None):
        x.ProgramTestCase.tearDown(self)
        self.environment = environment
        x.ProgramTestCase.setUp(self)

    def marked_deck(self, name, slides):
        path = os.path.join(self.folder, name)
        make_deck.make_deck(path, slides, marks=True)
        return path

    def assert_pictures_show_their_slides(self, deck, size, slides):
        folder = os.path.splitext(deck)[0]
        for n in slides:
            wrong = wrong_in_picture(os.path.join(folder, f"Image_{n:03d}.jpg"), size, n)
            self.assertIsNone(wrong, wrong)


# name, monitors, the primary monitor (x, y, width, height), the program's environment
LAYOUTS = [
    ("laptop with a projector right", ["laptop:1920x1080+0+0:primary", "projector:1920x1080+1920+0"],
     (0, 0, 1920, 1080), {}),
    ("smaller primary right", ["left:1920x1080+0+0", "right:1280x1024+1920+0:primary"],
     (1920, 0, 1280, 1024), {}),
    ("larger primary right", ["left:1280x1024+0+0", "right:1920x1080+1280+0:primary"],
     (1280, 0, 1920, 1080), {}),
    ("primary below", ["top:1920x1080+0+0", "bottom:1920x1080+0+1080:primary"],
     (0, 1080, 1920, 1080), {}),
    ("4K at 225 %", [], (0, 0, 3840, 2160), {"QT_SCALE_FACTOR": "2.25"}),
    ("4K at 150 %", [], (0, 0, 3840, 2160), {"QT_SCALE_FACTOR": "1.5"}),
    ("4K at 200 %", [], (0, 0, 3840, 2160), {"QT_SCALE_FACTOR": "2"}),
    # What a GNOME or a Plasma desktop sets: the office must stay on this X server anyway.
    ("GNOME's settings", ["laptop:1920x1080+0+0:primary", "projector:1920x1080+1920+0"],
     (0, 0, 1920, 1080), {"XDG_CURRENT_DESKTOP": "GNOME", "SAL_USE_VCLPLUGIN": "gtk3",
                          "GDK_BACKEND": "wayland", "XDG_SESSION_TYPE": "wayland"}),
    ("Plasma's settings", ["laptop:1920x1080+0+0:primary", "projector:1920x1080+1920+0"],
     (0, 0, 1920, 1080), {"XDG_CURRENT_DESKTOP": "KDE", "SAL_USE_VCLPLUGIN": "kf5",
                          "KDE_FULL_SESSION": "true"}),
]


class Layouts(RealDesksCase):
    def test_every_layout_and_scale_gives_the_primary_monitor_with_the_whole_slide(self):
        deck = self.marked_deck("layout.pps", 3)
        for name, monitors, primary, environment in LAYOUTS:
            with self.subTest(name):
                set_monitors(*monitors)
                self.restart(dict(os.environ, **environment))
                # The window opens on the primary monitor, centred.
                left, top, width, height = x.geometry(self.window)
                centre = (left + width / 2, top + height / 2)
                self.assertLess(abs(centre[0] - (primary[0] + primary[2] / 2)), 60, name)
                self.assertLess(abs(centre[1] - (primary[1] + primary[3] / 2)), 60, name)
                self.choose(deck)
                self.wait_for_the_window_to_return(120)
                self.assertEqual(self.pictures(deck), ["Image_001.jpg", "Image_002.jpg",
                                                       "Image_003.jpg"], name)
                self.assert_pictures_show_their_slides(deck, primary[2:], [1, 2, 3])
                x.screenshot(os.path.join(x.ARTIFACTS, f"layout-{name.replace(' ', '-')}.png"))
                x.run("rm", "-r", os.path.splitext(deck)[0])

    def test_hidpi_xft_settings_give_whole_pictures_and_no_office_crash(self):
        self.addCleanup(subprocess.run, ["xrdb", "-remove"])
        deck = self.marked_deck("dpi.pps", 3)
        for dpi in (144, 192, 216):
            with self.subTest(dpi=dpi):
                subprocess.run(["xrdb", "-merge"], input=f"Xft.dpi: {dpi}\n", text=True,
                               check=True)
                self.restart()
                self.choose(deck)
                self.wait_for_the_window_to_return(120)
                self.assertEqual(len(self.pictures(deck)), 3)
                self.assert_pictures_show_their_slides(deck, (3840, 2160), [1, 2, 3])
                x.run("rm", "-r", os.path.splitext(deck)[0])


class DuringTheJob(RealDesksCase):
    def start_job(self, slides, picture):
        set_monitors("laptop:1920x1080+0+0:primary", "projector:1920x1080+1920+0")
        self.restart()
        deck = self.marked_deck("during.pps", slides)
        self.choose(deck)
        self.wait_for_picture(deck, picture)
        return deck

    def test_keys_and_clicks_do_not_reach_the_show(self):
        deck = self.start_job(8, 2)
        # Black screen, white screen, the show's menu, next, previous, a click.
        for action in (["key", "b"], ["click", "3"], ["key", "w"], ["key", "space"],
                       ["key", "BackSpace"], ["click", "1"], ["key", "q"]):
            subprocess.run(["xdotool", *action], check=True)
            time.sleep(0.3)
        self.wait_for_the_window_to_return(120)
        self.assertFalse(self.modal_open())
        self.assert_pictures_show_their_slides(deck, (1920, 1080), range(1, 9))

    def test_the_escape_key_stops_the_job_with_a_clear_message(self):
        deck = self.start_job(8, 2)
        x.run("xdotool", "key", "Escape")
        box = x.wait_for_window("Vistrello", timeout=30)
        x.screenshot(os.path.join(x.ARTIFACTS, "escape-stopped.png"))
        self.assertEqual(x.run("xdotool", "getactivewindow").strip(), box)
        self.assertRegex(x.box_text(box),
                         r"^Stopped at slide \d of 8: The Escape key stopped the job\.$")
        x.key(box, "Return")
        self.wait_for_the_window_to_return(30)
        written = self.pictures(deck)
        self.assertLess(len(written), 8)
        self.assert_pictures_show_their_slides(deck, (1920, 1080), range(1, len(written) + 1))

    def test_a_program_that_takes_the_clipboard_back_gives_no_picture_of_its_own(self):
        thief_picture = os.path.join(self.folder, "thief.png")
        x.run("convert", "-size", "1920x1080", "xc:#00ff00", thief_picture)
        thief = subprocess.Popen(
            ["sh", "-c", "while :; do xclip -quiet -selection clipboard -t image/png -i \"$0\" "
             ">/dev/null 2>&1; done", thief_picture], start_new_session=True)
        self.addCleanup(lambda: (os.killpg(thief.pid, 9), thief.wait()))
        deck = self.start_job(4, 1)
        self.wait_for_the_window_to_return(120)
        self.assert_pictures_show_their_slides(deck, (1920, 1080), range(1, 5))

    def test_the_primary_monitor_moving_away_from_the_show_ends_the_job_with_the_box_on_top(self):
        deck = self.start_job(8, 2)
        # The user makes the projector the primary monitor; the show stays where it is.
        set_monitors("laptop:1920x1080+0+0", "projector:1920x1080+1920+0:primary")
        box = x.wait_for_window("Vistrello", timeout=60)
        x.screenshot(os.path.join(x.ARTIFACTS, "screen-changed-error.png"))
        # The box has the focus, and the main window is in front of the show it stopped.
        self.assertEqual(x.run("xdotool", "getactivewindow").strip(), box)
        self.assertRegex(x.box_text(box),
                         r"^Stopped at slide \d of 8: The screen changed during the show: the show "
                         r"is at 1920x1080\+0\+0, the primary monitor at 1920x1080\+1920\+0\.$")
        left, top, width, height = x.geometry(self.window)
        shot = os.path.join(self.folder, "box.png")
        x.screenshot(shot)
        self.assertLess(left + width, 1920)
        for n in range(1, 9):
            self.assertFalse(close_to(pixel(shot, left + 20, top + height - 10),
                                      hex_rgb(make_deck.colour(n))))
        x.key(box, "Return")
        self.wait_for_the_window_to_return(30)
        written = self.pictures(deck)
        self.assertLess(len(written), 8)
        self.assert_pictures_show_their_slides(deck, (1920, 1080), range(1, len(written) + 1))

    def test_a_screen_resized_during_the_job_gives_each_slide_at_the_size_it_had(self):
        set_monitors()
        self.restart()
        deck = self.marked_deck("resized.pps", 8)
        self.choose(deck)
        self.wait_for_picture(deck, 2)
        # As a user changes the resolution: Xvfb takes new modes up to its start size.
        subprocess.run(["xrandr", "--newmode", "1920x1080", "0", "1920", "1920", "1920", "1920",
                        "1080", "1080", "1080", "1080"], capture_output=True)
        subprocess.run(["xrandr", "--addmode", "screen", "1920x1080"], capture_output=True)
        x.run("xrandr", "--output", "screen", "--mode", "1920x1080")
        # The office's show follows the screen: the job goes on, with no error box.
        deadline = time.monotonic() + 120
        while len(self.pictures(deck)) < 8 and time.monotonic() < deadline:
            box = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Vistrello$"],
                                 capture_output=True, text=True, timeout=30).stdout.split()
            self.assertEqual(box, [], box and x.box_text(box[-1]))
            time.sleep(0.2)
        self.wait_for_the_window_to_return(60)
        folder = os.path.splitext(deck)[0]
        written = self.pictures(deck)
        self.assertEqual(len(written), 8)
        sizes = [image_size(os.path.join(folder, name)) for name in written]
        # Each at the size of its own moment: the old one until the change, then the new one.
        changed = sizes.index((1920, 1080))
        self.assertGreaterEqual(changed, 2)
        self.assertEqual(sizes, [(3840, 2160)] * changed + [(1920, 1080)] * (8 - changed))
        for n, size in enumerate(sizes, start=1):
            wrong = wrong_in_picture(os.path.join(folder, f"Image_{n:03d}.jpg"), size, n)
            self.assertIsNone(wrong, wrong)

if __name__ == "__main__":
    unittest.main(verbosity=2)
