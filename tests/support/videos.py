"""What the tests read of a video file, through ffprobe and ffmpeg from Debian."""
import json
import struct
import subprocess


def probe(video):
    """The container's and the video stream's facts, as ffprobe reads them."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "json", video],
        check=True, capture_output=True, text=True, timeout=60).stdout
    facts = json.loads(out)
    streams = [s for s in facts["streams"] if s["codec_type"] == "video"]
    return facts["format"], streams[0]


def sound_streams(video):
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-show_streams", "-select_streams", "a", "-of", "json", video],
        check=True, capture_output=True, text=True, timeout=60).stdout
    return json.loads(out)["streams"]


def loudness(video, step=0.01):
    """The sound track's peak level (0 to 32768) in each `step` seconds, decoded to mono."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-vn", "-ac", "1", "-ar", "48000",
                          "-f", "s16le", "-"], check=True, capture_output=True, timeout=120).stdout
    samples = struct.unpack(f"<{len(raw) // 2}h", raw[:len(raw) // 2 * 2])
    block = int(48000 * step)
    return [max((abs(v) for v in samples[k:k + block]), default=0)
            for k in range(0, len(samples), block)]


def colour_at(video, seconds, x, y):
    """The (r, g, b) at one point of the frame shown at `seconds`, averaged over 5 x 5 pixels."""
    raw = subprocess.run(
        ["ffmpeg", "-v", "error", "-ss", f"{seconds:.3f}", "-i", video, "-frames:v", "1",
         "-vf", f"crop=5:5:{x - 2}:{y - 2},scale=1:1:flags=area", "-f", "rawvideo",
         "-pix_fmt", "rgb24", "-"], check=True, capture_output=True, timeout=60).stdout
    return tuple(raw[:3])


def top_boxes(path):
    """The names of an MP4 file's top-level boxes, in order."""
    names = []
    with open(path, "rb") as file:
        while header := file.read(8):
            size, name = struct.unpack(">I4s", header)
            if size == 1:
                size = struct.unpack(">Q", file.read(8))[0] - 8
            names.append(name.decode("latin-1"))
            if size < 8:
                break
            file.seek(size - 8, 1)
    return names


def distance(a, b):
    return max(abs(x - y) for x, y in zip(a, b))
