#!/usr/bin/env python3
"""Prints what vistrello-batch --video costs at 1920 x 1080, 30 frames a second: the recording's
time against the show's own length (goal: at most 1.05 times plus 3 s), each slide's begin in
the video against where the show played it, the repeated frames, the converter's CPU while
recording (the frames' copies and framing, their encoding, and the whole converter with its
office and screen), its peak memory, and the file's size per minute, in MP4 and WebM; then how
far a transition's sound is from its transition in the video, on two cores and on all.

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
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "support"))
import make_deck  # noqa: E402
from videos import loudness  # noqa: E402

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


def rss_of_converter(root):
    """The resident MiB of the converter under `root` (its first child), or 0."""
    try:
        with open(f"/proc/{root}/task/{root}/children") as children:
            child = int(children.read().split()[0])
        with open(f"/proc/{child}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except (OSError, ValueError, IndexError):
        pass
    return 0


def record(work, deck, form, cores=None):
    out = os.path.join(work, f"out-{form}-{cores}")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["XDG_CACHE_HOME"] = os.path.join(work, "cache")
    command = [BATCH, "--video", "--video-format", form, "--json", "--jobs", "1", "--output",
               out, deck]
    if cores:
        command = ["taskset", "-c", cores, *command]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, env=env)
    most = [0.0, 0.0]

    def sample():
        while process.poll() is None:
            most[0] = max(most[0], cpu_of_tree(process.pid))
            most[1] = max(most[1], rss_of_converter(process.pid))
            time.sleep(0.2)
    sampler = threading.Thread(target=sample)
    sampler.start()
    out_text, err = process.communicate(timeout=600)
    sampler.join()
    if process.returncode != 0:
        raise SystemExit(err)
    return json.loads(out_text), most[0], most[1]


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
            report, cpu, memory = record(work, deck, form)
            video, times = report["video"], report["times"]
            starts = video["starts"]
            show = video["seconds"]
            size = os.path.getsize(video["file"])
            print(f"  {form}: recording {times['wait']:.2f} s for a show of {show:.2f} s by its "
                  f"own word ({show / nominal:.3f} of its nominal length); the deck took "
                  f"{report['seconds']:.2f} s: {report['seconds'] / show:.3f} of the show as it "
                  f"played (goal at most {1.05 * show + 3:.1f} s; {1.05 * nominal + 3:.1f} s "
                  f"of the nominal)")
            for start in starts:
                print(f"    slide {start['slide']}: {start['at']:6.2f} s in the video, played at "
                      f"{start['played']:6.2f} s ({start['played'] - start['at']:+.2f} s the "
                      f"office's readying so far, left out)")
            print(f"    frames {video['frames']}, repeated {video['repeated']} "
                  f"({100 * video['repeated'] / max(video['frames'], 1):.2f} %)")
            print(f"    CPU a second of video: copy and framing {times['grab'] / show:.3f} s, "
                  f"encoding {times['encode'] / show:.3f} s; the whole run "
                  f"{cpu / show:.2f} s (converter, office, screen)")
            print(f"    converter's peak resident memory {memory:.0f} MiB")
            print(f"    file {size / 1e6:.2f} MB, {size / 1e6 * 60 / show:.2f} MB a minute")
        sound_offsets(work)


def sound_offsets(work):
    """Where a half-second tone on slide 2's transition is heard, against that transition."""
    tone = os.path.join(work, "tone.wav")
    make_deck.tone(tone, 0.5)
    deck = os.path.join(work, "sounding.pptx")
    make_deck.make_deck(deck, 3, fades={2, 3}, seconds=2, fade_speed="fast", sound=tone,
                        sounded={2})
    print("A transition's sound, against the transition's begin in the video (3 runs each):")
    for cores, label in (("0,1", "2 cores"), (None, f"all {os.cpu_count()} cores")):
        offsets, lengths = [], []
        for _ in range(3):
            report, _, _ = record(work, deck, "mp4", cores)
            video = report["video"]
            heard = [n / 100 for n, level in enumerate(loudness(video["file"])) if level > 3000]
            offsets.append(heard[0] - video["starts"][1]["at"] if heard else float("nan"))
            lengths.append(video["seconds"])
            os.remove(video["file"])
        print(f"  {label}: heard {', '.join('%+.3f' % o for o in offsets)} s after it "
              f"(the office's player starts a sound that late; the frames and samples share "
              f"one clock)")


if __name__ == "__main__":
    main()
