#!/usr/bin/env python3
"""Prints what two features of real decks cost a show under this machine's LibreOffice,
against a deck of plain text: text that shrinks on overflow (six boxes of too much text a
slide) and gradients of four stops (eight shapes a slide). Each deck has 8 slides, made at
1920 x 1080 by vistrello-batch --jobs 1 (median of 3): the whole deck, the load to the first
slide, the waits for the show's paint words and the screen's copies (the report's "times"),
and the office's PDF export of the same deck.

LibreOffice 25.2 fits shrinking text anew each time it paints a box (its font and spacing
scales, searched by formatting the text again and again), and breaks a gradient of more
than two stops into many polygons, which the show's canvas converts one by one; 7.4 scales
such text once and draws two stops. Nothing is asserted.

    bench_office_features.py
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "fixtures"))
import make_deck  # noqa: E402
from bench_speed import environment  # noqa: E402

BATCH = os.environ.get("VISTRELLO_BATCH", "vistrello-batch")
SLIDES = 8
LOREM = ("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
         "incididunt ut labore et dolore magna aliqua. ")
STYLES = (
    '<style:style style:name="fit" style:family="graphic"><style:graphic-properties '
    'draw:stroke="none" draw:fill="none" draw:fit-to-size="shrink-to-fit" '
    'style:shrink-to-fit="true" draw:auto-grow-height="false"/></style:style>'
    '<style:style style:name="stops" style:family="graphic"><style:graphic-properties '
    'draw:stroke="none" draw:fill="gradient" draw:fill-gradient-name="four"/></style:style>')
GRADIENT = (
    '<draw:gradient draw:name="four" draw:style="linear" draw:start-color="#ff0000" '
    'draw:end-color="#0000ff" draw:start-intensity="100%" draw:end-intensity="100%" '
    'draw:angle="30deg" draw:border="0%">'
    + "".join(f'<loext:gradient-stop svg:offset="{offset}" loext:color-type="rgb" '
              f'loext:color-value="{colour}"/>'
              for offset, colour in (("0", "#ff0000"), ("0.3", "#00ff00"),
                                     ("0.6", "#ffff00"), ("1", "#0000ff")))
    + "</draw:gradient>")


def shapes(kind):
    if kind == "plain text":
        return ('<draw:frame draw:style-name="gr1" svg:x="1cm" svg:y="1cm" svg:width="26cm" '
                f'svg:height="13cm"><draw:text-box><text:p text:style-name="P2">{LOREM}'
                "</text:p></draw:text-box></draw:frame>")
    if kind == "shrinking text":
        text = "".join(f'<text:p text:style-name="P2">{LOREM * 2}</text:p>' for _ in range(6))
        return "".join(
            f'<draw:frame draw:style-name="fit" svg:x="{1 + k % 2 * 13.5}cm" '
            f'svg:y="{1 + k // 2 * 4.5}cm" svg:width="12.5cm" svg:height="4cm">'
            f"<draw:text-box>{text}</draw:text-box></draw:frame>" for k in range(6))
    return "".join(
        f'<draw:custom-shape draw:style-name="stops" svg:x="{1 + k % 4 * 6.5}cm" '
        f'svg:y="{1 + k // 4 * 7}cm" svg:width="6cm" svg:height="6.5cm">'
        '<draw:enhanced-geometry svg:viewBox="0 0 21600 21600" draw:type="rectangle" '
        'draw:enhanced-path="M 0 0 L 21600 0 21600 21600 0 21600 0 0 Z N"/>'
        "</draw:custom-shape>" for k in range(8))


def write(folder, kind):
    page_styles = "".join(
        f'<style:style style:name="dp{n}" style:family="drawing-page">'
        '<style:drawing-page-properties draw:fill="solid" draw:fill-color="#ffffff" '
        'presentation:background-visible="true"/></style:style>' for n in range(1, SLIDES + 1))
    pages = "".join(f'<draw:page draw:name="Slide {n}" draw:style-name="dp{n}" '
                    f'draw:master-page-name="Default">{shapes(kind)}</draw:page>'
                    for n in range(1, SLIDES + 1))
    text = make_deck.document(page_styles + STYLES, pages)
    text = text.replace("<office:styles>", "<office:styles>" + GRADIENT).replace(
        "xmlns:xlink=", 'xmlns:loext="urn:org:documentfoundation:names:experimental:office:'
        'xmlns:loext:1.0" xmlns:xlink=')
    path = os.path.join(folder, kind.replace(" ", "-") + ".fodp")
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)
    return path


def run(work, deck):
    """(wall seconds, the report's times)."""
    out = os.path.join(work, "out")
    begun = time.monotonic()
    done = subprocess.run([BATCH, "--quiet", "--json", "--jobs", "1", "--width", "1920",
                           "--output", out, deck],
                          capture_output=True, text=True, timeout=600, env=environment(work))
    wall = time.monotonic() - begun
    shutil.rmtree(out, ignore_errors=True)
    reports = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    times = next((r["times"] for r in reports if "times" in r), None)
    if done.returncode != 0 or times is None:
        raise SystemExit(f"{deck}: exit {done.returncode}: {done.stderr.strip()[-400:]}")
    return wall, times


def pdf_export(work, deck):
    begun = time.monotonic()
    subprocess.run(["soffice", f"-env:UserInstallation=file://{work}/pdf-profile", "--headless",
                    "--convert-to", "pdf", "--outdir", os.path.join(work, "pdf"), deck],
                   check=True, capture_output=True, timeout=600, env=environment(work))
    return time.monotonic() - begun


def main():
    version = subprocess.run(["soffice", "--version"], capture_output=True, text=True,
                             timeout=120).stdout.strip()
    print(f"{version}: {SLIDES} slides at 1920 x 1080, vistrello-batch --jobs 1, median of 3")
    print(f"    {'deck':19} {'total':>6} {'load':>6} {'wait':>6} {'grab':>6} {'PDF':>6}")
    with tempfile.TemporaryDirectory(prefix="vistrello-bench-features-") as work:
        pdf_export(work, write(work, "plain text"))  # the profile, made once
        for kind in ("plain text", "shrinking text", "four-stop gradients"):
            deck = write(work, kind)
            runs = [run(work, deck) for _ in range(3)]
            wall = statistics.median(r[0] for r in runs)
            phase = {p: statistics.median(r[1].get(p, 0) for r in runs)
                     for p in ("load", "wait", "grab")}
            pdf = statistics.median(pdf_export(work, deck) for _ in range(3))
            print(f"    {kind:19} {wall:6.2f} {phase['load']:6.2f} {phase['wait']:6.2f} "
                  f"{phase['grab']:6.2f} {pdf:6.2f}")


if __name__ == "__main__":
    main()
