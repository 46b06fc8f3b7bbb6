"""End-to-end cases of the front end in web/: the real window, the real pandoc, the GTK dialogs
driven through the X server as a user drives them."""
from __future__ import annotations

import json
import shutil
import subprocess
import time
import zipfile
from pathlib import Path

from fixture import FixtureError
from session import SOURCE, Checks, Session, pick_in_dialog

WEB = SOURCE / "web"
DOM = "const $ = (id) => document.getElementById(id);\n"
# What the page shows once a conversion has finished and the controls are back.
FINISHED = DOM + """
    await helpers.until(() => !$('convert').disabled && $('result').dataset.state
                        && $('result').dataset.state !== 'busy', 120000);
    return {state: $('result').dataset.state, text: $('result').querySelector('.headline')?.textContent || ''};"""
# The colours of the result box, as the screen shows them.
BUSY_GROUND = "#EEF4FF"
SUCCESS_GROUND = "#E7F6EE"

# The real converter behind a recorder: each run leaves a call-NNNN file as the stand-in
# converter does (so Session.converter_calls reads them) and first sleeps as many seconds as
# the file "delay" beside the call records says.
RECORDING_PANDOC = """#!/bin/sh
log=${FAKE_PANDOC_LOG:?}
n=$(ls "$log" | wc -l)
{ printf 'cwd=%%s\\0' "$(pwd)"; printf 'TMPDIR=%%s\\0' "${TMPDIR-<unset>}"
  for a in "$@"; do printf 'arg=%%s\\0' "$a"; done; } > "$log/.call" && mv "$log/.call" "$log/call-$(printf '%%04d' "$n")"
sleep "$(cat "$log/../delay" 2>/dev/null || echo 0)"
exec %s "$@"
"""


def _session(opts, name) -> Session:
    s = Session(opts.binary, opts.artifacts, name, web_root=WEB)
    real = shutil.which("pandoc")
    if not real:
        raise FixtureError("pandoc is missing: run scripts/setup")
    (s.fakebin / "pandoc").write_text(RECORDING_PANDOC % real)
    return s


def _set_delay(s: Session, seconds: float):
    (s.scratch / "delay").write_text(str(seconds))


def _type_into(s: Session, field: str, text: str):
    """Sets a path field as typing does: the value, then an input event."""
    s.eval(DOM + f"""
        $({json.dumps(field)}).value = {json.dumps(text)};
        $({json.dumps(field)}).dispatchEvent(new Event('input'));
        return true;""")


def _click(s: Session, element_id: str, times=1, interval=120):
    """Clicks the element's middle with the X pointer, `times` clicks `interval` ms apart."""
    x, y = s.eval(DOM + f"""
        const r = $({json.dumps(element_id)}).getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];""")
    wid = s.main_window()
    s.x.run("xdotool", "mousemove", "--window", wid, x, y)
    s.x.run("xdotool", "click", "--repeat", times, "--delay", interval, "1")


def _new_window(s: Session, before: set, what: str, timeout=20.0, predicate=lambda w: True) -> str | None:
    try:
        return s.x.wait_window(lambda w: w not in before and predicate(w), timeout=timeout, what=what)
    except FixtureError:
        return None


def _answer(s: Session, dialog: str, accept: bool, screenshot: str | None = None):
    """Answers a native message dialog: Return for its default (the affirmative button),
    Escape for cancel."""
    time.sleep(0.8)
    if screenshot:
        s.screenshot(screenshot)
    s.x.focus(dialog)
    s.x.key("Return" if accept else "Escape")


def _pick_input(s: Session, path: Path):
    before = set(s.x.visible_windows())
    s.server.submit(DOM + "$('pick-input').click(); return true;")
    pick_in_dialog(s, before, str(path), "open dialog")
    s.eval(DOM + f"return await helpers.until(() => $('input-path').value === {json.dumps(str(path))}, 15000);")


def _pick_output(s: Session, path: Path | str, replace=False) -> str:
    """Picks the output with the save dialog; "" accepts what the dialog proposes. With
    `replace` the path exists and the dialog's own question is answered with its default,
    Replace. Returns the path the output field then shows."""
    prior = s.eval(DOM + "return $('output-path').value;")
    before = set(s.x.visible_windows())
    s.server.submit(DOM + "$('pick-output').click(); return true;")
    title = pick_in_dialog(s, before, str(path), "save dialog")
    if replace:
        confirm = _new_window(s, before, "the save dialog's replace question",
                              predicate=lambda w: s.x.name(w) != title)
        if confirm is None:
            raise FixtureError("the save dialog did not ask before picking an existing file")
        _answer(s, confirm, True, "save-dialog-replace")
    end = time.monotonic() + 15
    while set(s.x.visible_windows()) - before and time.monotonic() < end:
        time.sleep(0.1)
    # The page checks the pick before it fills the field (a pick of the same path changes nothing).
    s.eval(DOM + f"return await helpers.until(() => $('output-path').value !== {json.dumps(prior)}, 4000);")
    return s.eval(DOM + "return $('output-path').value;")


def _colour_pixels(path: Path, colour: str) -> int:
    """How many pixels of the screenshot have exactly this colour."""
    out = subprocess.run(["convert", str(path), "-fill", "black", "+opaque", colour, "-fill", "white",
                          "-opaque", colour, "-format", "%[fx:mean*w*h]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return round(float(out))


def _convert(s: Session, question: bool | None = None, screenshot: str | None = None, timeout=150):
    """Presses the convert button and waits for the finished state. `question` answers the
    replace question the page asks first (True: go on, False: cancel); None when none is
    expected. Returns the finished state and whether a question (or any other window) came."""
    before = set(s.x.visible_windows())
    _click(s, "convert")
    asked = None
    if question is not None:
        asked = _new_window(s, before, "replace question")
        if asked:
            _answer(s, asked, question, screenshot)
    finished = s.eval(FINISHED, timeout)
    if question is None:
        time.sleep(0.8)  # a window the page asked for would be up by now
        asked = set(s.x.visible_windows()) - before or None
    return finished, asked is not None


# --- cases --------------------------------------------------------------------------------------

def case_frontend(opts, c: Checks):
    """The front end: pick with the dialogs, convert with the real pandoc, see each state."""
    with _session(opts, "frontend") as s:
        doc = s.files / "report.md"
        doc.write_text("# 季度报告\n\nTessaflow converts *this* file.\n\n- one\n- two\n", "utf-8")
        s.screenshot("state-initial")

        _pick_input(s, doc)
        c.equal("the picked input selects md as the source", s.eval(DOM + "return $('from').value;"), "md")
        target = s.files / "report.docx"
        chosen = _pick_output(s, "")
        c.equal("the save dialog proposes the input's folder and base name with .docx", chosen, str(target))
        s.screenshot("state-files-chosen")
        shown = s.eval(DOM + """
            const f = $('output-path');
            return {title: f.title, atEnd: f.scrollLeft > 0 && f.scrollLeft + f.clientWidth >= f.scrollWidth - 1};""")
        c.equal("a long path shows its end, the whole path as the tooltip", shown,
                {"title": str(target), "atEnd": True})

        got, asked = _convert(s)
        c.equal("converting to docx shows the success", got, {"state": "success", "text": f"转换成功：{target}"})
        c.true("the docx is a Word document",
               target.exists() and zipfile.is_zipfile(target) and "word/document.xml" in zipfile.ZipFile(target).namelist())
        c.equal("after the conversion the focus is back on the button",
                s.eval("return document.activeElement && document.activeElement.id;"), "convert")
        s.screenshot("state-success")

        # Enter in the output field converts; a typed path the page cannot look at is asked about.
        pdf = s.files / "report.pdf"
        _type_into(s, "output-path", str(pdf))
        c.equal("a typed .pdf output selects pdf", s.eval(DOM + "return $('to').value;"), "pdf")
        c.equal("changing a path clears the previous result", s.eval(DOM + "return $('result').dataset.state || null;"),
                None)
        s.eval(DOM + "$('output-path').focus(); return true;")
        before = set(s.x.visible_windows())
        s.x.focus(s.main_window())
        s.x.key("Return")
        question = _new_window(s, before, "question about a typed output")
        c.true("Enter in the output field starts the conversion (a typed output is asked about first)",
               question is not None)
        if question:
            _answer(s, question, True)
            got = s.eval(FINISHED, 150)
            c.equal("converting to pdf shows the success", got, {"state": "success", "text": f"转换成功：{pdf}"})
            c.true("the pdf is a PDF file", pdf.exists() and pdf.read_bytes()[:5] == b"%PDF-")


def case_frontend_busy(opts, c: Checks):
    """A slow conversion shows its busy state on screen, and three quick clicks run it once."""
    with _session(opts, "frontend_busy") as s:
        doc = s.files / "notes.md"
        doc.write_text("# Notes\n\nslow one\n")
        _pick_input(s, doc)
        _pick_output(s, s.files / "first.html")
        got, _ = _convert(s)
        c.equal("a first conversion succeeds", got["state"], "success")

        # Again, slowly: the old success stays on the page until the busy state replaces it.
        _set_delay(s, 5)
        before = set(s.x.visible_windows())
        _click(s, "convert")
        question = _new_window(s, before, "replace question")
        c.true("converting onto the first output asks first", question is not None)
        if question:
            _answer(s, question, True)
        time.sleep(1.5)
        shot = s.screenshot("state-busy")
        during = s.eval(DOM + "return {button: $('convert').textContent, disabled: $('convert').disabled};")
        c.equal("during the conversion the button says so and is off", during,
                {"button": "正在转换…", "disabled": True})
        c.true("the busy state is on screen while the converter runs", _colour_pixels(shot, BUSY_GROUND) > 2000,
               f"{_colour_pixels(shot, BUSY_GROUND)} pixels of the busy colour")
        c.equal("the old success is gone from the screen", _colour_pixels(shot, SUCCESS_GROUND), 0)
        c.equal("the slow conversion succeeds", s.eval(FINISHED, 60)["state"], "success")

        # Clicks made while the window is held arrive after the answer: they start nothing.
        _pick_output(s, s.files / "second.html")
        before = len(s.converter_calls())
        _set_delay(s, 4)
        _click(s, "convert", times=3, interval=700)
        c.equal("the clicked conversion succeeds", s.eval(FINISHED, 60)["state"], "success")
        _set_delay(s, 0)
        time.sleep(3.0)  # a second run would have started by now
        c.equal("three clicks during a conversion ran the converter once", len(s.converter_calls()) - before, 1)


def case_frontend_replace(opts, c: Checks):
    """An existing output is replaced only when the user says so; never the input itself."""
    with _session(opts, "frontend_replace") as s:
        doc = s.files / "letter.md"
        doc.write_text("# Letter\n\nnew text\n")
        _pick_input(s, doc)
        out = s.files / "letter.html"
        _pick_output(s, out)
        out.write_text("keep me")  # appears after the pick, as another program's file would
        calls = len(s.converter_calls())

        got, asked = _convert(s, question=False, screenshot="state-replace-question")
        c.true("an existing output is asked about", asked)
        c.equal("Cancel leaves the file as it was", out.read_text(), "keep me")
        c.equal("Cancel runs no conversion", len(s.converter_calls()), calls)
        c.equal("Cancel says that nothing changed", got, {"state": "info", "text": "已取消，未改动“letter.html”。"})

        got, asked = _convert(s, question=True)
        c.true("asked again on the next press", asked)
        c.equal("OK converts", got, {"state": "success", "text": f"转换成功：{out}"})
        c.true("OK replaced the file", "new text" in out.read_text(), out.read_text()[:200])

        # Replacing agreed to in the save dialog is not asked about twice.
        other = s.files / "other.html"
        other.write_text("old")
        _pick_output(s, other, replace=True)
        got, asked = _convert(s)
        c.equal("an existing file picked in the save dialog is replaced without a second question",
                (got, asked, "new text" in other.read_text()), ({"state": "success", "text": f"转换成功：{other}"},
                                                                False, True))

        # The output is the input: refused before any question or run, however it is written.
        same = [
            ("the same path", str(doc)),
            ("with '.', '..' and doubled '/' parts", f"{s.files}/./sub/..//letter.md"),
        ]
        calls = len(s.converter_calls())
        for what, output in same:
            _type_into(s, "output-path", output)
            s.eval(DOM + "$('to').value = 'md'; return true;")
            got, asked = _convert(s)
            c.equal(f"output = input ({what}) is refused without a question", (got, asked),
                    ({"state": "failure", "text": f"输出文件不能是输入文件本身，请另选输出路径：{output}"}, False))
        c.equal("the refused runs never started the converter", len(s.converter_calls()), calls)
        c.equal("the input is intact", doc.read_text(), "# Letter\n\nnew text\n")


def case_frontend_paths(opts, c: Checks):
    """Typed paths: relative ones are refused, "~/" means the home folder."""
    with _session(opts, "frontend_paths") as s:
        doc = s.files / "a.md"
        doc.write_text("# A\n")
        refused = [
            ("input-path", "a.md", str(s.files / "x.html"), "输入路径须为完整路径（以 / 或 ~/ 开头）：a.md"),
            ("output-path", str(doc), "out.html", "输出路径须为完整路径（以 / 或 ~/ 开头）：out.html"),
            ("output-path", str(doc), "./out.html", "输出路径须为完整路径（以 / 或 ~/ 开头）：./out.html"),
            ("output-path", str(doc), "sub/../out.html", "输出路径须为完整路径（以 / 或 ~/ 开头）：sub/../out.html"),
            ("output-path", str(doc), "~user/out.html", "输出路径须为完整路径（以 / 或 ~/ 开头）：~user/out.html"),
        ]
        for field, input_path, output, text in refused:
            _type_into(s, "input-path", input_path)
            _type_into(s, "output-path", output)
            got, asked = _convert(s)
            c.equal(f"a relative {field.split('-')[0]} {output if field == 'output-path' else input_path!r} is refused",
                    (got, asked), ({"state": "failure", "text": text}, False))
            c.equal(f"the field with the relative path has the focus ({output})",
                    s.eval("return document.activeElement.id;"), field)
        c.equal("nothing was converted, nothing written to the temporary folder",
                (len(s.converter_calls()), sorted(p.name for p in s.tmp.iterdir())), (0, []))

        _type_into(s, "input-path", str(doc))
        _type_into(s, "output-path", "~/a.html")
        got, asked = _convert(s, question=True)
        home_out = s.home / "a.html"
        c.equal("~/a.html is written in the home folder", (got, home_out.exists()),
                ({"state": "success", "text": f"转换成功：{home_out}"}, True))
        c.equal("the field shows the expanded path", s.eval(DOM + "return $('output-path').value;"), str(home_out))


def case_frontend_formats(opts, c: Checks):
    """The format lists offer what pandoc reads and writes; names set them, not stale state."""
    with _session(opts, "frontend_formats") as s:
        names = ["md", "pdf", "txt", "rtf", "odt", "tex", "rst", "org", "csv", "docx", "html", "epub",
                 "json", "latex", "markdown", "mediawiki"]
        # The pandoc name each of the 16 stands for on the native side.
        pandoc_name = {"md": "markdown", "txt": "plain", "tex": "latex"}
        reads = set(subprocess.run(["pandoc", "--list-input-formats"], capture_output=True, text=True).stdout.split())
        writes = set(subprocess.run(["pandoc", "--list-output-formats"], capture_output=True, text=True).stdout.split())
        lists = s.eval(DOM + """
            const of = (id) => [...$(id).options].filter((o) => !o.disabled).map((o) => [o.value, o.textContent]);
            return {from: of('from'), to: of('to')};""")
        for key, known in (("from", reads), ("to", writes)):
            offered = [value for value, _ in lists[key]]
            expected = [n for n in names if pandoc_name.get(n, n) in known]
            c.equal(f"the {key} list offers exactly what pandoc can {'read' if key == 'from' else 'write'}",
                    sorted(offered), sorted(expected))
            labels = [label for _, label in lists[key]]
            c.true(f"the {key} labels are distinct and name the extension",
                   len(set(labels)) == len(labels) and all(f"(.{v})" in l for v, l in lists[key]), repr(lists[key]))
        labels = dict(lists["to"])
        c.equal("labels a person reads", [labels[n] for n in ("docx", "txt", "html", "json")],
                ["Word 文档 (.docx)", "纯文本 (.txt)", "网页 (.html)", "Pandoc JSON (.json)"])

        # The source follows the input's name; a name it cannot read leaves the choice open.
        _type_into(s, "output-path", "/d/out.html")
        follow = [("/d/r.docx", "docx"), ("/d/r.RST", "rst"), ("/d/r.pdf", ""), ("/d/notes.txt", ""),
                  ("/d/README", ""), ("/d/.md", "")]
        for path, expected in follow:
            s.eval(DOM + "$('from').value = 'html'; return true;")
            _type_into(s, "input-path", path)
            c.equal(f"input {path} sets the source to {expected or 'the prompt'}",
                    s.eval(DOM + "return $('from').value;"), expected)
        got, _ = _convert(s)
        c.equal("without a source format the page asks for one", got, {"state": "failure", "text": "请选择源格式。"})
        c.equal("... and nothing runs", len(s.converter_calls()), 0)

        # The save dialog's proposal: for the current input, in its folder, else home.
        doc = s.files / "first.md"
        doc.write_text("x")
        other = s.files / "deeper"
        other.mkdir()
        second = other / "second.rst"
        second.write_text("x")
        _pick_input(s, doc)
        c.equal("a chosen output for this input is proposed again",
                (_pick_output(s, s.files / "chosen.html"), _pick_output(s, "")),
                (str(s.files / "chosen.html"), str(s.files / "chosen.html")))
        _pick_input(s, second)
        c.equal("after another input the dialog proposes a name for that input",
                _pick_output(s, ""), str(other / "second.html"))
        _type_into(s, "input-path", "")
        _type_into(s, "output-path", "")
        c.equal("without an input the dialog starts in the home folder", _pick_output(s, ""),
                str(s.home / "output.html"))

        # For the eye: the open dialog's list of filters, opened.
        before = set(s.x.visible_windows())
        s.server.submit(DOM + "$('pick-input').click(); return true;")
        dialog = _new_window(s, before, "open dialog")
        if dialog:
            time.sleep(1.0)
            width, height = s.x.geometry(dialog)
            s.x.run("xdotool", "mousemove", "--window", dialog, width - 55, height - 70, "click", "1")
            time.sleep(0.8)
            s.screenshot("open-dialog-filters")
            s.x.key("Escape")
            time.sleep(0.3)
            s.x.focus(dialog)
            s.x.key("Escape")


def case_frontend_long_error(opts, c: Checks):
    """A failure with a long error keeps the form in view and puts the cause first."""
    with _session(opts, "frontend_long_error") as s:
        doc = s.files / "dup.md"
        # Each repeated link reference makes pandoc warn once; the missing folder then fails it.
        doc.write_text("# Dup\n\n" + "".join(f"[a]: /x{i}\n\n" for i in range(1200)))
        _pick_input(s, doc)
        out = s.files / "missing-folder" / "dup.docx"
        _type_into(s, "output-path", str(out))
        got, asked = _convert(s, question=True)
        cause = f"pandoc: {out}: openBinaryFile: does not exist (No such file or directory)"
        c.equal("the headline is the cause", got, {"state": "failure", "text": f"转换失败：{cause}"})
        shape = s.eval(DOM + """
            const box = $('result').getBoundingClientRect();
            const button = $('convert').getBoundingClientRect();
            const fold = $('result').querySelector('details');
            return {boxBounded: box.height <= innerHeight * 0.4, scrolls: $('result').scrollHeight >= $('result').clientHeight,
                    formInView: button.top >= 0 && button.bottom <= innerHeight,
                    folded: !!fold && !fold.open, lines: fold ? fold.querySelector('pre').textContent.split('\\n').length : 0,
                    announced: $('announce').textContent, live: $('result').getAttribute('aria-live')};""")
        c.equal("the box is bounded, the form in view, the rest folded, the headline announced",
                {k: shape[k] for k in ("boxBounded", "formInView", "folded", "announced", "live")},
                {"boxBounded": True, "formInView": True, "folded": True, "announced": f"转换失败：{cause}", "live": None})
        c.true("the folded part holds every line", shape["lines"] >= 1200, repr(shape["lines"]))
        s.screenshot("state-failure-long")
        s.eval(DOM + "$('result').querySelector('details').open = true; return true;")
        opened = s.eval(DOM + "return $('result').getBoundingClientRect().height <= innerHeight * 0.4;")
        c.true("opened, the box stays bounded and scrolls", opened)
        s.screenshot("state-failure-long-opened")


def case_frontend_without_bridge(opts, c: Checks):
    """Opened without the bridge (a plain WebKit window), the front end says so."""
    bare = opts.bare_window
    if not bare or not Path(bare).exists():
        print("  skipped: no bare window program")
        return
    with Session(Path(bare), opts.artifacts, "frontend_without_bridge", web_root=WEB) as s:
        c.equal("the plain window has no bridge", s.hello["bridge"], "undefined")
        got = s.eval("""
            const notice = document.getElementById('notice');
            return {shown: !!notice && !notice.hidden && notice.textContent.trim().length > 0,
                    disabled: document.getElementById('convert').disabled};""")
        c.equal("a notice is shown and converting is disabled", got, {"shown": True, "disabled": True})
        s.screenshot("without-bridge")

