"""End-to-end cases of the window, the conversion, origins, grants and dialogs."""
from __future__ import annotations

import json
import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

import fixture
from fixture import FixtureError
from session import CLOSE_TIMEOUT, Checks, Session, _still_running, convert_args, pick_in_dialog


# --- cases --------------------------------------------------------------------------------------

def case_window(opts, c: Checks):
    """The window: title, size and icon as the X server sees them; the page and its bridge; closing it."""
    with Session(opts.binary, opts.artifacts, "window") as s:
        c.equal("the program loads the development server's root page", s.hello["href"], "http://localhost:5173/")
        c.equal("the page has a bridge", s.hello["bridge"], "object")
        wid = s.main_window()
        c.equal("exactly one visible window is titled Tessaflow", len(s.x.search("^Tessaflow$")), 1)
        c.equal("the window is 600 by 834", s.x.geometry(wid), (600, 834))
        icon = s.x.prop(wid, "_NET_WM_ICON")
        c.true("the window carries an icon", "_NET_WM_ICON(CARDINAL)" in icon and "not found" not in icon,
               icon[:200])
        frozen = s.eval("""
            const before = window.bridge;
            try { window.bridge = {invoke: () => 'replaced'}; } catch (e) {}
            try { before.invoke = () => 'replaced'; } catch (e) {}
            return {same: window.bridge === before, frozen: Object.isFrozen(window.bridge),
                    invoke: typeof window.bridge.invoke, callback: typeof window.bridge.transformCallback};""")
        c.equal("window.bridge cannot be replaced or changed",
                frozen, {"same": True, "frozen": True, "invoke": "function", "callback": "function"})
        leaked = s.eval("""
            const keyish = /^[0-9a-zA-Z.\\-:+=^!\\/*?&<>()\\[\\]{}@%$#]{20}$/;
            return Object.getOwnPropertyNames(window).filter((n) => {
              try { const v = window[n]; return typeof v === 'string' && keyish.test(v); } catch (e) { return false; }
            });""")
        c.equal("no global of the page holds a 20-character key", leaked, [])
        s.screenshot("window")

        # The user closes the window: the window manager sends it WM_DELETE_WINDOW (under Xvfb
        # there is none, so the test sends it) and the program quits, taking its WebKit
        # processes with it.
        c.true("the window takes part in WM_DELETE_WINDOW", "WM_DELETE_WINDOW" in s.x.prop(wid, "WM_PROTOCOLS"),
               s.x.prop(wid, "WM_PROTOCOLS"))
        below = [(pid, fixture.start_time(pid), fixture.process_name(pid)) for pid in fixture.descendants(s.program.pid)]
        c.true("the program runs WebKit processes of its own", any(name.startswith("WebKit") for _, _, name in below),
               repr(below))
        fixture.request_close(s.x.display, wid)
        try:
            status = s.program.popen.wait(timeout=CLOSE_TIMEOUT)
        except subprocess.TimeoutExpired:
            status = f"still running {CLOSE_TIMEOUT:.0f} s after the window was closed"
        c.equal("closing the window ends the program with status 0", status, 0)
        end = time.monotonic() + CLOSE_TIMEOUT
        while (left := [p for p in below if _still_running(*p[:2])]) and time.monotonic() < end:
            time.sleep(0.1)
        c.equal("no process the program started outlives it", left, [])


def case_arguments(opts, c: Checks):
    """Command-line arguments change nothing, GTK's own options included."""
    args = ["--help", "--version", "--display=:987", "--name=Other", "--class=Other", "-v", "notes.md"]
    with Session(opts.binary, opts.artifacts, "arguments", args=args) as s:
        c.equal("the page loads as without arguments", s.hello["href"], "http://localhost:5173/")
        wid = s.main_window()
        c.equal("the window keeps its size", s.x.geometry(wid), (600, 834))
        c.true("GTK's --name/--class options are not taken", "Other" not in s.x.prop(wid, "WM_CLASS"),
               s.x.prop(wid, "WM_CLASS"))
        kind, value = s.invoke("convert_file", convert_args("a.md", "b.docx", "MD", "docx"))
        c.equal("convert_file still answers", (kind, value),
                ("resolved", {"success": False, "message": "不支持的格式: MD -> docx", "output_path": ""}))
        c.equal("nothing is printed to standard output", s.program.stdout(), "")


def case_convert(opts, c: Checks):
    """convert_file with the stand-in converter: each outcome and each argument error."""
    with Session(opts.binary, opts.artifacts, "convert") as s:
        src = s.files / "in.md"
        src.write_text("# Title\n")
        out = s.files / "out.docx"
        engine = next((p for p in ("/usr/bin/wkhtmltopdf", "/usr/local/bin/wkhtmltopdf") if os.path.exists(p)),
                      "wkhtmltopdf")

        # Outcomes that run the converter: (what, input name, output, from, to, message, argv after input).
        ran = [
            ("succeeds: md to docx", "in.md", out, "md", "docx", f"转换成功: {out}",
             ["-f", "markdown", "-t", "docx", "-o", str(out)]),
            ("succeeds: md to txt passes 'plain', seven arguments", "in.md", s.files / "o.txt", "md", "txt",
             f"转换成功: {s.files / 'o.txt'}", ["-f", "markdown", "-t", "plain", "-o", str(s.files / "o.txt")]),
            ("succeeds: tex to latex, no engine for latex, a whole document", "in.md", s.files / "o.tex", "tex",
             "latex", f"转换成功: {s.files / 'o.tex'}",
             ["-f", "latex", "-t", "latex", "-o", str(s.files / "o.tex"), "--standalone"]),
            ("succeeds: md to pdf adds the PDF engine", "in.md", s.files / "o.pdf", "md", "pdf",
             f"转换成功: {s.files / 'o.pdf'}",
             ["-f", "markdown", "-t", "pdf", "-o", str(s.files / "o.pdf"), f"--pdf-engine={engine}"]),
            ("succeeds: pdf is accepted as a source", "in.md", s.files / "o2.html", "pdf", "html",
             f"转换成功: {s.files / 'o2.html'}",
             ["-f", "pdf", "-t", "html", "-o", str(s.files / "o2.html"), "--standalone"]),
            ("succeeds even when no output file is written", "nooutput.md", s.files / "none.odt", "markdown",
             "odt", f"转换成功: {s.files / 'none.odt'}",
             ["-f", "markdown", "-t", "odt", "-o", str(s.files / "none.odt")]),
            ("fails with the converter's standard error, intact", "fail.md", out, "md", "docx",
             '转换失败: line one "quoted"\nC:\\dir\\file\n', ["-f", "markdown", "-t", "docx", "-o", str(out)]),
            ("fails with nothing after the prefix when stderr is empty", "fail-quiet.md", out, "md", "docx",
             "转换失败: ", ["-f", "markdown", "-t", "docx", "-o", str(out)]),
            ("fails with invalid UTF-8 replaced", "badutf8.md", out, "md", "rst", "转换失败: bad \ufffd byte",
             ["-f", "markdown", "-t", "rst", "-o", str(out)]),
            ("fails when the converter is killed by a signal", "signal.md", out, "md", "org", "转换失败: ",
             ["-f", "markdown", "-t", "org", "-o", str(out)]),
        ]
        for what, name, output, source, target, message, rest in ran:
            before = len(s.converter_calls())
            input_path = s.files / name
            kind, value = s.invoke("convert_file", convert_args(input_path, output, source, target))
            success = message.startswith("转换成功")
            c.equal(what, (kind, value), ("resolved", {"success": success, "message": message,
                                                        "output_path": str(output) if success else ""}))
            calls = s.converter_calls()[before:]
            c.equal(f"{what}: the converter ran once with these arguments",
                    [call["args"] for call in calls], [[str(input_path), *rest]])
            if calls:
                c.equal(f"{what}: in the temporary directory, TMPDIR set to it",
                        (calls[0]["cwd"], calls[0]["TMPDIR"]), (str(s.tmp), str(s.tmp)))

        kind, value = s.invoke("convert_file", convert_args(src, out, "md", "docx"))
        c.equal("the answer's members come in the order success, message, output_path",
                s.eval(f"""const r = await bridge.invoke('convert_file', {json.dumps(convert_args(src, out, 'md', 'docx'))});
                           return Object.keys(r);"""), ["success", "message", "output_path"])
        c.true("the stand-in converter wrote the output file", out.read_text().startswith("converted"))

        # A relative output is handed on unchanged and lands in the temporary directory.
        before = len(s.converter_calls())
        kind, value = s.invoke("convert_file", convert_args(src, "relative.docx", "md", "docx"))
        c.equal("a relative output path is answered as given", value,
                {"success": True, "message": "转换成功: relative.docx", "output_path": "relative.docx"})
        c.true("a relative output path is resolved in the temporary directory", (s.tmp / "relative.docx").exists())
        c.equal("a relative output path reaches the converter unchanged",
                [call["args"][-1] for call in s.converter_calls()[before:]], ["relative.docx"])

        # Outcomes that never start the converter.
        refused = [
            ("upper-case source", "MD", "docx", "不支持的格式: MD -> docx"),
            ("upper-case target", "md", "DOCX", "不支持的格式: md -> DOCX"),
            ("both empty", "", "", "不支持的格式:  -> "),
            ("a blank before the name", " md", "docx", "不支持的格式:  md -> docx"),
            ("a name not in the list", "md", "mobi", "不支持的格式: md -> mobi"),
        ]
        for what, source, target, message in refused:
            before = len(s.converter_calls())
            kind, value = s.invoke("convert_file", convert_args(src, out, source, target))
            c.equal(f"rejected format, {what}", (kind, value),
                    ("resolved", {"success": False, "message": message, "output_path": ""}))
            c.equal(f"rejected format, {what}: the converter does not run", len(s.converter_calls()), before)

        kind, value = s.invoke("convert_file", convert_args("a\u0000b.md", out, "md", "docx"))
        c.equal("a NUL in the input cannot reach a child", (kind, value),
                ("resolved", {"success": False, "message": "Pandoc 未安装或无法运行: nul byte found in provided data",
                              "output_path": ""}))

        # Argument errors: rejections, and the converter never runs.
        def missing(key):
            return (f"invalid args `{key}` for command `convert_file`: "
                    f"command convert_file missing required key {key}")

        def wrong_type(key, found):
            return f"invalid args `{key}` for command `convert_file`: invalid type: {found}, expected a string"

        good = convert_args(src, out, "md", "docx")
        argument_errors = [
            ("without to", "JSON", {k: v for k, v in good.items() if k != "to"}, missing("to")),
            ("without input and to: only input is named", "JSON",
             {"output": str(out), "from": "md"}, missing("input")),
            ("input the number 5", "JSON", {**good, "input": 5}, wrong_type("input", "integer `5`")),
            ("input null", "JSON", {**good, "input": None}, wrong_type("input", "null")),
            ("input 1.5", "JSON", {**good, "input": 1.5}, wrong_type("input", "floating point `1.5`")),
            ("output false", "JSON", {**good, "output": False}, wrong_type("output", "boolean `false`")),
            ("from an array", "JSON", {**good, "from": ["md"]}, wrong_type("from", "sequence")),
            ("to an object", "JSON", {**good, "to": {"name": "docx"}}, wrong_type("to", "map")),
            ("an array as the whole payload", "JSON", [str(src), str(out), "md", "docx"], missing("input")),
            ("a string as the whole payload", "JSON", "in.md", missing("input")),
            ("keys in another letter case", "JSON", {k.upper(): v for k, v in good.items()}, missing("input")),
            ("a byte buffer as the payload", "BYTES", None,
             "invalid args `input` for command `convert_file`: command convert_file expected a value for "
             "key input but the IPC call used a bytes payload"),
        ]
        for what, kind_of, payload, text in argument_errors:
            before = len(s.converter_calls())
            if kind_of == "BYTES":
                got = s.outcome("return await bridge.invoke('convert_file', new Uint8Array([123, 125]));")
            else:
                got = s.invoke("convert_file", payload)
            c.equal(f"argument error, {what}", got, ("rejected", text))
            c.equal(f"argument error, {what}: the converter does not run", len(s.converter_calls()), before)

        got = s.invoke("convert_file", {"to": "docx", "extra": 1, "from": "md", "output": str(out),
                                        "input": str(src)})
        c.equal("other members and the members' order do not matter", got,
                ("resolved", {"success": True, "message": f"转换成功: {out}", "output_path": str(out)}))

        got = s.invoke("convert_file", {"input": "", "output": "", "from": "", "to": ""})
        c.equal("four empty strings are accepted and answered as a rejected format", got,
                ("resolved", {"success": False, "message": "不支持的格式:  -> ", "output_path": ""}))

        for name in ("Convert_file", "convert_file ", "convert", "nosuch"):
            before = len(s.converter_calls())
            c.equal(f"command {name!r} is not found", s.invoke(name, good), ("rejected", f"Command {name} not found"))
            c.equal(f"command {name!r}: the converter does not run", len(s.converter_calls()), before)

        c.equal("the program keeps running", s.program.alive(), True)


def case_no_converter(opts, c: Checks):
    """Without pandoc anywhere the answer is the cannot-run outcome with the system's error text."""
    empty = Path(tempfile.mkdtemp(prefix="tessaflow-e2e-emptypath-"))
    try:
        with Session(opts.binary, opts.artifacts, "no_converter", path=str(empty), fake_pandoc=False) as s:
            got = s.invoke("convert_file", convert_args(s.files / "in.md", s.files / "out.docx", "md", "docx"))
            c.equal("no pandoc in PATH: cannot run, with error number 2", got,
                    ("resolved", {"success": False,
                                  "message": f"Pandoc 未安装或无法运行: {os.strerror(2)} (os error 2)",
                                  "output_path": ""}))
            got = s.invoke("convert_file", convert_args(s.files / "in.md", s.files / "out.docx", "md", "MD"))
            c.equal("no pandoc in PATH: a rejected format is still told first", got,
                    ("resolved", {"success": False, "message": "不支持的格式: md -> MD", "output_path": ""}))
    finally:
        shutil.rmtree(empty, ignore_errors=True)


def case_origin(opts, c: Checks):
    """Calls from another origin are refused; calls with a wrong key are left unanswered."""
    with Session(opts.binary, opts.artifacts, "origin") as s:
        src, out = s.files / "in.md", s.files / "out.docx"
        frame = """
            const src = %s;
            const answer = new Promise((resolve) => {
              addEventListener('message', (event) => { if (event.data && event.data.outcomes) resolve(event.data); });
            });
            const frame = document.createElement('iframe');
            frame.src = src;
            document.body.appendChild(frame);
            return await Promise.race([answer, helpers.sleep(20000).then(() => 'no answer from the frame')]);"""
        other = "http://localhost:5174/frame.html?command=convert_file&command=plugin:app|name"
        got = s.eval(frame % json.dumps(other))
        c.equal("a frame on port 5174 is refused convert_file and app|name",
                got, {"frameOrigin": "http://localhost:5174", "outcomes": [
                    {"command": "convert_file", "bridge": True,
                     "rejected": "Command convert_file not allowed by ACL"},
                    {"command": "plugin:app|name", "bridge": True,
                     "rejected": "Command plugin:app|name not allowed by ACL"}]})
        c.equal("the refused frame never started the converter", s.converter_calls(), [])
        same = "http://localhost:5173/pages/frame.html?command=plugin:app|name"
        got = s.eval(frame % json.dumps(same))
        c.equal("a frame of the page's own origin may call app|name",
                got, {"frameOrigin": "http://localhost:5173",
                      "outcomes": [{"command": "plugin:app|name", "bridge": True, "resolved": "Tessaflow"}]})

        # Raw requests on the ipc scheme with a wrong or no key.
        raw = """
            const headers = {'Content-Type': 'application/json', 'Invoke-Callback': '11', 'Invoke-Error': '12'};
            const key = %s;
            if (key !== null) headers['Invoke-Key'] = key;
            const request = fetch('ipc://localhost/convert_file', {method: 'POST', headers, body: JSON.stringify(%s)})
              .then(async (r) => ({status: r.status, body: await r.text()}));
            return await helpers.settle(request, 3000);"""
        args = convert_args(src, out, "md", "docx")
        for what, key in (("a wrong key", "WrongKeyWrongKey1234"), ("no key", None)):
            before_err = s.program.stderr().count("\n")
            got = s.eval(raw % (json.dumps(key), json.dumps(args)))
            unanswered = got.get("pending") or (
                "resolved" in got and got["resolved"]["status"] == 403 and got["resolved"]["body"] == "")
            c.true(f"a raw call with {what} gets no answer (no reply, or an empty 403)", unanswered, repr(got))
            c.equal(f"a raw call with {what} does not start the converter", s.converter_calls(), [])
            time.sleep(0.3)
            new_lines = s.program.stderr().splitlines()[before_err:]
            c.equal(f"a raw call with {what} writes one line to standard error", len(new_lines), 1)
            c.true(f"that line holds no key", all("WrongKeyWrongKey1234" not in line for line in new_lines),
                   repr(new_lines))
        got = s.invoke("convert_file", args)
        c.equal("a good call right after is answered", got,
                ("resolved", {"success": True, "message": f"转换成功: {out}", "output_path": str(out)}))


def case_grants(opts, c: Checks):
    """Which service commands the page may call, and alert()."""
    with Session(opts.binary, opts.artifacts, "grants") as s:
        secret = s.files / "secret.txt"
        secret.write_text("not yours")
        table = [
            ("plugin:app|name", {}, ("resolved", "Tessaflow")),
            ("plugin:app|version", {}, ("resolved", "1.0.0")),
            ("plugin:dialog|confirm", {"message": "sure?"},
             ("rejected", "Command plugin:dialog|confirm not allowed by ACL")),
            ("plugin:window|set_title", {"title": "Changed"},
             ("rejected", "Command plugin:window|set_title not allowed by ACL")),
            ("plugin:nosuch|x", {}, ("rejected", "Command plugin:nosuch|x not allowed by ACL")),
            ("plugin:fs|scope-app-index", {}, ("rejected", "Command scope-app-index not found")),
            ("plugin:fs|read_file", {"path": str(secret)}, ("rejected", f"forbidden path: {secret}")),
            ("plugin:fs|read_text_file", {"path": "/etc/passwd"}, ("rejected", "forbidden path: /etc/passwd")),
            ("plugin:fs|exists", {"path": str(secret)}, ("rejected", f"forbidden path: {secret}")),
        ]
        for command, args, expected in table:
            c.equal(f"{command}", s.invoke(command, args), expected)
        c.equal("the refused set_title left the title alone", s.x.name(s.main_window()), "Tessaflow")

        before = set(s.x.visible_windows())
        got = s.eval("""
            const denied = await helpers.settle(new Promise((resolve) => {
              const t0 = performance.now(); const answer = window.confirm('sure?');
              resolve({answer: typeof answer, ms: performance.now() - t0}); }), 3000);
            return denied;""")
        c.true("window.confirm returns", "resolved" in got, repr(got))
        time.sleep(1.5)
        c.equal("window.confirm shows no dialog", set(s.x.visible_windows()) - before, set())

        before = set(s.x.visible_windows())
        got = s.eval("""
            const t0 = performance.now();
            const value = window.alert('abc');
            return {value: value === undefined ? 'undefined' : String(value), ms: performance.now() - t0};""")
        c.true("alert('abc') returns at once", got["value"] == "undefined" and got["ms"] < 500, repr(got))
        try:
            dialog = s.x.wait_window(lambda w: w not in before, timeout=15, what="message dialog")
        except FixtureError as error:
            dialog = None
            c.true("alert('abc') shows a native message dialog", False, str(error))
        if dialog:
            c.true("alert('abc') shows a native message dialog", True)
            time.sleep(0.8)
            s.screenshot("alert")
            c.equal("the page still answers while the message dialog is open",
                    s.invoke("plugin:app|name", {}), ("resolved", "Tessaflow"))


def case_dialog(opts, c: Checks):
    """An open dialog, answered through the real GTK dialog, hands the file to the fs service."""
    with Session(opts.binary, opts.artifacts, "dialog") as s:
        picked = s.files / "picked.txt"
        picked.write_text("picked content ✓\n")
        other = s.files / "other.txt"
        other.write_text("not picked")
        c.equal("read_file before the pick is forbidden", s.invoke("plugin:fs|read_file", {"path": str(picked)}),
                ("rejected", f"forbidden path: {picked}"))

        before = set(s.x.visible_windows())
        job = s.server.submit("return await bridge.invoke('plugin:dialog|open', {title: 'Pick a file'});")
        title = pick_in_dialog(s, before, str(picked), "open dialog")
        c.equal("the open dialog carries the page's title", title, "Pick a file")
        time.sleep(0.5)
        s.screenshot("after-pick")
        try:
            got = ("resolved", s.server.result(job, 20))
        except fixture.JsError as error:
            got = ("rejected", error.value)
        c.equal("the open dialog answers the picked path", got, ("resolved", str(picked)))

        got = s.invoke("plugin:fs|read_file", {"path": str(picked)})
        c.equal("read_file of the picked file succeeds", got, ("resolved", picked.read_bytes()))
        kind, text = s.invoke("plugin:fs|read_text_file", {"path": str(picked)})
        # The text may come as a string or as its UTF-8 bytes.
        c.equal("read_text_file of the picked file succeeds",
                (kind, text.decode() if isinstance(text, bytes) else text), ("resolved", picked.read_text()))
        dotted = f"{s.files}/sub/../picked.txt"
        c.equal("a path that normalises to the pick is accepted",
                s.invoke("plugin:fs|read_file", {"path": dotted}), ("resolved", picked.read_bytes()))
        for path in (str(other), f"{picked}/../other.txt", f"{picked}/../../../../etc/passwd"):
            c.equal(f"{path} stays forbidden", s.invoke("plugin:fs|read_file", {"path": path}),
                    ("rejected", f"forbidden path: {path}"))

        before = set(s.x.visible_windows())
        job = s.server.submit("return await bridge.invoke('plugin:dialog|open', {});")
        pick_in_dialog(s, before, None, "second open dialog")
        try:
            got = ("resolved", s.server.result(job, 20))
        except fixture.JsError as error:
            got = ("rejected", error.value)
        c.equal("a cancelled open dialog answers null", got, ("resolved", None))
