#!/usr/bin/env python3
"""How soon the first picture comes after the user has chosen: a first job on a fresh
profile, after a 4 s stay in the dialog, then a second job in the same program.

    bench_first_picture.py
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "desktop"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures"))
import make_deck  # noqa: E402
import xdesktop as x  # noqa: E402

STAY = 4.0


def first_picture_after_the_dialog(case, deck):
    """Seconds from the dialog's close to the deck's first picture."""
    x.key(case.window, "space")
    dialog = x.wait_for_window("Open")
    opened = time.monotonic()
    x.type_text(dialog, deck)
    time.sleep(max(0.0, STAY - (time.monotonic() - opened)))
    x.run("xdotool", "key", "Return")
    x.wait_until_gone(dialog)
    closed = time.monotonic()
    first = os.path.join(os.path.splitext(deck)[0], "Image_001.jpg")
    while not os.path.exists(first):
        if time.monotonic() - closed > 120:
            raise SystemExit(f"no {first} within 120 s")
        time.sleep(0.02)
    elapsed = time.monotonic() - closed
    x.wait_for_window(x.TITLE, timeout=120)
    while not os.path.exists(os.path.join(os.path.splitext(deck)[0], "Image_003.jpg")):
        time.sleep(0.1)
    time.sleep(1)
    return elapsed


def main():
    with tempfile.TemporaryDirectory() as work:
        case = x.ProgramTestCase()
        case.environment = dict(os.environ, XDG_CACHE_HOME=os.path.join(work, "cache"))
        case.setUp()
        try:
            figures = []
            for job in ("first", "second"):
                deck = os.path.join(work, f"{job}.pps")
                make_deck.make_deck(deck, 3)
                figures.append(first_picture_after_the_dialog(case, deck))
            print(f"dialog closed to Image_001.jpg, {STAY:.0f} s in the dialog: first job on a "
                  f"fresh profile {figures[0]:.2f} s, second job {figures[1]:.2f} s")
            case.close_window()
        finally:
            case.tearDown()


if __name__ == "__main__":
    main()
