#!/usr/bin/env python3
"""Prints what vistrello-batch --video costs at 1920 x 1080, 30 frames a second: the recording's
time against the show's own length (goal: at most 1.05 times plus 3 s), the repeated frames,
the converter's CPU while recording (the frames' copies and framing, their encoding, and the
whole converter with its office and screen), and the file's size per minute, in MP4 and WebM.

The deck: 6 slides of 5 s each, each after the first coming in with a 1 s fade, and one
effect waiting for a click (--click-seconds 2). Nothing is asserted.

    bench_video.py
"""
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures"))
import make_deck  # noqa: E402

BATCH = os.environ.get("VISTRELLO_BATCH", "vistrello-batch")
TICK = os.sysconf("SC_CLK_TCK")


def cpu_of_tree(root):
    """The CPU seconds of `root` and every process under it that is still there."""
    total, pids = 0.0, [root]
    while pids:
        pid = pids.pop()
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / TICK
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as children:
                    pids += [int(child) for child in children.read().split()]
        except (OSError, ValueError, IndexError):
            continue
    return total


def record(work, deck, form):
    out = os.path.join(work, f"out-{form}")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    process = subprocess.Popen([BATCH, "--video", "--video-format", form, "--json",
                                "--jobs", "1", "--output", out, deck],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    most = [0.0]

    def sample():
        while process.poll() is None:
            most[0] = max(most[0], cpu_of_tree(process.pid))
            time.sleep(0.2)
    sampler = threading.Thread(target=sample)
    sampler.start()
    out_text, err = process.communicate(timeout=600)
    sampler.join()
    if process.returncode != 0:
        raise SystemExit(err)
    return json.loads(out_text), most[0]


def main():
    with tempfile.TemporaryDirectory() as work:
        deck = os.path.join(work, "show.odp")
        make_deck.make_deck(deck, 6, fades=set(range(2, 7)), seconds=5, fade_speed="fast",
                            effects={3}, marks=True)
        # Its own length: 6 x 5 s, 5 fades of 1 s, and the click's 2 s idle wait.
        nominal = 6 * 5 + 5 * 1.0 + 2
        print("vistrello-batch --video at 1920x1080, 30 frames a second, one converter:")
        print(f"  the show: 6 slides of 5 s, 5 fades of 1 s, one click: {nominal:.1f} s")
        for form in ("mp4", "webm"):
            report, cpu = record(work, deck, form)
            video, times = report["video"], report["times"]
            starts = video["starts"]
            show = video["seconds"]
            size = os.path.getsize(video["file"])
            print(f"  {form}: recording {times['wait']:.2f} s for a show of {show:.2f} s by its "
                  f"own word ({show / nominal:.3f} of its nominal length); the deck took "
                  f"{report['seconds']:.2f} s: {report['seconds'] / show:.3f} of the show as it "
                  f"played (goal at most {1.05 * show + 3:.1f} s; {1.05 * nominal + 3:.1f} s "
                  f"of the nominal)")
            gaps = [b["at"] - a["at"] for a, b in zip(starts, starts[1:])]
            began = ", ".join("%.2f" % s["at"] for s in starts)
            between = ", ".join("%.2f" % g for g in gaps)
            print(f"    slides began {began} s (between them {between} s)")
            print(f"    frames {video['frames']}, repeated {video['repeated']} "
                  f"({100 * video['repeated'] / max(video['frames'], 1):.2f} %)")
            print(f"    CPU a second of video: copy and framing {times['grab'] / show:.3f} s, "
                  f"encoding {times['encode'] / show:.3f} s; the whole run "
                  f"{cpu / show:.2f} s (converter, office, screen)")
            print(f"    file {size / 1e6:.2f} MB, {size / 1e6 * 60 / show:.2f} MB a minute")


if __name__ == "__main__":
    main()
