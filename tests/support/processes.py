"""The processes a test started, found by what only they carry."""
import os
import shutil
import subprocess
import tempfile
import time
import unittest


def processes_of(folder, cache):
    """Processes with `folder` on their command line (an office's profile, a screen's folder),
    or `cache` as XDG_CACHE_HOME in their environment (a bus a toolkit started); never this
    one."""
    found = set(subprocess.run(["pgrep", "-f", "--", folder], capture_output=True, text=True,
                               timeout=30).stdout.split())
    mark = f"XDG_CACHE_HOME={cache}".encode()
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if mark in environ.read().split(b"\0"):
                    found.add(entry)
        except OSError:
            continue
    return sorted(pid for pid in found if int(pid) != os.getpid())


def environment_of(work):
    """The environment of a program a test starts with no display: its cache, runtime and
    state folders in `work`, which it owns."""
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, 0o700, exist_ok=True)
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
    environment.update(XDG_CACHE_HOME=os.path.join(work, "cache"), XDG_RUNTIME_DIR=runtime,
                       XDG_STATE_HOME=os.path.join(work, "state"))
    return environment


def command_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return cmdline.read().replace(b"\0", b" ").decode(errors="replace")[:160]
    except OSError:
        return pid


def descendants(root):
    """`root` and every process under it, as long as they are there."""
    pids = [root]
    while pids:
        pid = pids.pop()
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as children:
                    pids += [int(child) for child in children.read().split()]
        except (OSError, ValueError):
            continue
        yield pid


def named(pids, name):
    """Those of `pids` whose program is `name`."""
    for pid in pids:
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if comm.read().strip() == name:
                    yield pid
        except OSError:
            continue


def memory_of_tree(root):
    """The resident memory of `root` and every process under it, in bytes."""
    total = 0
    for pid in descendants(root):
        try:
            with open(f"/proc/{pid}/status") as status:
                total += sum(int(line.split()[1]) * 1024 for line in status
                             if line.startswith("VmRSS:"))
        except (OSError, ValueError):
            continue
    return total


class OwnFoldersCase(unittest.TestCase):
    """Decks made once in `cls.decks` by the class; for each test a folder of its own,
    `self.work`, and the environment of the programs it starts, `self.environment`."""

    PREFIX = "vistrello-test-"

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.decks, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix=self.PREFIX)
        self.addCleanup(shutil.rmtree, self.work, True)
        self.environment = environment_of(self.work)

    def ours_left(self):
        return processes_of(self.work, self.environment["XDG_CACHE_HOME"])

    def assert_nothing_left(self, within=10):
        """Nothing this test started goes on, once what ends with its program had `within`
        seconds to."""
        deadline = time.monotonic() + within
        while self.ours_left() and time.monotonic() < deadline:
            time.sleep(0.1)
        left = self.ours_left()
        self.assertEqual(left, [], [command_of(pid) for pid in left])
