"""End-to-end cases of files the page reads: files that are not regular, and files dropped onto the window."""
from __future__ import annotations

import json
import os
import subprocess
import time
from pathlib import Path

import fixture
from fixture import Process
from session import CLOSE_TIMEOUT, Checks, Session, pick_in_dialog


def _pick_folder(s: Session, folder: Path):
    """Hands `folder` and everything below it to the fs scope through the real open dialog,
    which starts in that folder: its Open button picks the folder it shows."""
    before = set(s.x.visible_windows())
    job = s.server.submit("return await bridge.invoke('plugin:dialog|open', "
                          f"{{directory: true, recursive: true, defaultPath: {json.dumps(str(folder))}}});")
    pick_in_dialog(s, before, "", "folder dialog")
    return s.server.result(job, 20)


def _settled(s: Session, calls: list, timeout=20.0) -> list:
    """Runs every (command, args) call at once in the page; [kind, value] each, text for bytes."""
    return s.eval(f"""
        const calls = {json.dumps(calls)};
        const settle = (p) => p.then(
          (v) => ['resolved', v instanceof ArrayBuffer ? new TextDecoder().decode(v) : v],
          (e) => ['rejected', String(e)]);
        const timeout = new Promise((r) => setTimeout(() => r('timed out'), {int(timeout * 1000)}));
        return await Promise.race([Promise.all(calls.map(([c, a]) => settle(bridge.invoke(c, a)))), timeout]);""",
                  timeout + 10)


def case_files_fifo(opts, c: Checks):
    """A FIFO in a picked folder gets a clear error at once, other calls still answer, and the window closes."""
    with Session(opts.binary, opts.artifacts, "files_fifo") as s:
        folder = s.files / "picked"
        folder.mkdir()
        (folder / "a.txt").write_text("alpha")
        fifo = folder / "fifo"
        os.mkfifo(fifo)
        c.equal("the folder dialog answers the picked folder", _pick_folder(s, folder), str(folder))

        not_regular = "not a regular file but a FIFO"
        # More calls on the FIFO than there are workers, then calls that need a worker too (the
        # page's grants leave out open and write_file; the unit tests cover them).
        calls = [["plugin:fs|read_file", {"path": str(fifo)}]] * 6 + [
            ["plugin:fs|read_text_file", {"path": str(fifo)}],
            ["plugin:fs|read_text_file_lines", {"path": str(fifo)}],
            ["plugin:image|from_path", {"path": str(fifo)}],
            ["plugin:fs|read_text_file", {"path": str(folder / "a.txt")}],
            ["plugin:fs|exists", {"path": str(fifo)}],
        ]
        started = time.monotonic()
        got = _settled(s, calls)
        took = time.monotonic() - started
        opened = ["rejected", f"failed to open file {fifo}: {not_regular}"]
        expected = [opened] * 8 + [
            ["rejected", f"failed to read the image {fifo}: {not_regular}"],
            ["resolved", "alpha"],
            ["resolved", True],
        ]
        c.equal("every call on the FIFO is refused by name and the others answer", got, expected)
        c.true("all of them answer within 5 s", took < 5, f"{took:.1f} s")
        c.equal("the page still answers", s.eval("return 1 + 1;"), 2)

        wid = s.main_window()
        started = time.monotonic()
        fixture.request_close(s.x.display, wid)
        try:
            status = s.program.popen.wait(timeout=CLOSE_TIMEOUT)
        except subprocess.TimeoutExpired:
            status = f"still running {CLOSE_TIMEOUT:.0f} s after the window was closed"
        print(f"  closing took {time.monotonic() - started:.2f} s")
        c.equal("closing the window then ends the program with status 0", status, 0)


# --- drops --------------------------------------------------------------------------------------

class _DragSource:
    """The test's own drag source window (x 1000 to 1200 at the top of the screen) offering `paths`."""

    GRIP = (1100, 100)  # a point inside it

    def __init__(self, s: Session, program: str, paths: list[Path], name: str):
        env = {**os.environ, "DISPLAY": s.xvfb.display, "GDK_BACKEND": "x11"}
        self.process = Process([program, *map(str, paths)], env=env, log_dir=s.dir, name=name)
        self.s = s
        end = time.monotonic() + 15
        while "ready" not in self.process.stdout():
            if time.monotonic() > end or not self.process.alive():
                raise fixture.FixtureError(f"the drag source did not come up: {self.process.stderr()[-500:]}")
            time.sleep(0.1)
        time.sleep(0.3)

    def drag_ends(self) -> int:
        return self.process.stdout().count("drag-end")

    def drag(self, to: tuple[int, int], then: tuple[int, int] | None = None):
        """Presses on the source, moves the pointer to `to` in small steps and, with `then`,
        on to `then`; releases there and waits for the source to see its drag end."""
        x = self.s.x
        ends = self.drag_ends()
        x.run("xdotool", "mousemove", *map(str, self.GRIP))
        time.sleep(0.2)
        x.run("xdotool", "mousedown", "1")
        for point in [to] + ([then] if then else []):
            here = _pointer(x)
            for step in range(1, 21):
                px = here[0] + (point[0] - here[0]) * step // 20
                py = here[1] + (point[1] - here[1]) * step // 20
                x.run("xdotool", "mousemove", str(px), str(py))
                time.sleep(0.03)
            time.sleep(0.8)  # over the target for a while: the view asks for the drag's data
        x.run("xdotool", "mouseup", "1")
        end = time.monotonic() + 10
        while self.drag_ends() == ends and time.monotonic() < end:
            time.sleep(0.1)
        time.sleep(0.5)

    def stop(self):
        self.process.stop()


def _pointer(x) -> tuple[int, int]:
    out = x.run("xdotool", "getmouselocation", "--shell")
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"])


def _window_centre(s: Session, wid: str) -> tuple[int, int]:
    info = s.x.run("xwininfo", "-id", wid)
    fields = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        fields[key] = value.strip()
    return (int(fields["Absolute upper-left X"]) + int(fields["Width"]) // 2,
            int(fields["Absolute upper-left Y"]) + int(fields["Height"]) // 2)


def case_files_drop(opts, c: Checks):
    """Files dropped onto the window become readable, a dropped folder recursively; a file only dragged over does not."""
    if not opts.drag_source:
        c.true("the drag source program is given (--drag-source)", False)
        return
    with Session(opts.binary, opts.artifacts, "files_drop") as s:
        hover = s.files / "hover.txt"
        hover.write_text("only dragged over")
        dropped = s.files / "dropped.txt"
        dropped.write_text("dropped ✓")
        folder = s.files / "folder"
        (folder / "sub").mkdir(parents=True)
        (folder / "sub" / "deep.txt").write_text("deep")
        other = s.files / "other.txt"
        other.write_text("never handed over")
        # The page takes drops itself, as a front end that accepts files does: WebKit would
        # otherwise open the dropped file in place of the page.
        s.eval("""
            for (const type of ['dragover', 'drop']) document.addEventListener(type, (e) => e.preventDefault());
            window.drops = 0;
            window.overs = 0;
            document.addEventListener('drop', () => { window.drops += 1; });
            document.addEventListener('dragover', () => { window.overs += 1; });
            return true;""")
        centre = _window_centre(s, s.main_window())

        def read(path: Path):
            kind, value = s.invoke("plugin:fs|read_text_file", {"path": str(path)})
            return kind, value.decode() if isinstance(value, bytes) else value

        source = _DragSource(s, opts.drag_source, [hover], "drag-hover")
        try:
            source.drag(to=centre, then=_DragSource.GRIP)  # over the window and back: released on the source
        finally:
            source.stop()
        seen = s.eval("return {overs: window.overs > 0, drops: window.drops};")
        c.equal("the drag reached the page, but no drop", seen, {"overs": True, "drops": 0})
        c.equal("a file only dragged over the window stays forbidden", read(hover),
                ("rejected", f"forbidden path: {hover}"))

        source = _DragSource(s, opts.drag_source, [dropped, folder], "drag-drop")
        try:
            source.drag(to=centre)
        finally:
            source.stop()
        s.screenshot("after-drop")
        c.equal("the page saw the drop", s.eval("return window.drops;"), 1)
        rows = [
            ("the dropped file is readable", dropped, ("resolved", "dropped ✓")),
            ("a file deep in the dropped folder is readable", folder / "sub" / "deep.txt", ("resolved", "deep")),
            ("the file only dragged over is still forbidden", hover, ("rejected", f"forbidden path: {hover}")),
            ("a file beside the dropped ones stays forbidden", other, ("rejected", f"forbidden path: {other}")),
        ]
        for what, path, expected in rows:
            c.equal(what, read(path), expected)
        kind, listing = s.invoke("plugin:fs|read_dir", {"path": str(folder)})
        c.equal("the dropped folder can be listed", (kind, [e["name"] for e in listing] if kind == "resolved" else listing),
                ("resolved", ["sub"]))
