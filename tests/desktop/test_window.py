#!/usr/bin/env python3
"""The real program on an X display with a window manager, driven as a user would."""
import os
import subprocess
import tempfile
import time
import unittest

import xdesktop as x
from xdesktop import ARTIFACTS


class MainWindowOnTheDesktop(x.ProgramTestCase):
    def test_window_is_centred_with_its_size_and_closes_with_exit_code_0(self):
        left, top, width, height = x.geometry(self.window)
        self.assertEqual((width, height), (585, 163))
        frame_left, frame_right, frame_top, frame_bottom = x.frame_extents(self.window)
        screen_width, screen_height = x.screen_size()
        # The outer top-left corner is where a 593 x 190 window would be centred.
        self.assertEqual(left - frame_left, (screen_width - 593) // 2)
        self.assertEqual(top - frame_top, (screen_height - 190) // 2)
        self.assertIn("_NET_WM_ICON(CARDINAL)", x.run("xprop", "-id", self.window, "_NET_WM_ICON"))
        x.screenshot(os.path.join(ARTIFACTS, "main-window.png"))
        self.close_window()

    def test_button_opens_the_file_dialog(self):
        x.key(self.window, "space")  # the button has the focus
        dialog = x.wait_for_window("Open")
        time.sleep(0.5)
        x.screenshot(os.path.join(ARTIFACTS, "file-dialog.png"))
        x.key(dialog, "Escape")
        x.wait_until_gone(dialog)
        self.close_window()

    def test_a_folder_that_cannot_be_made_shows_the_error_box(self):
        with tempfile.TemporaryDirectory() as folder:
            blocker = os.path.join(folder, "plainfile")
            open(blocker, "w").close()
            self.choose(os.path.join(blocker, "deck.pps"))
            box = x.wait_for_window("Vistrello")
            self.assertEqual(x.box_text(box),
                             "Cannot create directory \nImpossible de créer le répertoire\n"
                             f"{blocker}/deck: Not a directory.")
            x.screenshot(os.path.join(ARTIFACTS, "error-box.png"))
            x.key(box, "Return")
            x.wait_until_gone(box)
        self.close_window()

    def test_a_fifo_and_proc_in_the_dialog_block_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            fifo = os.path.join(folder, "talk.ppt")
            os.mkfifo(fifo)
            self.choose(fifo)
            box = x.wait_for_window("Vistrello", timeout=30)
            self.assertEqual(x.box_text(box), f"Cannot open {fifo}: it is not a regular file.")
            x.key(box, "Return")
            x.wait_until_gone(box)
            # The folder made for its pictures went with the job that gave none.
            self.assertEqual(os.listdir(folder), ["talk.ppt"])
        # The dialog tells the files it lists apart by name: /proc/kmsg, which the name's
        # completion lists, is never read.
        x.key(self.window, "space")
        dialog = x.wait_for_window("Open")
        x.type_text(dialog, "/proc/k")
        time.sleep(2)
        x.key(dialog, "Escape")  # the completion's list, if it was shown, then the dialog
        time.sleep(0.5)
        if subprocess.run(["xdotool", "getwindowname", dialog], capture_output=True).returncode == 0:
            x.run("xdotool", "key", "Escape")
        x.wait_until_gone(dialog)
        self.close_window()

    def test_a_job_that_fails_before_its_first_picture_leaves_no_folder_it_made(self):
        with tempfile.TemporaryDirectory() as folder:
            os.mkdir(os.path.join(folder, "there"))
            for name in ("nothere.pptx", "there.pptx"):
                with self.subTest(name=name):
                    deck = os.path.join(folder, name)
                    self.choose(deck)
                    box = x.wait_for_window("Vistrello", timeout=30)
                    self.assertEqual(x.box_text(box),
                                     f"Cannot open {deck}: the file does not exist.")
                    x.key(box, "Return")
                    x.wait_until_gone(box)
            # A folder that was there before stays.
            self.assertEqual(os.listdir(folder), ["there"])
        self.close_window()


if __name__ == "__main__":
    unittest.main(verbosity=2)
