#!/usr/bin/env python3
"""Window benchmarks: Tessaflow against a bare WebKitGTK window (bench/bare_window.c), measured
in the same run under Xvfb, against the same page served on port 5173. Prints ratios.

  round trip  one page call answered by the native side: Tessaflow's bridge.invoke of
              convert_file with a bad format name (answered without a child process) against
              WebKitGTK's own script message with reply
  start-up    from starting the process to the page's load event reaching the server
  memory      resident memory (sum of VmRSS) of the program and its WebKit processes once the
              page has loaded

The two programs start in turn, each start measuring all three, so that changes in the
machine's load touch both alike.

    bench/window_bench.py [--tessaflow build/tessaflow] [--bare build/bench/bare_window]

Run it by hand, with nothing else serving port 5173.
"""
from __future__ import annotations

import argparse
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import fixture  # noqa: E402
import run_e2e  # noqa: E402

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


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tessaflow", type=Path, default=ROOT / "build" / "tessaflow")
    parser.add_argument("--bare", type=Path, default=ROOT / "build" / "bench" / "bare_window")
    parser.add_argument("--calls", type=int, default=3000, help="page calls per round")
    parser.add_argument("--starts", type=int, default=7, help="starts per program")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after load before memory is read")
    parser.add_argument("--artifacts", type=Path, default=Path("/tmp/tessaflow-bench"))
    opts = parser.parse_args()
    sys.stdout.reconfigure(line_buffering=True)
    fixture.stop_on_signals()
    programs = {"tessaflow": opts.tessaflow.resolve(), "bare": opts.bare.resolve()}
    for kind, binary in programs.items():
        if not binary.exists():
            print(f"no {kind} program at {binary}: build it first")
            return 1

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
