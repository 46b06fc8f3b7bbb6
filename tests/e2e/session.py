"""What every end-to-end case stands on: the checks it reports through and one run of the
program (Xvfb, the fixture server and the program, cleaned up whatever happens)."""
from __future__ import annotations

import json
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import fixture  # noqa: E402
from fixture import X, Fixture, Process, Xvfb  # noqa: E402

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
LOAD_TIMEOUT = 60.0
CLOSE_TIMEOUT = 5.0  # how long a closed window may take to end the program and its processes


class Checks:
    """Collects failed expectations so that one run reports every wrong row of a table."""

    def __init__(self):
        self.passed = 0
        self.failed: list[str] = []

    def equal(self, what, got, expected):
        if got == expected:
            self.passed += 1
            print(f"  ok    {what}")
        else:
            self.failed.append(what)
            print(f"  FAIL  {what}\n        expected {expected!r}\n        got      {got!r}")

    def true(self, what, condition, detail=""):
        if condition:
            self.passed += 1
            print(f"  ok    {what}")
        else:
            self.failed.append(what)
            print(f"  FAIL  {what}" + (f"\n        {detail}" if detail else ""))


# --- one run of the program -------------------------------------------------------------------

class Session:
    """Xvfb, the fixture server and the program, with a scratch directory of their own.

    `path` is the PATH of the program: by default the stand-in converter's directory first,
    then the runner's PATH."""

    def __init__(self, binary: Path, artifacts: Path, name: str, *, args=(), web_root=None,
                 path: str | None = None, env: dict | None = None, fake_pandoc=True):
        self.binary = binary
        self.dir = artifacts / name
        shutil.rmtree(self.dir, ignore_errors=True)
        self.dir.mkdir(parents=True)
        self.scratch = Path(tempfile.mkdtemp(prefix=f"tessaflow-e2e-{name}-"))
        self.tmp = self.scratch / "tmp"
        self.home = self.scratch / "home"
        self.files = self.scratch / "files"
        self.calls = self.scratch / "calls"
        self.fakebin = self.scratch / "bin"
        for d in (self.tmp, self.home, self.files, self.calls, self.fakebin):
            d.mkdir()
        if fake_pandoc:
            shutil.copy(HERE / "fake_pandoc", self.fakebin / "pandoc")
        self.args = list(args)
        self.web_root = web_root
        self.path = path if path is not None else f"{self.fakebin}{os.pathsep}{os.environ.get('PATH', '')}"
        self.extra_env = env or {}
        self.xvfb = self.program = None
        self.server = Fixture(web_root)

    def __enter__(self):
        try:
            self.server.start()
            self.xvfb = Xvfb(self.dir)
            self.x = X(self.xvfb.display)
            env = {k: v for k, v in os.environ.items()
                   if k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "GTK_USE_PORTAL")}
            env.update({
                "DISPLAY": self.xvfb.display,
                "GDK_BACKEND": "x11",
                "HOME": str(self.home),
                "XDG_CONFIG_HOME": str(self.home / ".config"),
                "XDG_DATA_HOME": str(self.home / ".local/share"),
                "XDG_CACHE_HOME": str(self.home / ".cache"),
                "TMPDIR": str(self.tmp),
                "PATH": self.path,
                "FAKE_PANDOC_LOG": str(self.calls),
            })
            for key, value in self.extra_env.items():
                if value is None:
                    env.pop(key, None)
                else:
                    env[key] = value
            self.program = Process([self.binary, *self.args], env=env, log_dir=self.dir, name="tessaflow",
                                   cwd=self.scratch)
            self.hello = self.server.wait_hello(LOAD_TIMEOUT, alive=self.program.alive)
            return self
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise

    def __exit__(self, exc_type, exc, tb):
        tree = self.program.tree() if self.program else []
        for proc in (self.program, self.xvfb):
            if proc:
                proc.stop()
        self.server.stop()
        left = [pid for pid in tree if Path(f"/proc/{pid}").exists() and fixture.process_name(pid)
                and "zombie" not in _state(pid)]
        if left:
            print(f"  warning: processes still running after cleanup: {left}")
        if exc_type is not None and self.program:
            print(f"--- tessaflow stderr (last lines) ---\n{self.program.stderr()[-3000:]}")
        shutil.rmtree(self.scratch, ignore_errors=True)
        return False

    # conveniences

    def eval(self, code, timeout=30.0):
        return self.server.eval(code, timeout)

    def outcome(self, code, timeout=30.0):
        return self.server.outcome(code, timeout)

    def invoke(self, command, args=None, timeout=30.0):
        """("resolved", value) or ("rejected", value) of bridge.invoke(command, args)."""
        call = f"return await bridge.invoke({json.dumps(command)}, {json.dumps(args)});" if args is not None \
            else f"return await bridge.invoke({json.dumps(command)});"
        return self.outcome(call, timeout)

    def converter_calls(self) -> list[dict]:
        """The stand-in converter's calls so far: {"cwd", "TMPDIR", "args"} each."""
        calls = []
        for record in sorted(self.calls.glob("call-*")):
            call = {"args": []}
            for item in record.read_bytes().split(b"\0")[:-1]:
                key, _, value = item.decode("utf-8", "surrogateescape").partition("=")
                if key == "arg":
                    call["args"].append(value)
                else:
                    call[key] = value
            calls.append(call)
        return calls

    def main_window(self) -> str:
        return self.x.wait_window(lambda w: self.x.name(w) == "Tessaflow", what='window named "Tessaflow"')

    def screenshot(self, name) -> Path:
        path = self.dir / f"{name}.png"
        # The web view paints a moment after the page changed: until it has, the screen holds
        # little more than the window's plain background.
        end = time.monotonic() + 15
        time.sleep(1.0)
        while True:
            self.x.screenshot(path)
            colours = int(self.x.run("convert", path, "-format", "%k", "info:", check=False) or 0)
            if colours > 8 or time.monotonic() > end:
                break
            time.sleep(0.5)
        print(f"  screenshot {path}")
        return path


def _state(pid) -> str:
    try:
        return Path(f"/proc/{pid}/status").read_text().split("State:", 1)[1].split("\n", 1)[0]
    except (OSError, IndexError):
        return "zombie"


def _still_running(pid, started) -> bool:
    """Whether the process that had id `pid` and start time `started` is still there, not a zombie."""
    return started is not None and fixture.start_time(pid) == started and "zombie" not in _state(pid)


def convert_args(input_path, output, source, target):
    return {"input": str(input_path), "output": str(output), "from": source, "to": target}


def pick_in_dialog(s: Session, before: set, path: str | None, what: str) -> str:
    """Waits for a new GTK file dialog, types `path` into its location field and accepts it.
    With path "" it accepts the dialog as it opened; with None it cancels it. Returns the
    dialog's title."""
    dialog = s.x.wait_window(lambda w: w not in before, timeout=20, what=what)
    time.sleep(0.8)
    s.screenshot(what.replace(" ", "-"))
    title = s.x.name(dialog)
    s.x.focus(dialog)
    if path is None:
        s.x.key("Escape")
        return title
    if path == "":
        s.x.key("Return")
        return title
    s.x.key("ctrl+l")
    time.sleep(0.3)
    s.x.key("ctrl+a")
    s.x.type(path)
    time.sleep(0.4)
    s.x.key("Return")
    return title
