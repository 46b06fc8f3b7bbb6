#!/usr/bin/env python3
"""End-to-end tests: the real program under Xvfb, its page served by the fixture server.

    run_e2e.py --binary build/tessaflow --case convert [--artifacts DIR]

Each case starts its own Xvfb, fixture server and program, drives the page through the
harness (or the X server through xdotool), checks what comes back and cleans up every process
it started, whatever happens. Cases must not run side by side: they all need port 5173.
"""
from __future__ import annotations

import argparse
import importlib
import shutil
import sys
import tempfile
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import fixture  # noqa: E402
from session import HERE, Checks  # noqa: E402


def _collect_cases() -> dict:
    """Every function named case_* in the modules cases_*.py beside this file, by name."""
    cases = {}
    for module_path in sorted(HERE.glob("cases_*.py")):
        module = importlib.import_module(module_path.stem)
        for name, fn in vars(module).items():
            if name.startswith("case_") and callable(fn):
                key = name[len("case_"):]
                if key in cases:
                    raise SystemExit(f"case {key} is defined twice ({module_path.name})")
                cases[key] = fn
    return cases


CASES = _collect_cases()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", action="store_true", help="print the names of the cases and stop")
    parser.add_argument("--binary", type=Path, help="the program under test")
    parser.add_argument("--case", action="append", choices=sorted(CASES), help="case to run (default: all)")
    parser.add_argument("--artifacts", type=Path, default=Path(tempfile.gettempdir()) / "tessaflow-e2e",
                        help="where screenshots and logs go")
    parser.add_argument("--bare-window", help="the bare WebKit window program, for the no-bridge case")
    parser.add_argument("--drag-source", help="the drag source program, for the drop cases")
    opts = parser.parse_args()
    if opts.list:
        print("\n".join(sorted(CASES)))
        return 0
    if opts.binary is None:
        parser.error("--binary is required")
    sys.stdout.reconfigure(line_buffering=True)
    opts.binary = opts.binary.resolve()
    if opts.bare_window:
        opts.bare_window = str(Path(opts.bare_window).resolve())
    if opts.drag_source:
        opts.drag_source = str(Path(opts.drag_source).resolve())
    if not opts.binary.exists():
        print(f"no program at {opts.binary}: build it first")
        return 1
    for tool in ("Xvfb", "xdotool", "xwininfo", "xprop", "import"):
        if not shutil.which(tool):
            print(f"{tool} is missing: run scripts/setup")
            return 1
    fixture.stop_on_signals()
    checks = Checks()
    with fixture.RunLock():
        run_cases(opts, checks)
    print(f"e2e: {checks.passed} passed, {len(checks.failed)} failed")
    return 1 if checks.failed else 0


def run_cases(opts, checks: Checks):
    for name in opts.case or sorted(CASES):
        print(f"[{name}] {CASES[name].__doc__.strip().splitlines()[0]}")
        try:
            CASES[name](opts, checks)
        except fixture.PortInUse as error:
            print(f"  FAIL  {error}")
            checks.failed.append(name)
        except Exception as error:  # one broken case must not hide the others' results
            traceback.print_exc(file=sys.stdout)
            checks.failed.append(f"{name}: {error}")
            print(f"  FAIL  {name} stopped: {error}")


if __name__ == "__main__":
    sys.exit(main())
