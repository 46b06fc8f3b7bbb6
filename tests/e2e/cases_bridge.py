"""End-to-end cases of the request path under a hostile page: the invoke key stays out of the
page's reach, bad names and bodies are refused without harm, confirm() reads as no."""
from __future__ import annotations

import json
import re
from pathlib import Path

import fixture
from session import Checks, Session

# The calls each hooked frame makes: JSON and byte arguments, answers as JSON, as a rejection
# and as raw bytes. Those of the frames take no objects, whose toJSON the page may look up.
SNOOP_CALLS = [
    {"command": "plugin:app|name", "args": {}},
    {"command": "convert_file", "args": {"input": 1}},
    {"command": "plugin:no_such|thing", "args": None},
]
FRAME_CALLS = [
    {"command": "plugin:app|name", "args": None},
    {"command": "convert_file", "args": "input"},
    {"command": "plugin:no_such|thing", "args": 5},
]
# The one lookup no script can avoid: fetch resolves its promise with the Response, and
# resolving looks up the Response's `then`.
UNAVOIDABLE = {"Object.prototype.then"}

FRAME = """
    const answer = new Promise((resolve) => {
      addEventListener('message', (event) => { if (event.data && event.data.snoop) resolve(event.data); });
    });
    const frame = document.createElement('iframe');
    frame.src = %s;
    document.body.appendChild(frame);
    return await Promise.race([answer, helpers.sleep(20000).then(() => 'no answer from the frame')]);"""

LOAD_SNOOP = """
    if (!window.__snoop) {
      await new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = '/pages/snoop.js';
        script.onload = resolve;
        script.onerror = () => reject('snoop.js did not load');
        document.head.appendChild(script);
      });
    }"""

# A call sent with fetch itself, so that its name and body can be what bridge.invoke never
# sends; the key is the one the program put into its pages.
RAW = """
    const body = %s;
    const request = fetch('ipc://localhost/' + %s, {method: 'POST', body,
        headers: {'Content-Type': 'application/json', 'Invoke-Key': %s,
                  'Invoke-Callback': '1', 'Invoke-Error': '2'}})
      .then(async (r) => ({status: r.status, body: await r.text()}));
    return await helpers.settle(request, 10000);"""


def invoke_key(pids) -> str:
    """The invoke key, read from the memory of the program's processes, where its page script
    lies (the web process keeps the script's source). Reservations above 1 GiB are skipped: they
    hold no script and take long to read."""
    pattern = re.compile(rb'const KEY = "([^"\\]{20})"')
    for pid in sorted(pids, key=lambda pid: not fixture.process_name(pid).startswith("WebKitWeb")):
        try:
            maps = Path(f"/proc/{pid}/maps").read_text().splitlines()
            mem = open(f"/proc/{pid}/mem", "rb", buffering=0)
        except OSError:
            continue
        with mem:
            for line in maps:
                fields = line.split()
                start, end = (int(x, 16) for x in fields[0].split("-"))
                if not fields[1].startswith("r") or end - start > (1 << 30):
                    continue
                try:
                    mem.seek(start)
                    found = pattern.search(mem.read(end - start))
                except (OSError, OverflowError, ValueError):
                    continue
                if found:
                    return found.group(1).decode()
    raise AssertionError("no invoke key in the memory of the program's processes")


def case_bridge_key_hidden_from_prototypes(opts, c: Checks):
    """Getters and methods a page puts on prototypes and globals never see the invoke key."""
    with Session(opts.binary, opts.artifacts, "bridge-key-hidden") as s:
        own = s.eval(LOAD_SNOOP + "\n    return await window.__snoop(%s, true);" % json.dumps(
            SNOOP_CALLS + [{"command": "plugin:app|name", "args": {"$bytes": True}}]).replace(
            '{"$bytes": true}', "new Uint8Array([1, 2, 3])"))
        c.equal("the page's own calls still answer under the hooks", own["outcomes"], [
            {"resolved": "Tessaflow"},
            {"rejected": "invalid args `input` for command `convert_file`: invalid type: integer `1`, "
                         "expected a string"},
            {"rejected": "Command plugin:no_such|thing not allowed by ACL"},
            {"resolved": "Tessaflow"}])
        c.true("the hooks catch a key in a request the page builds itself", "Invoke-Key" in own["keyish"],
               repr(own["keyish"]))
        c.equal("no hook of the page itself reaches the bridge's key",
                [k for k in own["keyish"] if k not in ("Invoke-Key", "decoy")], [])

        rgba = s.eval(LOAD_SNOOP + """
            const rid = await bridge.invoke('plugin:image|new', {rgba: [1, 2, 3, 4], width: 1, height: 1});
            return await window.__snoop([{command: 'plugin:image|rgba', args: {rid}}]);""")
        c.equal("a raw-bytes answer is read without the page's hooks",
                (rgba["outcomes"], rgba["keyish"]), ([{"resolved": "bytes 4"}], []))

        for port in (5174, 5173):
            where = f"http://localhost:{port}/{'pages/' if port == 5173 else ''}snoop.html?calls="
            got = s.eval(FRAME % json.dumps(where + json.dumps(FRAME_CALLS)))
            report = got.get("snoop", {}) if isinstance(got, dict) else {}
            fired = [name for name in report.get("fired", []) if name not in UNAVOIDABLE]
            c.equal(f"a frame on port {port}: no hook sees the key and none runs during its calls",
                    (report.get("keyish"), fired), ([], []))
            c.equal(f"a frame on port {port} still gets its answers",
                    len(report.get("outcomes", [])), len(FRAME_CALLS))


def case_bridge_bad_names_and_bodies(opts, c: Checks):
    """A name that is not UTF-8 and a body nested too deep are refused; the program keeps answering."""
    with Session(opts.binary, opts.artifacts, "bridge-bad-input") as s:
        s.invoke("plugin:app|name")  # the page and its scripts are in place
        key = invoke_key(s.program.tree())
        deep = "'['.repeat(150000) + ']'.repeat(150000)"
        rows = [
            ("a name of one byte 0xFF", "'%FF'", "'null'",
             {"status": 400, "body": json.dumps("invalid command name \"\ufffd\": not valid UTF-8", ensure_ascii=False)}),
            ("an overlong slash in a name", "'plugin:fs%C0%AF'", "'null'",
             {"status": 400,
              "body": json.dumps("invalid command name \"plugin:fs\ufffd\ufffd\": not valid UTF-8",
                                 ensure_ascii=False)}),
            ("a body nested 150,000 deep", "'plugin:app|name'", deep,
             {"status": 400, "body": json.dumps("the call's arguments are nested deeper than 512 levels")}),
            ("a body nested 512 deep", "'plugin:app|name'", "'['.repeat(512) + ']'.repeat(512)",
             {"status": 200, "body": '"Tessaflow"'}),
        ]
        for what, name, body, expected in rows:
            got = s.eval(RAW % (body, name, json.dumps(key)), timeout=60)
            c.equal(f"{what} is answered", got, {"resolved": expected})
            c.equal(f"after {what}, the next call answers", s.invoke("plugin:app|name"),
                    ("resolved", "Tessaflow"))
        c.true("the program is still running", s.program.alive())


def case_bridge_confirm_reads_as_no(opts, c: Checks):
    """confirm() returns false at once, and its refused call shows no unhandled rejection."""
    with Session(opts.binary, opts.artifacts, "bridge-confirm") as s:
        got = s.eval("""
            const unhandled = [];
            const note = (event) => unhandled.push(String(event.reason));
            addEventListener('unhandledrejection', note);
            const answer = confirm('Delete everything?');
            await helpers.sleep(1000);
            removeEventListener('unhandledrejection', note);
            return {answer, unhandled};""")
        c.equal("confirm() is false and leaves no unhandled rejection", got, {"answer": False, "unhandled": []})
        c.equal("the next call answers", s.invoke("plugin:app|name"), ("resolved", "Tessaflow"))
