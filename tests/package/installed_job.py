#!/usr/bin/env python3
"""One whole job with the program as installed from the package: chooses the deck, waits for
the window to come back and checks each picture's colour.

    installed_job.py DECK_AS_THE_PROGRAM_SEES_IT PICTURE_FOLDER SLIDES
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "desktop"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "office"))
import make_deck  # noqa: E402
import xdesktop as x  # noqa: E402
from test_end_to_end import close_to, hex_rgb, pixel  # noqa: E402


def main():
    deck, folder, slides = sys.argv[1], sys.argv[2], int(sys.argv[3])
    case = x.ProgramTestCase()
    case.setUp()
    try:
        case.choose(deck)
        last = os.path.join(folder, f"Image_{slides:03d}.jpg")
        deadline = time.monotonic() + 180
        while not os.path.exists(last):
            if time.monotonic() > deadline:
                raise SystemExit(f"no {last} within 180 s")
            time.sleep(0.2)
        x.wait_for_window(x.TITLE, timeout=60)
        time.sleep(1)
        for n in range(1, slides + 1):
            picture = os.path.join(folder, f"Image_{n:03d}.jpg")
            seen = pixel(picture, 20, 20)
            if not close_to(seen, hex_rgb(make_deck.colour(n))):
                raise SystemExit(f"{picture} is {seen}, not slide {n}'s colour")
        print(f"  {slides} pictures, each its slide's colour")
        x.key(case.window, "alt+F4")
        if case.process.wait(timeout=30) != 0:
            raise SystemExit("the installed program did not end with exit code 0")
    finally:
        case.tearDown()


if __name__ == "__main__":
    main()
