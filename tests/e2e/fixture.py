"""What the end-to-end tests and the window benchmarks stand on: the fixture web server that
answers on ports 5173 and 5174, an Xvfb display, and child processes that are always cleaned up.

Standard library only. The server is run inside the test process (threads), so the runner can
hand jobs to the page and read what the page reports without another process to manage.
"""
from __future__ import annotations

import base64
import collections
import ctypes
import errno
import http.server
import itertools
import json
import os
import select
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

MAIN_PORT = 5173   # the program always loads http://localhost:5173/
OTHER_PORT = 5174  # a second origin on the same host, for cross-origin frames

HERE = Path(__file__).resolve().parent
PAGES = HERE / "pages"


class FixtureError(Exception):
    pass


class PortInUse(FixtureError):
    pass


class JsError(Exception):
    """A job that threw or rejected; `value` is what it threw (decoded)."""

    def __init__(self, value):
        super().__init__(repr(value))
        self.value = value


def decode(value):
    """Undoes the harness's marks for values that JSON cannot carry."""
    if isinstance(value, dict):
        if "$undefined" in value:
            return None
        if "$bytes" in value:
            return base64.b64decode(value["$bytes"])
        if "$error" in value:
            return {"error": value["$error"]}
        return {k: decode(v) for k, v in value.items()}
    if isinstance(value, list):
        return [decode(v) for v in value]
    return value


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    fixture: "Fixture"  # set on the subclass made per fixture

    def log_message(self, fmt, *args):
        self.fixture.log.append(f"{self.server.server_address[1]} {fmt % args}")

    def _send(self, status, body=b"", content_type="text/plain; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _send_file(self, path: Path):
        if not path.is_file():
            self._send(404, b"not found")
            return
        types = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                 ".css": "text/css; charset=utf-8", ".svg": "image/svg+xml", ".png": "image/png"}
        self._send(200, path.read_bytes(), types.get(path.suffix, "application/octet-stream"))

    def _body_json(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            return json.loads(raw or b"null")
        except ValueError:
            return {"unparsed": raw.decode("utf-8", "replace")}

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        fx = self.fixture
        path = self.path.split("?", 1)[0]
        port = self.server.server_address[1]
        if port == OTHER_PORT:
            self._send_file(PAGES / path.lstrip("/")) if "/.." not in path else self._send(404)
            return
        if path == "/__next":
            job = fx._take_job(timeout=5.0)
            if job is None:
                self._send(204)
            else:
                self._send(200, json.dumps(job).encode(), "application/json")
            return
        if path == "/__harness.js":
            self._send_file(PAGES / "harness.js")
            return
        if "/.." in path:
            self._send(404)
            return
        if path.startswith("/pages/"):
            self._send_file(PAGES / path[len("/pages/"):])
            return
        if fx.web_root is None:
            self._send_file(PAGES / "harness.html") if path == "/" else self._send(404)
            return
        # The front end itself, with the harness added to its page.
        target = fx.web_root / ("index.html" if path == "/" else path.lstrip("/"))
        if target.name == "index.html" and target.is_file():
            html = target.read_text("utf-8")
            tag = '<script src="/__harness.js"></script>'
            html = html.replace("</body>", tag + "</body>") if "</body>" in html else html + tag
            self._send(200, html.encode(), "text/html; charset=utf-8")
        else:
            self._send_file(target)

    def do_POST(self):
        fx = self.fixture
        path = self.path.split("?", 1)[0]
        body = self._body_json()
        with fx.cond:
            if path == "/__hello":
                fx.hellos.append({"at": time.monotonic(), **(body or {})})
            elif path == "/__result":
                fx.results[body["id"]] = body
            elif path == "/report":
                fx.reports.append({"port": self.server.server_address[1], "body": body})
            else:
                self._send(404)
                return
            fx.cond.notify_all()
        self._send(204)


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, family, address, handler):
        self.address_family = family
        super().__init__(address, handler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        super().server_bind()

    def handle_error(self, request, client_address):
        # A page that goes away in the middle of a long poll is no error of the test.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def _ipv6_loopback() -> bool:
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class Fixture:
    """The web server on ports 5173 and 5174 (on 127.0.0.1 and, where there is one, ::1, so that
    "localhost" reaches it whichever way it resolves).

    "/" on 5173 serves the harness page, or the front end in `web_root` with the harness added.
    Port 5174 serves the test pages for frames of another origin.
    """

    def __init__(self, web_root: Path | None = None):
        self.web_root = web_root
        self.cond = threading.Condition()
        self.jobs: collections.deque = collections.deque()
        self.results: dict = {}
        self.reports: list = []
        self.hellos: list = []
        self.log: list = []
        self._ids = itertools.count(1)
        self._servers: list = []

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self, port_wait: float = 20.0):
        """Binds both ports, retrying for `port_wait` seconds while another process holds one."""
        end = time.monotonic() + port_wait
        while True:
            try:
                return self._start()
            except PortInUse:
                if time.monotonic() >= end:
                    raise
                time.sleep(0.5)

    def _start(self):
        handler = type("Handler", (_Handler,), {"fixture": self})
        addresses = [(socket.AF_INET, "127.0.0.1")]
        if _ipv6_loopback():
            addresses.append((socket.AF_INET6, "::1"))
        try:
            for port in (MAIN_PORT, OTHER_PORT):
                for family, host in addresses:
                    try:
                        server = _Server(family, (host, port), handler)
                    except OSError as error:
                        if error.errno == errno.EADDRINUSE:
                            raise PortInUse(
                                f"port {port} on {host} is already in use: the end-to-end tests need "
                                f"ports {MAIN_PORT} and {OTHER_PORT} for their own pages; stop whatever "
                                f"serves them (scripts/run's server, for one) and run the tests again"
                            ) from None
                        raise
                    self._servers.append(server)
                    threading.Thread(target=server.serve_forever, daemon=True).start()
        except BaseException:
            self.stop()
            raise

    def stop(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()
        self._servers.clear()

    # --- the page ---------------------------------------------------------------------------

    def _take_job(self, timeout):
        end = time.monotonic() + timeout
        with self.cond:
            while not self.jobs:
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)
            return self.jobs.popleft()

    def wait_hello(self, timeout: float, count: int = 1, alive=lambda: True):
        """Waits until the page has loaded `count` times; returns the last hello."""
        end = time.monotonic() + timeout
        with self.cond:
            while len(self.hellos) < count:
                if not alive():
                    raise FixtureError("the program ended before its page loaded")
                if time.monotonic() >= end:
                    raise FixtureError(f"the page did not load within {timeout:.0f} s")
                self.cond.wait(0.2)
            return self.hellos[-1]

    def submit(self, code: str) -> int:
        with self.cond:
            job_id = next(self._ids)
            self.jobs.append({"id": job_id, "code": code})
            self.cond.notify_all()
        return job_id

    def result(self, job_id: int, timeout: float):
        end = time.monotonic() + timeout
        with self.cond:
            while job_id not in self.results:
                left = end - time.monotonic()
                if left <= 0:
                    raise FixtureError(f"the page gave no result for job {job_id} within {timeout:.0f} s")
                self.cond.wait(left)
            outcome = self.results.pop(job_id)
        if outcome.get("ok"):
            return decode(outcome.get("value"))
        raise JsError(decode(outcome.get("error")))

    def eval(self, code: str, timeout: float = 30.0):
        """Runs `code` as the body of an async function in the page (arguments: bridge, helpers)
        and returns its value; raises JsError with the thrown value."""
        return self.result(self.submit(code), timeout)

    def outcome(self, code: str, timeout: float = 30.0):
        """As eval, but returns ("resolved", value) or ("rejected", value)."""
        try:
            return ("resolved", self.eval(code, timeout))
        except JsError as error:
            return ("rejected", error.value)


# --- processes ------------------------------------------------------------------------------

_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # A child of the test process gets SIGTERM when the test process dies, even by SIGKILL.
    try:
        ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    except OSError:
        pass


def descendants(pid: int) -> list[int]:
    """Every live process below `pid`, found through /proc."""
    children = collections.defaultdict(list)
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        children[int(fields[1])].append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def start_time(pid: int) -> int | None:
    """When `pid` started, in clock ticks since boot; None once it has gone. A process id that
    is reused later comes with another start time."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return int(stat[stat.rfind(")") + 2:].split()[19])


def process_name(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return ""


def rss_kib(pid: int) -> int:
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


class Process:
    """A child in a session of its own; stop() ends it, its process group and every descendant."""

    def __init__(self, argv, env=None, log_dir: Path | None = None, name="process", pass_fds=(), cwd=None):
        self.name = name
        self.argv = [str(a) for a in argv]
        self.stdout_path = log_dir / f"{name}.stdout" if log_dir else None
        self.stderr_path = log_dir / f"{name}.stderr" if log_dir else None
        out = open(self.stdout_path, "wb") if self.stdout_path else subprocess.DEVNULL
        err = open(self.stderr_path, "wb") if self.stderr_path else subprocess.DEVNULL
        try:
            self.popen = subprocess.Popen(self.argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                          start_new_session=True, preexec_fn=_die_with_parent,
                                          pass_fds=pass_fds, cwd=cwd)
        finally:
            for f in (out, err):
                if f is not subprocess.DEVNULL:
                    f.close()
        self.started_at = time.monotonic()
        self.pid = self.popen.pid

    def alive(self) -> bool:
        return self.popen.poll() is None

    def stdout(self) -> str:
        return self.stdout_path.read_text("utf-8", "replace") if self.stdout_path else ""

    def stderr(self) -> str:
        return self.stderr_path.read_text("utf-8", "replace") if self.stderr_path else ""

    def tree(self) -> list[int]:
        return [self.pid] + descendants(self.pid) if self.alive() else []

    def stop(self, grace: float = 3.0):
        below = descendants(self.pid)
        if self.alive():
            try:
                os.killpg(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for pid in below:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            self.popen.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass
        for target in [self.pid] + below:
            try:
                os.kill(target, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            self.popen.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Xvfb(Process):
    """A virtual X server on a free display; `display` is its name (":N")."""

    def __init__(self, log_dir: Path | None = None, size="1280x1024x24"):
        read_end, write_end = os.pipe()
        try:
            super().__init__(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size,
                              "-nolisten", "tcp", "-noreset"],
                             log_dir=log_dir, name="xvfb", pass_fds=(write_end,))
            os.close(write_end)
            write_end = -1
            number = b""
            end = time.monotonic() + 20
            while not number.endswith(b"\n"):
                left = end - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise FixtureError("Xvfb did not start within 20 s")
                chunk = os.read(read_end, 64)
                if not chunk:
                    raise FixtureError("Xvfb ended before it named its display")
                number += chunk
        except BaseException:
            if write_end >= 0:
                os.close(write_end)
            if hasattr(self, "popen"):
                self.stop()
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()


class RunLock:
    """Serialises end-to-end runs of every checkout on this machine: they all need port 5173.
    (CTest's resource lock only covers the tests of one CTest run.)"""

    PATH = Path(os.environ.get("XDG_RUNTIME_DIR") or "/tmp") / "tessaflow-e2e-port5173.lock"

    def __init__(self, timeout: float = 480.0):
        self.timeout = timeout
        self.file = None

    def __enter__(self):
        import fcntl
        self.file = open(self.PATH, "a+")
        end = time.monotonic() + self.timeout
        told = False
        while True:
            try:
                fcntl.flock(self.file, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return self
            except BlockingIOError:
                if not told:
                    print(f"  waiting for another end-to-end run to finish ({self.PATH})", flush=True)
                    told = True
                if time.monotonic() >= end:
                    self.file.close()
                    raise FixtureError(f"another end-to-end run held {self.PATH} for {self.timeout:.0f} s")
                time.sleep(0.5)

    def __exit__(self, *exc):
        self.file.close()  # closing releases the lock


def stop_on_signals():
    """Turns SIGTERM and SIGHUP into SystemExit so that cleanup runs when the runner is stopped
    (by CTest's timeout, say)."""

    def handler(signum, frame):
        raise SystemExit(128 + signum)

    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, handler)


# --- the X server ---------------------------------------------------------------------------

class _XClientMessageEvent(ctypes.Structure):
    # Xlib's XClientMessageEvent; ctypes pads it as the C compiler does (x86_64: 96 bytes).
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    # XSendEvent takes a whole XEvent, which Xlib declares as 24 longs.
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class _XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(_XErrorEvent))
_CLIENT_MESSAGE = 33  # the ClientMessage event type


def _libx11():
    lib = ctypes.CDLL("libX11.so.6")
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    lib.XInternAtom.restype = ctypes.c_ulong
    lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    lib.XSendEvent.restype = ctypes.c_int
    lib.XSetErrorHandler.argtypes = [_X_ERROR_HANDLER]
    lib.XSetErrorHandler.restype = ctypes.c_void_p
    for name in ("XSync", "XFlush", "XCloseDisplay"):
        getattr(lib, name).restype = ctypes.c_int
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.XFlush.argtypes = [ctypes.c_void_p]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return lib


def request_close(display: str, wid: int | str):
    """Asks window `wid` to close as a window manager does when the user clicks its close
    button: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW. The window is not
    destroyed; what happens next is up to its program."""
    window = int(wid, 0) if isinstance(wid, str) else wid  # xdotool's decimal or xwininfo's 0x form
    lib = _libx11()
    conn = lib.XOpenDisplay(display.encode())
    if not conn:
        raise FixtureError(f"cannot open X display {display}")
    errors = []

    def on_error(_display, event):
        errors.append(event.contents.error_code)
        return 0

    # Xlib's own handler would end this process on an error such as BadWindow.
    handler = _X_ERROR_HANDLER(on_error)
    previous = lib.XSetErrorHandler(handler)
    try:
        event = _XEvent()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.send_event = 1
        event.xclient.display = conn
        event.xclient.window = window
        event.xclient.message_type = lib.XInternAtom(conn, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.l[0] = lib.XInternAtom(conn, b"WM_DELETE_WINDOW", 0)
        event.xclient.l[1] = 0  # CurrentTime
        sent = lib.XSendEvent(conn, window, 0, 0, ctypes.byref(event))
        lib.XFlush(conn)
        lib.XSync(conn, 0)
    finally:
        lib.XSetErrorHandler(_X_ERROR_HANDLER(previous) if previous else _X_ERROR_HANDLER())
        lib.XCloseDisplay(conn)
    if not sent or errors:
        raise FixtureError(f"sending WM_DELETE_WINDOW to window {wid} failed (X errors {errors})")


class X:
    """xdotool, xwininfo, xprop and import on one display."""

    def __init__(self, display: str):
        self.display = display
        self.env = {**os.environ, "DISPLAY": display}

    def run(self, *argv, check=True, timeout=15) -> str:
        done = subprocess.run([str(a) for a in argv], env=self.env, capture_output=True, text=True,
                              timeout=timeout)
        if check and done.returncode != 0:
            raise FixtureError(f"{' '.join(map(str, argv))} failed ({done.returncode}): {done.stderr.strip()}")
        return done.stdout

    def search(self, name_regex: str, visible=True) -> list[str]:
        argv = ["xdotool", "search"] + (["--onlyvisible"] if visible else []) + ["--name", name_regex]
        return self.run(*argv, check=False).split()

    def visible_windows(self) -> list[str]:
        return self.run("xdotool", "search", "--onlyvisible", "--name", "", check=False).split()

    def wait_window(self, predicate, timeout=15.0, what="window") -> str:
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for wid in self.visible_windows():
                if predicate(wid):
                    return wid
            time.sleep(0.1)
        raise FixtureError(f"no {what} appeared within {timeout:.0f} s")

    def name(self, wid: str) -> str:
        return self.run("xdotool", "getwindowname", wid, check=False).rstrip("\n")

    def geometry(self, wid: str) -> tuple[int, int]:
        info = self.run("xwininfo", "-id", wid)
        width = height = None
        for line in info.splitlines():
            line = line.strip()
            if line.startswith("Width:"):
                width = int(line.split()[1])
            elif line.startswith("Height:"):
                height = int(line.split()[1])
        return width, height

    def prop(self, wid: str, name: str) -> str:
        return self.run("xprop", "-id", wid, name, check=False)

    def focus(self, wid: str):
        self.run("xdotool", "windowfocus", wid, check=False)
        time.sleep(0.3)

    def key(self, *keys):
        self.run("xdotool", "key", "--clearmodifiers", *keys)

    def type(self, text: str):
        self.run("xdotool", "type", "--delay", "15", text)

    def screenshot(self, path: Path):
        self.run("import", "-display", self.display, "-window", "root", path)
