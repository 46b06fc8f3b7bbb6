"""End-to-end cases of the page's menus (menu bar, popup, accelerators) and tray icons."""
from __future__ import annotations

import json
import shutil
import subprocess
import tempfile
import os
import time
from pathlib import Path

import fixture
from fixture import FixtureError, Process
from session import HERE, Checks, Session

# The page keeps every menu event it hears.
LISTEN = """
    window.__menuEvents = [];
    const handler = bridge.transformCallback((e) => window.__menuEvents.push(e.payload));
    await bridge.invoke('plugin:event|listen', {event: 'menu-event', handler, target: {kind: 'Any'}});
    return true;"""

MENU = {
    "kind": "menu", "id": "main",
    "items": [
        {"kind": "submenu", "id": "file", "text": "File", "items": [
            {"kind": "item", "id": "hello", "text": "Say hello", "accelerator": "Ctrl+H"},
            {"kind": "check", "id": "wrap", "text": "Wrap lines", "checked": True},
            {"kind": "separator"},
            {"kind": "item", "id": "off", "text": "Not now", "enabled": False},
        ]},
        {"kind": "submenu", "id": "edit", "text": "Edit", "items": [
            {"kind": "predefined", "action": "selectAll"},
        ]},
    ],
}


def _origin(s: Session, wid: str) -> tuple[int, int]:
    x = y = 0
    for line in s.x.run("xwininfo", "-id", wid).splitlines():
        line = line.strip()
        if line.startswith("Absolute upper-left X:"):
            x = int(line.split()[-1])
        elif line.startswith("Absolute upper-left Y:"):
            y = int(line.split()[-1])
    return x, y


def _new_window(s: Session, before: set, what: str) -> str:
    """A window on the screen that became visible since `before` (a popup menu), waited for.
    GTK keeps helper windows off the screen; they do not count."""
    return s.x.wait_window(lambda w: w not in before and min(_origin(s, w)) >= 0, what=what)


def _events(s: Session, count: int, timeout=5.0) -> list:
    return s.eval(f"await __e2e.until(() => window.__menuEvents.length >= {count}, {int(timeout * 1000)});"
                  " return window.__menuEvents;")


def _click(s: Session, x: int, y: int):
    s.x.run("xdotool", "mousemove", x, y, "click", 1)
    time.sleep(0.4)


def case_menu_bar_and_popup(opts, c: Checks):
    """A page menu as the window's menu bar and as a popup: seen, clicked, reached by accelerator."""
    with Session(opts.binary, opts.artifacts, "menu") as s:
        wid = s.main_window()
        c.equal("the page listens for menu events", s.eval(LISTEN), True)
        full = s.eval("return window.innerHeight;")
        kind, made = s.invoke("plugin:menu|new", MENU)
        c.equal("a whole menu is made in one call", (kind, made.get("id") if isinstance(made, dict) else made),
                ("resolved", "main"))
        rid = made["rid"]
        c.equal("it becomes the window's menu bar", s.invoke("plugin:menu|set_as_window_menu", {"rid": rid}),
                ("resolved", None))
        time.sleep(0.5)
        shrunk = s.eval("return window.innerHeight;")
        c.true("the menu bar takes room above the page", 10 < full - shrunk < 60, f"{full} -> {shrunk}")
        c.equal("the window keeps its size", s.x.geometry(wid), (600, 834))
        s.screenshot("menu-bar")

        # Open File with a click, then click its first item.
        ox, oy = _origin(s, wid)
        bar = full - shrunk
        before = set(s.x.visible_windows())
        _click(s, ox + 20, oy + bar // 2)
        popup = _new_window(s, before, "File menu")
        s.screenshot("menu-bar-file-open")
        px, py = _origin(s, popup)
        _click(s, px + 30, py + 14)
        c.equal("clicking an item reaches the page with the item's id", _events(s, 1), [{"id": "hello"}])

        # The check item toggles, in the model too.
        before = set(s.x.visible_windows())
        _click(s, ox + 20, oy + bar // 2)
        popup = _new_window(s, before, "File menu again")
        px, py = _origin(s, popup)
        _click(s, px + 30, py + 14 + (s.x.geometry(popup)[1] - 8) // 4)
        c.equal("the check item reports its id", _events(s, 2)[1:], [{"id": "wrap"}])
        wrap = s.invoke("plugin:menu|get", {"rid": rid, "id": "wrap"})[1]
        c.equal("and its checked state follows the click", s.invoke("plugin:menu|is_checked", {"rid": wrap["rid"]}),
                ("resolved", False))

        # The accelerator works while the page has the focus.
        s.x.focus(wid)
        s.x.key("ctrl+h")
        c.equal("the accelerator activates its item", _events(s, 3)[2:], [{"id": "hello"}])

        # A changed text shows at the next opening.
        hello = s.invoke("plugin:menu|get", {"rid": rid, "id": "hello"})[1]
        s.invoke("plugin:menu|set_text", {"rid": hello["rid"], "text": "Say goodbye"})

        # A popup at a place in the page, and one at the pointer.
        icon = s.invoke("plugin:image|new", {"rgba": [30, 90, 200, 255] * 16 * 16, "width": 16, "height": 16})[1]
        kind, small = s.invoke("plugin:menu|new", {"items": [
            {"kind": "item", "id": "first", "text": "First choice"},
            {"kind": "icon", "id": "second", "text": "Second choice", "icon": icon}]})
        before = set(s.x.visible_windows())
        c.equal("a popup opens at a given place", s.invoke("plugin:menu|popup", {"rid": small["rid"], "at": {"x": 100, "y": 150}}),
                ("resolved", None))
        popup = _new_window(s, before, "popup menu")
        px, py = _origin(s, popup)
        page_x, page_y = ox, oy + bar
        c.true("the popup stands where the page asked", abs(px - (page_x + 100)) <= 2 and abs(py - (page_y + 150)) <= 2,
               f"popup at {(px, py)}, page at {(page_x, page_y)}")
        s.screenshot("popup")
        _click(s, px + 30, py + 14)
        c.equal("clicking a popup item reaches the page", _events(s, 4)[3:], [{"id": "first"}])

        s.x.run("xdotool", "mousemove", ox + 300, oy + 400)
        time.sleep(0.3)
        before = set(s.x.visible_windows())
        s.invoke("plugin:menu|popup", {"rid": small["rid"]})
        popup = _new_window(s, before, "popup at the pointer")
        px, py = _origin(s, popup)
        c.true("without a place the popup opens at the pointer", abs(px - (ox + 300)) <= 2 and abs(py - (oy + 400)) <= 2,
               f"popup at {(px, py)}")
        s.x.key("Escape")

        before = set(s.x.visible_windows())
        _click(s, ox + 20, oy + bar // 2)
        _new_window(s, before, "File menu with the new text")
        s.screenshot("menu-bar-changed-text")
        s.x.key("Escape")
        time.sleep(0.3)

        # Closing the menu's resource takes the bar away.
        c.equal("the menu resource closes", s.invoke("plugin:resources|close", {"rid": rid}), ("resolved", None))
        time.sleep(0.5)
        c.equal("and the page gets its room back", s.eval("return window.innerHeight;"), full)

        c.equal("without a session bus a tray icon is refused, clearly",
                s.invoke("plugin:tray|new", {"id": "t", "title": "T"}),
                ("rejected", "tray icons need the desktop's status-notifier service "
                             "(org.kde.StatusNotifierWatcher on the session bus), and there is no session bus"))
        leftovers = [p.name for p in s.tmp.iterdir()]
        c.equal("and leaves no icon file behind", leftovers, [])


# The bus side runs under the system's python3, which has python3-gi.
SYSTEM_PYTHON = "/usr/bin/python3"


def _bus_tool(address: str, *args) -> dict | None:
    done = subprocess.run([SYSTEM_PYTHON, str(HERE / "sn_watcher.py"), *map(str, args)], capture_output=True,
                          text=True, timeout=30, env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": address})
    if done.returncode != 0:
        raise FixtureError(f"sn_watcher.py {' '.join(map(str, args))} failed: {done.stderr.strip()}")
    return json.loads(done.stdout) if done.stdout.strip() else None


def _labels(tree: list) -> list:
    return [[e["label"], _labels(e["items"])] if e["items"] else e["label"] for e in tree]


class _Lines:
    """Lines a process prints, read as they come."""

    def __init__(self, process: Process):
        self.process = process

    def wait(self, predicate, timeout=10.0, what="line"):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for line in self.process.stdout().splitlines():
                if predicate(line):
                    return line
            time.sleep(0.1)
        raise FixtureError(f"no {what} within {timeout:.0f} s: {self.process.stdout()!r}")


def case_tray(opts, c: Checks):
    """Tray icons on a private session bus with a stand-in status-notifier watcher."""
    artifacts = opts.artifacts / "tray-bus"
    artifacts.mkdir(parents=True, exist_ok=True)
    socket = Path(tempfile.mkdtemp(prefix="tessaflow-bus-")) / "bus"
    address = f"unix:path={socket}"
    daemon = Process(["dbus-daemon", "--session", "--nofork", f"--address={address}"], log_dir=artifacts, name="dbus")
    watcher = None
    try:
        end = time.monotonic() + 10
        while not socket.exists() and time.monotonic() < end:
            time.sleep(0.05)
        with Session(opts.binary, opts.artifacts, "tray", env={"DBUS_SESSION_BUS_ADDRESS": address, "NO_AT_BRIDGE": "1"}) as s:
            s.eval(LISTEN)
            c.equal("with a bus but no watcher, new is refused clearly", s.invoke("plugin:tray|new", {"id": "t"}),
                    ("rejected", "tray icons need the desktop's status-notifier service "
                                 "(org.kde.StatusNotifierWatcher on the session bus), and none runs"))
            c.equal("and nothing is left: the id is free", s.invoke("plugin:tray|get_by_id", {"id": "t"}),
                    ("resolved", None))

            watcher = Process([SYSTEM_PYTHON, str(HERE / "sn_watcher.py"), "serve"],
                              env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": address}, log_dir=artifacts,
                              name="watcher")
            lines = _Lines(watcher)
            lines.wait(lambda l: l == "ready", what="watcher ready")

            icon = s.invoke("plugin:image|new", {"rgba": [200, 30, 30, 255] * 16 * 16, "width": 16, "height": 16})[1]
            menu = s.invoke("plugin:menu|new", {"items": [
                {"kind": "item", "id": "show", "text": "Show window"},
                {"kind": "submenu", "text": "More", "items": [{"kind": "check", "id": "mute", "text": "Mute"}]}]})[1]
            kind, tray = s.invoke("plugin:tray|new", {"id": "main-tray", "icon": icon, "title": "Tessaflow tray",
                                                      "tooltip": "Converting files", "menu": menu["rid"]})
            c.equal("new answers the icon's id", (kind, tray.get("id") if isinstance(tray, dict) else tray),
                    ("resolved", "main-tray"))
            line = lines.wait(lambda l: l.startswith("registered "), what="registration")
            _, name, path = line.split()
            item = _bus_tool(address, "item", name, path)
            c.equal("the item carries the title", item.get("Title"), "Tessaflow tray")
            c.equal("the tooltip is the icon's description", item.get("IconAccessibleDesc"), "Converting files")
            icon_file = Path(item.get("IconThemePath", "")) / (item.get("IconName", "") + ".png")
            c.true("the icon is a PNG file in the temporary directory",
                   icon_file.parent == s.tmp and icon_file.exists() and icon_file.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n",
                   str(icon_file))
            c.equal("the item's menu is the page's menu", _labels(item.get("menu", [])),
                    ["Show window", ["More", ["Mute"]]])
            c.equal("get_by_id finds it", s.invoke("plugin:tray|get_by_id", {"id": "main-tray"}), ("resolved", tray["rid"]))
            c.equal("a second icon with the same id is refused", s.invoke("plugin:tray|new", {"id": "main-tray"}),
                    ("rejected", 'a tray icon with id "main-tray" exists already'))

            # A click in the desktop's menu reaches the page as a menu event.
            show_id = next(e["id"] for e in item["menu"] if e["label"] == "Show window")
            _bus_tool(address, "click", name, item["Menu"], show_id)
            c.equal("clicking the tray menu's item reaches the page", _events(s, 1), [{"id": "show"}])

            for command, args, prop, value in [
                ("set_title", {"title": "Renamed"}, "Title", "Renamed"),
                ("set_tooltip", {"tooltip": "Idle"}, "IconAccessibleDesc", "Idle"),
                ("set_visible", {"visible": False}, "Status", "Passive"),
                ("set_visible", {"visible": True}, "Status", "Active"),
            ]:
                c.equal(f"{command} {json.dumps(args)} answers null",
                        s.invoke(f"plugin:tray|{command}", {"rid": tray["rid"], **args}), ("resolved", None))
                time.sleep(0.2)
                c.equal(f"and the item's {prop} follows", _bus_tool(address, "item", name, path).get(prop), value)

            other = Path(tempfile.mkdtemp(prefix="tray-icons-", dir=s.scratch))
            c.equal("set_temp_dir_path moves the icon file", s.invoke(
                "plugin:tray|set_temp_dir_path", {"rid": tray["rid"], "path": str(other)}), ("resolved", None))
            item = _bus_tool(address, "item", name, path)
            moved = Path(item.get("IconThemePath", "")) / (item.get("IconName", "") + ".png")
            c.true("to the new directory, the old file gone", moved.parent == other and moved.exists()
                   and not icon_file.exists(), f"{moved}, old {icon_file} exists: {icon_file.exists()}")

            c.equal("remove_by_id answers null", s.invoke("plugin:tray|remove_by_id", {"id": "main-tray"}),
                    ("resolved", None))
            c.true("the item leaves the bus", _gone(address, name, path), "its properties are still there")
            c.equal("its icon file is removed", moved.exists(), False)
            c.equal("and the id is free again", s.invoke("plugin:tray|get_by_id", {"id": "main-tray"}),
                    ("resolved", None))

            # The status area going away (a desktop restarting its panel) ends nothing; a new icon
            # is then refused until it is back.
            s.invoke("plugin:tray|new", {"id": "last", "title": "Last"})
            lines.wait(lambda l: l.startswith("registered ") and l != line, what="second registration")
            watcher.stop()
            time.sleep(0.5)
            c.equal("when the watcher leaves, the program goes on", (s.program.alive(), s.invoke("plugin:app|name")[0]),
                    (True, "resolved"))
            c.equal("and a new icon is refused clearly", s.invoke("plugin:tray|new", {"id": "again"})[1],
                    "tray icons need the desktop's status-notifier service "
                    "(org.kde.StatusNotifierWatcher on the session bus), and none runs")
    finally:
        for proc in (watcher, daemon):
            if proc:
                proc.stop()
        shutil.rmtree(socket.parent, ignore_errors=True)


def _gone(address, name, path, timeout=5.0) -> bool:
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if _bus_tool(address, "item", name, path).get("gone"):
            return True
        time.sleep(0.1)
    return False
