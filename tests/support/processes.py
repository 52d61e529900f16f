"""The processes a test started, found by what only they carry."""
import os
import subprocess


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
    """The environment of a program a test starts with no display: its cache and runtime
    folders in `work`, which it owns."""
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, 0o700, exist_ok=True)
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY")}
    environment.update(XDG_CACHE_HOME=os.path.join(work, "cache"), XDG_RUNTIME_DIR=runtime)
    return environment


def memory_of_tree(root):
    """The resident memory of `root` and every process under it, in bytes."""
    total, pids = 0, [root]
    while pids:
        pid = pids.pop()
        try:
            with open(f"/proc/{pid}/status") as status:
                total += sum(int(line.split()[1]) * 1024 for line in status
                             if line.startswith("VmRSS:"))
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as children:
                    pids += [int(child) for child in children.read().split()]
        except (OSError, ValueError):
            continue
    return total
