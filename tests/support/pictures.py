"""What the tests read of a picture file, through ImageMagick."""
import subprocess


def _run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True,
                          timeout=60).stdout


def pixel(image, left, top):
    """The (r, g, b) of one pixel of an image file."""
    text = _run("convert", image, "-crop", f"1x1+{left}+{top}", "-depth", "8", "txt:-")
    rgb = text.splitlines()[1].split("(")[1].split(")")[0].split(",")[:3]
    return tuple(round(float(v)) for v in rgb)


def hex_rgb(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def image_size(image):
    width, height = _run("identify", "-format", "%w %h", image).split()
    return int(width), int(height)


def close_to(actual, expected):
    """Equal but for what JPEG's compression changes."""
    return all(abs(a - e) <= 12 for a, e in zip(actual, expected))


def differing_pixels(one, other):
    """How many pixels of two pictures of a size differ by more than JPEG's noise."""
    done = subprocess.run(["compare", "-metric", "AE", "-fuzz", "20%", one, other, "null:"],
                          capture_output=True, text=True, timeout=60)
    return int(float(done.stderr.split()[0]))
