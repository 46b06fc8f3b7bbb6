"""End-to-end cases of what a page load owns: its handles and listeners go with it, under a cap,
and callbacks reach only the document and frame that registered them."""
from __future__ import annotations

import json
import os
import resource
import shlex
import shutil
import tempfile
import time
from pathlib import Path

import fixture
from session import Checks, Session, pick_in_dialog

RESOURCE_CAP = 1024
TOO_MANY_RESOURCES = ("too many resources: a page may hold at most 1024 at a time "
                      "(open files, line readers and images); close one first")
COMMON_SOFT_LIMIT = 1024
UNREACHABLE_FRAME = "listeners can be registered only from the window's main frame: events cannot reach this frame"


def _descriptors(pid: int) -> int:
    return len(os.listdir(f"/proc/{pid}/fd"))


def _settles_within(s: Session, job: int, seconds: float):
    """The job's outcome, or "pending" when it has none after `seconds`."""
    try:
        return ("resolved", s.server.result(job, seconds))
    except fixture.JsError as error:
        return ("rejected", error.value)
    except fixture.FixtureError:
        return "pending"


def _reload(s: Session, loads: int):
    """Reloads the page and waits until it has loaded `loads` times in all."""
    s.server.submit("location.reload(); await helpers.sleep(60000);")
    s.server.wait_hello(60.0, count=loads, alive=s.program.alive)
    # The old page's last poll for jobs is still open on the server for up to 5 s; a job
    # submitted meanwhile would go to the page that is gone.
    time.sleep(5.5)


def _open_until_refused(s: Session, path: str, most: int):
    return s.eval(f"""
        const ids = [];
        let refusal = null;
        while (refusal === null && ids.length < {most}) {{
          try {{ ids.push(await bridge.invoke('plugin:fs|read_text_file_lines', {{path: {json.dumps(path)}}})); }}
          catch (e) {{ refusal = e; }}
        }}
        return {{ids, refusal}};""", timeout=120)


def _under_common_limit(binary: Path, folder: Path) -> Path:
    """A launcher that starts the program with the soft descriptor limit of many desktops."""
    launcher = folder / "tessaflow"
    launcher.write_text(f"#!/bin/sh\nulimit -Sn {COMMON_SOFT_LIMIT}\nexec {shlex.quote(str(binary))} \"$@\"\n")
    launcher.chmod(0o755)
    return launcher


def case_reload_releases(opts, c: Checks):
    """A reload drops the page's handles and listeners; the next page's pending call keeps its own answer."""
    folder = Path(tempfile.mkdtemp(prefix="tessaflow-e2e-launcher-"))
    try:
        _reload_releases(opts, c, _under_common_limit(opts.binary, folder))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def _reload_releases(opts, c: Checks, launcher: Path):
    with Session(launcher, opts.artifacts, "reload_releases") as s:
        lines = s.files / "lines.txt"
        lines.write_text("one\ntwo\n")
        before = set(s.x.visible_windows())
        job = s.server.submit("return await bridge.invoke('plugin:dialog|open', {});")
        pick_in_dialog(s, before, str(lines), "open dialog")
        c.equal("the file is picked", _settles_within(s, job, 20), ("resolved", str(lines)))
        pid = s.program.pid
        time.sleep(1.0)
        idle = _descriptors(pid)
        soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        c.true("started with a soft limit of 1024 descriptors, the program raises it to make room for a full table",
               soft >= min(hard, 4096), f"soft {soft}, hard {hard}")

        # The first page fills its table, then listens with callback number 1: the number the
        # next page's first call will carry.
        opened = _open_until_refused(s, str(lines), RESOURCE_CAP + 10)
        c.equal("the page may hold 1024 line readers", len(opened["ids"]), RESOURCE_CAP)
        c.equal("the next one is refused with the cap's text", opened["refusal"], TOO_MANY_RESOURCES)
        held = _descriptors(pid)
        c.true("each reader holds a descriptor", held >= idle + RESOURCE_CAP, f"{idle} then {held}")
        c.equal("a reader still reads at the cap",
                s.invoke("plugin:fs|read_text_file_lines_next", {"rid": opened["ids"][0]}),
                ("resolved", ["one", False]))
        c.equal("a call with a 100 KiB body still answers at the cap",
                s.invoke("plugin:event|emit", {"event": "big", "payload": "x" * 100_000}), ("resolved", None))
        c.equal("closing one makes room for another",
                s.outcome(f"""
                    await bridge.invoke('plugin:resources|close', {{rid: {opened['ids'][-1]}}});
                    return await bridge.invoke('plugin:fs|read_text_file_lines', {{path: {json.dumps(str(lines))}}});""")[0],
                "resolved")
        c.equal("the page listens with callback number 1",
                s.invoke("plugin:event|listen", {"event": "ping", "handler": 1})[0], "resolved")
        c.equal("and registers an application listener",
                s.invoke("plugin:app|register_listener", {"event": "theme", "handler": 1}), ("resolved", None))

        # Out of descriptors altogether (more than a page can take): calls are still answered,
        # an open with its reason. (A body of 64 KiB or more reaches the program with a
        # descriptor of its own, which WebKit cannot take then: the cap keeps a page from
        # getting there.)
        soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
        try:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (_descriptors(pid), hard))
            small = s.server.submit("return await bridge.invoke('plugin:app|name');")
            opening = s.server.submit(f"return await bridge.invoke('plugin:fs|read_text_file_lines', "
                                      f"{{path: {json.dumps(str(lines))}}});")
            got = [_settles_within(s, job, 10) for job in (small, opening)]
        finally:
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
        c.equal("without descriptors a small call answers", got[0], ("resolved", "Tessaflow"))
        c.true("without descriptors a reader is refused with the reason",
               got[1] != "pending" and got[1][0] == "rejected" and "Too many open files" in str(got[1][1]), repr(got[1]))

        _reload(s, 2)
        end = time.monotonic() + 10
        while (now := _descriptors(pid)) > idle + 40 and time.monotonic() < end:
            time.sleep(0.2)
        print(f"  descriptors: {idle} idle, {held} at the cap, {now} after the reload")
        c.true("after the reload the descriptors fall back", now <= idle + 40, f"idle {idle}, held {held}, now {now}")
        c.equal("the first page's readers are gone",
                s.invoke("plugin:fs|read_text_file_lines_next", {"rid": opened["ids"][0]}),
                ("rejected", f"resource id {opened['ids'][0]} is not a line reader"))
        c.equal("its application listener is gone",
                s.invoke("plugin:app|remove_listener", {"event": "theme", "channelId": 1}),
                ("rejected", "no listener 1 for event theme"))
        again = _open_until_refused(s, str(lines), RESOURCE_CAP + 10)
        c.equal("the new page has a table of its own", (len(again["ids"]), again["refusal"]),
                (RESOURCE_CAP, TOO_MANY_RESOURCES))
        c.true("its numbers are new ones", not set(again["ids"]) & set(opened["ids"]))
        c.equal("this page listens with callback number 1 too",
                s.invoke("plugin:event|listen", {"event": "ping", "handler": 1})[0], "resolved")
        _reload(s, 3)

        # The new page's first call (callback number 1) waits on a message dialog. The old
        # page's listener would have answered it with the event; now only the dialog does.
        before = set(s.x.visible_windows())
        pending = s.server.submit("return await bridge.invoke('plugin:dialog|message', {message: 'real answer'});")
        dialog = s.x.wait_window(lambda w: w not in before, timeout=15, what="message dialog")
        s.screenshot("message-after-reload")
        c.equal("an emit of the old page's event answers", s.invoke("plugin:event|emit",
                {"event": "ping", "payload": "the old page's event"}), ("resolved", None))
        c.equal("a callback naming another document does not run",
                s.eval("bridge.__runCallback('0123456789abcdef0123456789abcdef', 1, 'forged'); return 1;"), 1)
        c.equal("the pending call is still waiting for its dialog", _settles_within(s, pending, 1.5), "pending")
        s.x.focus(dialog)
        s.x.key("Return")
        c.equal("the dialog's own answer resolves it", _settles_within(s, pending, 15), ("resolved", "Ok"))


def case_frame_listen(opts, c: Checks):
    """A frame's listen is refused with a clear text; the main frame's listener gets its events."""
    with Session(opts.binary, opts.artifacts, "frame_listen") as s:
        got = s.eval("""
            const events = [];
            const handler = bridge.transformCallback((e) => events.push(e));
            await bridge.invoke('plugin:event|listen', {event: 'note', handler});
            await bridge.invoke('plugin:event|emit', {event: 'note', payload: {n: 1}});
            await helpers.until(() => events.length > 0, 5000);
            return events.map((e) => [e.event, e.payload]);""")
        c.equal("the main frame's listener gets the event", got, [["note", {"n": 1}]])
        frame = """
            const answer = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data)));
            const frame = document.createElement('iframe');
            frame.src = %s;
            document.body.appendChild(frame);
            return await Promise.race([answer, helpers.sleep(20000).then(() => 'no answer from the frame')]);"""
        src = "http://localhost:5173/pages/frame.html?command=plugin:event|listen&command=plugin:app|register_listener"
        got = s.eval(frame % json.dumps(src))
        c.equal("a frame of the page's origin is refused listeners of both kinds", got, {
            "frameOrigin": "http://localhost:5173", "outcomes": [
                {"command": "plugin:event|listen", "bridge": True, "rejected": UNREACHABLE_FRAME},
                {"command": "plugin:app|register_listener", "bridge": True, "rejected": UNREACHABLE_FRAME}]})
        c.equal("the main frame still listens", s.invoke("plugin:event|listen", {"event": "note", "handler": 7})[0],
                "resolved")
