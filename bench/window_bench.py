#!/usr/bin/env python3
"""Window benchmarks: Tessaflow against a bare WebKitGTK window (bench/bare_window.c), measured
in the same run under Xvfb. Prints ratios.

Part "payload": page calls with arguments and answers of a given size, against the bare
window's own handler of the "ipc" scheme, which gets the same request (the same headers, the
body as JSON) and sends the body back. Tessaflow's call is bridge.invoke of plugin:path|basename
with a path of that size and no "/", which answers the path; the bare page makes the same fetch
and parses the answer. Both programs run side by side (Tessaflow's page on port 5173, the bare
one on 5175), and their calls alternate in blocks, the first one alternating too, so that a
change in the machine's load touches both alike. Each block of Tessaflow's is paired with the
bare block run next to it; the ratio is the median of the pairs' ratios (the ratio of the two
medians is printed beside it).

Part "startup": the two programs start in turn, each start measuring
  round trip  one page call answered by the native side: Tessaflow's bridge.invoke of
              convert_file with a bad format name (answered without a child process) against
              WebKitGTK's own script message with reply
  start-up    from starting the process to the page's load event reaching the server
  memory      resident memory (sum of VmRSS) of the program and its WebKit processes once the
              page has loaded

    bench/window_bench.py [--part payload|startup|all] [--tessaflow build/tessaflow]
                          [--bare build/bench/bare_window]

Run it by hand, with nothing else serving ports 5173 to 5175 (or inside `unshare -n`).
"""
from __future__ import annotations

import argparse
import json
import socket
import statistics
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import fixture  # noqa: E402
import session as run_e2e  # noqa: E402

BARE_PORT = 5175  # the bare window's page, so that both programs can run at once
# Payload sizes: name, bytes of the path, calls per block.
SIZES = [("tiny", 1, 200), ("1 KB", 1_000, 200), ("100 KB", 100_000, 30), ("1 MB", 1_000_000, 6),
         ("10 MB", 10_000_000, 1)]
PAYLOAD_GOAL = 1.2

ARGS = "{input: 'a.md', output: 'b.docx', from: 'bad', to: 'x'}"
CALLS = {
    "tessaflow": f"await bridge.invoke('convert_file', {ARGS});",
    "bare": f"await window.webkit.messageHandlers.bench.postMessage({ARGS});",
}


def loop(kind: str, count: int) -> str:
    return f"""
        const t0 = performance.now();
        for (let i = 0; i < {count}; i++) {{ {CALLS[kind]} }}
        return (performance.now() - t0) / {count};"""


def pss_kib(pid: int) -> int:
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run(kind: str, binary: Path, artifacts: Path, settle: float, calls: int) -> dict:
    """One start of the program: time to the load event, memory once settled, then the mean
    time of one page call over `calls` calls (after a warm-up)."""
    with run_e2e.Session(binary, artifacts, f"bench-{kind}") as s:
        load = s.hello["at"] - s.program.started_at
        time.sleep(settle)
        tree = s.program.tree()
        run = {"load": load,
               "rss": sum(fixture.rss_kib(pid) for pid in tree),
               "pss": sum(pss_kib(pid) for pid in tree),
               "processes": sorted(fixture.process_name(pid) for pid in tree)}
        s.eval(loop(kind, 200), timeout=120)
        run["trip"] = s.eval(loop(kind, calls), timeout=600)
        return run


class BareFixture(fixture.Fixture):
    """The fixture's page server on BARE_PORT alone."""

    def _start(self):
        handler = type("Handler", (fixture._Handler,), {"fixture": self})
        try:
            server = fixture._Server(socket.AF_INET, ("127.0.0.1", BARE_PORT), handler)
        except OSError as error:
            raise fixture.PortInUse(f"port {BARE_PORT} is in use: {error}") from None
        self._servers.append(server)
        threading.Thread(target=server.serve_forever, daemon=True).start()


def payload_block(kind: str, size: int, calls: int) -> str:
    """A page job: `calls` calls with a path of `size` bytes; the mean milliseconds per call."""
    if kind == "tessaflow":
        call = "const v = await bridge.invoke('plugin:path|basename', {path});"
    else:
        call = """const r = await fetch('ipc://localhost/plugin%3Apath%7Cbasename', {method: 'POST',
                    body: JSON.stringify({path}),
                    headers: {'Content-Type': 'application/json', 'Invoke-Key': 'k'.repeat(20),
                              'Invoke-Callback': '1', 'Invoke-Error': '2'}});
                  const v = JSON.parse(await r.text()).path;"""
    return f"""
        const path = 'a'.repeat({size});
        const t0 = performance.now();
        for (let i = 0; i < {calls}; i++) {{
          {call}
          if (v.length !== {size}) throw new Error('wrong answer of ' + v.length + ' characters');
        }}
        return (performance.now() - t0) / {calls};"""


def payload_part(opts, programs) -> int:
    tess = run_e2e.Session(programs["tessaflow"], opts.artifacts, "bench-payload-tessaflow")
    bare = run_e2e.Session(programs["bare"], opts.artifacts, "bench-payload-bare",
                           args=[f"http://localhost:{BARE_PORT}/"])
    bare.server = BareFixture()
    with tess, bare:
        sessions = {"tessaflow": tess, "bare": bare}
        print(f"{'payload':<10}{'tessaflow ms':>14}{'bare ms':>12}{'ratio':>9}{'of medians':>12}"
              f"   ({opts.blocks} blocks each, paired)")
        worst = 0
        for name, size, calls in SIZES:
            calls = max(1, int(calls * opts.scale))
            for kind, s in sessions.items():  # warm-up
                s.eval(payload_block(kind, size, calls), timeout=600)
            times = {kind: [] for kind in sessions}
            for block in range(opts.blocks):
                order = list(sessions) if block % 2 == 0 else list(reversed(sessions))
                for kind in order:
                    times[kind].append(sessions[kind].eval(payload_block(kind, size, calls), timeout=600))
            ours, base = statistics.median(times["tessaflow"]), statistics.median(times["bare"])
            ratio = statistics.median(t / b for t, b in zip(times["tessaflow"], times["bare"]))
            worst = max(worst, 0 if ratio <= PAYLOAD_GOAL else 1)
            verdict = "  ok" if ratio <= PAYLOAD_GOAL else f"  over the goal of {PAYLOAD_GOAL:.2f}"
            print(f"{name:<10}{ours:>14.3f}{base:>12.3f}{ratio:>9.2f}{ours / base:>12.2f}{verdict}")
            if opts.verbose:
                print("   tessaflow", json.dumps([round(t, 3) for t in times["tessaflow"]]))
                print("   bare     ", json.dumps([round(t, 3) for t in times["bare"]]))
        return worst


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tessaflow", type=Path, default=ROOT / "build" / "tessaflow")
    parser.add_argument("--bare", type=Path, default=ROOT / "build" / "bench" / "bare_window")
    parser.add_argument("--calls", type=int, default=3000, help="page calls per round")
    parser.add_argument("--starts", type=int, default=7, help="starts per program")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after load before memory is read")
    parser.add_argument("--artifacts", type=Path, default=Path("/tmp/tessaflow-bench"))
    parser.add_argument("--part", choices=("payload", "startup", "all"), default="all")
    parser.add_argument("--blocks", type=int, default=15, help="blocks of payload calls per program and size")
    parser.add_argument("--scale", type=float, default=1.0, help="factor on the payload calls per block")
    parser.add_argument("--verbose", action="store_true", help="print every block's time")
    opts = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    fixture.stop_on_signals()
    programs = {"tessaflow": opts.tessaflow.resolve(), "bare": opts.bare.resolve()}
    for kind, binary in programs.items():
        if not binary.exists():
            print(f"no {kind} program at {binary}: build it first")
            return 1

    worst = 0
    if opts.part in ("payload", "all"):
        worst = max(worst, payload_part(opts, programs))
    if opts.part in ("startup", "all"):
        worst = max(worst, startup_part(opts, programs))
    return worst


def startup_part(opts, programs) -> int:
    # Alternate the two programs so that drift in the machine's load hits both alike.
    starts = {kind: [] for kind in programs}
    for i in range(opts.starts):
        for kind, binary in programs.items():
            starts[kind].append(one_run(kind, binary, opts.artifacts, opts.settle, opts.calls))

    def median(kind, key):
        return statistics.median(run[key] for run in starts[kind])

    print(f"processes once loaded: tessaflow {starts['tessaflow'][0]['processes']}, "
          f"bare {starts['bare'][0]['processes']}")
    print(f"{'measure':<28}{'tessaflow':>14}{'bare window':>14}{'ratio':>9}")
    rows = [
        ("round trip (µs per call)", median("tessaflow", "trip") * 1000, median("bare", "trip") * 1000, 2.0),
        ("start to load event (ms)", median("tessaflow", "load") * 1000, median("bare", "load") * 1000, 1.10),
        ("resident memory (MiB, RSS)", median("tessaflow", "rss") / 1024, median("bare", "rss") / 1024, 1.10),
        ("proportional memory (MiB)", median("tessaflow", "pss") / 1024, median("bare", "pss") / 1024, None),
    ]
    worst = 0
    for name, ours, base, goal in rows:
        ratio = ours / base if base else float("inf")
        verdict = "" if goal is None else ("  ok" if ratio <= goal else f"  over the goal of {goal:.2f}")
        worst = max(worst, 0 if goal is None or ratio <= goal else 1)
        print(f"{name:<28}{ours:>14.1f}{base:>14.1f}{ratio:>9.2f}{verdict}")
    print(f"(medians of {opts.starts} starts of each program, {opts.calls} calls per start)")
    return worst


if __name__ == "__main__":
    sys.exit(main())
