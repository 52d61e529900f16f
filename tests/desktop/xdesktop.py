"""Small helpers to drive the real program on the test's X display."""
import os
import re
import subprocess
import tempfile
import time
import unittest

PROGRAM = os.environ.get("VISTRELLO", "Vistrello")
ARTIFACTS = os.environ.get("VISTRELLO_ARTIFACTS", tempfile.gettempdir())
TITLE = "Vistrello    V1.2"


def run(*command, timeout=60):
    return subprocess.run(command, check=True, capture_output=True, text=True,
                          timeout=timeout).stdout


def wait_for_window(name, timeout=30.0):
    """The id of a visible window whose title is exactly `name` (a regular expression)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[-1]
        # A title beyond Latin-1 may be in _NET_WM_NAME alone, which xdotool does not search.
        managed = subprocess.run(["wmctrl", "-l"], capture_output=True, text=True).stdout
        for line in managed.splitlines():
            fields = line.split(None, 3)
            if (len(fields) == 4 and any(ord(c) > 255 for c in fields[3]) and
                    re.fullmatch(name, fields[3])):
                return str(int(fields[0], 16))
        time.sleep(0.1)
    raise AssertionError(f"no window named {name!r} within {timeout} s")


def wait_until_gone(window, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if subprocess.run(["xdotool", "getwindowname", window], capture_output=True).returncode:
            return
        time.sleep(0.1)
    raise AssertionError(f"window {window} still there after {timeout} s")


def active_within(window, timeout=10.0):
    """Whether `window` is the active window by then: focus moves when the window manager
    gets to it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        # While the focus moves there may be no active window at all: xdotool then fails.
        active = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True,
                                timeout=30).stdout.strip()
        if active == window:
            return True
        time.sleep(0.1)
    return False


def geometry(window):
    """Client-area x, y, width, height of a window, on the screen."""
    values = {}
    for line in run("xwininfo", "-id", window).splitlines():
        name, _, value = line.strip().partition(":")
        values[name] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def frame_extents(window):
    """left, right, top, bottom of the window manager's frame."""
    text = run("xprop", "-id", window, "_NET_FRAME_EXTENTS")
    return tuple(int(v) for v in text.split("=")[1].split(","))


def screen_size():
    for line in run("xdpyinfo").splitlines():
        if "dimensions:" in line:
            width, height = line.split()[1].split("x")
            return int(width), int(height)
    raise AssertionError("no screen size")


def key(window, *keys):
    run("xdotool", "windowactivate", "--sync", window)
    run("xdotool", "key", "--clearmodifiers", *keys)


def type_text(window, text):
    run("xdotool", "windowactivate", "--sync", window)
    run("xdotool", "type", "--delay", "20", text)


def box_text(box):
    """The message a Qt message box shows, as its Ctrl+C copies it."""
    key(box, "ctrl+c")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        copied = subprocess.run(["xclip", "-selection", "clipboard", "-o"], capture_output=True,
                                text=True, timeout=10).stdout
        # Title, message and buttons, between lines of dashes.
        parts = [part.strip() for part in copied.split("---------------------------")]
        parts = [part for part in parts if part]
        if len(parts) >= 3:
            return parts[1]
        time.sleep(0.1)
    raise AssertionError(f"the box {box} gave no text to copy")


def screenshot(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    run("import", "-window", "root", path)


class ProgramTestCase(unittest.TestCase):
    """Each test starts the real program and waits for its main window."""

    environment = None  # the program's environment, when a test needs its own
    own_group = False  # a process group of its own, as a terminal gives it

    def setUp(self):
        self.process = subprocess.Popen([PROGRAM], env=self.environment,
                                        process_group=0 if self.own_group else None)
        self.window = wait_for_window(TITLE)
        # Keys go to it once the window manager has made it the active window.
        run("xdotool", "windowactivate", "--sync", self.window)

    def tearDown(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def close_window(self):
        if os.environ.get("SWAYSOCK"):
            # sway has no Alt+F4: its own close, as its key binding would ask.
            run("swaymsg", f'[title="^{TITLE}$"] kill')
        elif os.environ.get("WAYLAND_DISPLAY"):
            # mutter and KWin do not see an Alt+F4 sent through XTest; their close button does.
            run("wmctrl", "-ic", self.window)
        else:
            key(self.window, "alt+F4")
        self.assertEqual(self.process.wait(timeout=20), 0)

    def choose(self, path, window=None):
        """Presses the focused button of the main window (or of `window`) and types `path`
        into the file dialog."""
        key(window or self.window, "space")
        dialog = wait_for_window("Open")
        type_text(dialog, path)
        key(dialog, "Return")
