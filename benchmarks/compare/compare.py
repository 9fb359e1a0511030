#!/usr/bin/env python3
"""Side-by-side benchmarks on the same local demo page, in one run; prints tables (Markdown).

    python3 benchmarks/compare/compare.py --build-dir build/demo/bench [--starts 3] [--idle 3]

(benchmarks/compare/run.sh builds everything and runs this.) Measured here:
  - start-up to the page's first load event, and RSS/PSS of the whole process tree once idle,
    for our panel (development flavour), a bare WebKitGTK window of our own (the engine's floor)
    and Chromium in app mode with the flags that keep it off the network;
Run from here, their figures parsed into the tables and their full output printed below:
  - the bridge round trip against the engine's bare message (benchmarks/host, orvella_bridge_bench);
  - event delivery native -> page and minimize -> event in the page (event_bench.cpp);
  - the paste: call -> reply beyond the fixed 50 ms, and call -> text in the target
    (benchmarks/paste, orvella_paste_benchmark).
Figures only: nothing here fails on a time. Every process started is stopped by its PID.
"""

import argparse
import datetime
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path[:0] = [os.path.join(ROOT, "tests", "e2e"), os.path.join(ROOT, "benchmarks", "host"),
                os.path.join(ROOT, "demo")]

from harness import HarnessError, Session, stop_process  # noqa: E402
from run_host_bench import memory_kib, tree  # noqa: E402
from server import DemoServer  # noqa: E402

PORT = 3000  # the development flavour's address


def chromium_argv(address, profile):
    exe = shutil.which("chromium")
    if exe is None:
        return None
    argv = [exe, f"--app={address}", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--disable-quic", f"--user-data-dir={profile}",
            "--no-default-browser-check", "--password-store=basic", "--window-size=340,560"]
    if os.geteuid() == 0:
        argv.append("--no-sandbox")  # Chromium refuses to start as root with its sandbox
    return argv


def fresh_env(session, scratch):
    """The session's environment with empty data folders: every start is a first start."""
    env = session.base_env()
    home = tempfile.mkdtemp(prefix="home-", dir=scratch)
    env.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"),
                "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_CACHE_HOME": os.path.join(home, "cache")})
    return env


def stop_tree(proc, pids):
    """Stops the process we started, then any of its descendants that outlived it, by PID."""
    stop_process(proc)
    deadline = time.monotonic() + 3
    for pid in pids:
        if pid == proc.pid:
            continue
        while time.monotonic() < deadline and os.path.exists(f"/proc/{pid}"):
            time.sleep(0.05)
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def measure_start(server, argv, env, idle):
    """(start-up s, RSS KiB, PSS KiB, processes) of one start, or None when the page never loaded."""
    started = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)
    pids = [proc.pid]
    try:
        loaded = server.wait_report("load", after=started, timeout=60)
        if loaded is None:
            return None
        time.sleep(idle)
        pids = tree(proc.pid)
        rss, pss = memory_kib(pids)
        return loaded - started, rss, pss, len(pids)
    finally:
        stop_tree(proc, tree(proc.pid) if proc.poll() is None else pids)


def run_program(argv, env, timeout=600):
    try:
        done = subprocess.run(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return done.stdout.decode(errors="replace").rstrip()
    except (OSError, subprocess.TimeoutExpired) as err:
        return f"{os.path.basename(argv[0])}: did not run ({err})"


def grab(pattern, text, count=1):
    m = re.search(pattern, text)
    return tuple(float(g) for g in m.groups()) if m else (None,) * count


def fmt(value, unit="", digits=1):
    return "n/a" if value is None else f"{value:.{digits}f}{unit}"


def ratio(a, b):
    return "n/a" if a is None or not b else f"{a / b:.2f}"


def main():
    parser = argparse.ArgumentParser(description="Side-by-side benchmarks on the demo page")
    parser.add_argument("--build-dir", required=True, help="the build of benchmarks/compare/CMakeLists.txt")
    parser.add_argument("--starts", type=int, default=3)
    parser.add_argument("--idle", type=float, default=3.0, help="seconds after the load before memory is read")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    exe = {
        "panel": os.path.join(build, "orvella", "src", "app", "orvella"),
        "bare": os.path.join(build, "orvella_compare_bare_webkit"),
        "events": os.path.join(build, "orvella_compare_event_bench"),
        "bridge": os.path.join(build, "orvella", "benchmarks", "host", "orvella_bridge_bench"),
        "paste": os.path.join(build, "orvella", "benchmarks", "paste", "orvella_paste_benchmark"),
    }
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))

    if shutil.which("chromium") is None:
        print("compare: installing Debian's chromium for the comparison", file=sys.stderr)
        subprocess.run([os.path.join(ROOT, "scripts", "install-deps.sh"), "bench"], check=False)

    with Session() as session, DemoServer(port=PORT) as server:
        scratch = session.workdir
        subjects = [("Our panel", lambda env: [exe["panel"]]),
                    ("Bare WebKitGTK", lambda env: [exe["bare"], server.address]),
                    ("Chromium --app", lambda env: chromium_argv(server.address,
                                                                 tempfile.mkdtemp(prefix="chromium-", dir=scratch)))]
        results = {name: [] for name, _ in subjects}
        for _ in range(args.starts):
            for name, make_argv in subjects:  # round robin: every subject sees the same machine load
                env = fresh_env(session, scratch)
                argv = make_argv(env)
                if argv is None or not os.path.exists(argv[0]):
                    continue
                figures = measure_start(server, argv, env, args.idle)
                if figures is not None:
                    results[name].append(figures)

        def median(name, index):
            values = [r[index] for r in results[name]]
            return statistics.median(values) if values else None

        start = {name: median(name, 0) for name in results}
        rss = {name: median(name, 1) for name in results}
        pss = {name: median(name, 2) for name in results}
        procs = {name: median(name, 3) for name in results}
        base_env = session.base_env()
        bridge_out = run_program([exe["bridge"]], base_env)
        events_out = run_program([exe["events"]], base_env)
    paste_out = run_program([exe["paste"]], {k: v for k, v in os.environ.items() if k != "DISPLAY"})

    ours, bare, chrome = "Our panel", "Bare WebKitGTK", "Chromium --app"
    ms = lambda s: None if s is None else s * 1000  # noqa: E731
    mib = lambda k: None if k is None else k / 1024  # noqa: E731
    print(f"# Side-by-side benchmarks, {datetime.date.today().isoformat()}")
    print(f"\nStart-up and memory: median of {args.starts} cold starts each (empty data folders), memory "
          f"{args.idle:g} s after the load event; page: the demo page on {server.address}.\n")
    print(f"| Figure | {ours} | {bare} | {chrome} | ours / bare | ours / Chromium |")
    print("|---|---:|---:|---:|---:|---:|")
    rows = [("Start-up to first load", start, ms, " ms", 0), ("RSS of the process tree, idle", rss, mib, " MiB", 1),
            ("PSS of the process tree, idle", pss, mib, " MiB", 1)]
    for label, table, conv, unit, digits in rows:
        a, b, c = conv(table[ours]), conv(table[bare]), conv(table[chrome])
        print(f"| {label} | {fmt(a, unit, digits)} | {fmt(b, unit, digits)} | {fmt(c, unit, digits)} "
              f"| {ratio(a, b)} | {ratio(a, c)} |")
    print(f"| Processes in the tree | {fmt(procs[ours], '', 0)} | {fmt(procs[bare], '', 0)} "
          f"| {fmt(procs[chrome], '', 0)} | | |")
    print(f"\nStarts that reached the load event: " + ", ".join(f"{n} {len(r)}/{args.starts}" for n, r in results.items()))

    b50, b99 = grab(r"bare engine message\s+p50\s+([\d.]+) ms\s+p99\s+([\d.]+)", bridge_out, 2)
    o50, o99 = grab(r"page bridge \(checked call\)\s+p50\s+([\d.]+) ms\s+p99\s+([\d.]+)", bridge_out, 2)
    e_b50, e_b99 = grab(r"bare engine script evaluation\s+n\s+\d+\s+p50\s+([\d.]+) ms\s+p99\s+([\d.]+)", events_out, 2)
    e_o50, e_o99 = grab(r"host emit -> page listener\s+n\s+\d+\s+p50\s+([\d.]+) ms\s+p99\s+([\d.]+)", events_out, 2)
    m50, m99 = grab(r"minimize -> listener\s+n\s+\d+\s+p50\s+([\d.]+) ms\s+p99\s+([\d.]+)", events_out, 2)
    n50, n99 = grab(r"of which after the toolkit saw it\s+n\s+\d+\s+p50\s+([\d.]+) ms\s+p99\s+([\d.]+)", events_out, 2)
    print("\n| Round trip / latency | p50 | p99 | baseline p50 | baseline p99 | ratio p50 | ratio p99 |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    print(f"| Bridge call page -> native -> page (baseline: the engine's bare message) | {fmt(o50, ' ms', 3)} "
          f"| {fmt(o99, ' ms', 3)} | {fmt(b50, ' ms', 3)} | {fmt(b99, ' ms', 3)} | {ratio(o50, b50)} | {ratio(o99, b99)} |")
    print(f"| Event native -> page listener (baseline: bare script evaluation) | {fmt(e_o50, ' ms', 3)} "
          f"| {fmt(e_o99, ' ms', 3)} | {fmt(e_b50, ' ms', 3)} | {fmt(e_b99, ' ms', 3)} | {ratio(e_o50, e_b50)} "
          f"| {ratio(e_o99, e_b99)} |")
    print(f"| Minimize -> collapse event in the page (window manager included; no baseline) | {fmt(m50, ' ms', 3)} "
          f"| {fmt(m99, ' ms', 3)} | | | | |")
    print(f"| of which: toolkit sees the minimize -> page listener (baseline: event delivery) | {fmt(n50, ' ms', 3)} "
          f"| {fmt(n99, ' ms', 3)} | {fmt(e_o50, ' ms', 3)} | {fmt(e_o99, ' ms', 3)} | {ratio(n50, e_o50)} "
          f"| {ratio(n99, e_o99)} |")

    p_beyond, p_beyond90 = grab(r"of which beyond the 50 ms wait\s+p50\s+([\d.]+) ms\s+p90\s+([\d.]+)", paste_out, 2)
    p_arrive, p_arrive90 = grab(r"call -> text in the target field\s+p50\s+([\d.]+) ms\s+p90\s+([\d.]+)", paste_out, 2)
    p_wait = grab(r"baseline = the 50 ms wait measured alone \(p50 ([\d.]+) ms\)", paste_out)[0]
    print("\n| Paste (`wklej_tekst`) | p50 | p90 | baseline: the 50 ms wait alone, p50 |")
    print("|---|---:|---:|---:|")
    print(f"| Call -> reply, minus the fixed 50 ms | {fmt(p_beyond, ' ms', 3)} | {fmt(p_beyond90, ' ms', 3)} "
          f"| {fmt(p_wait, ' ms', 3)} |")
    print(f"| Call -> text in the target field | {fmt(p_arrive, ' ms', 3)} | {fmt(p_arrive90, ' ms', 3)} "
          f"| {fmt(p_wait, ' ms', 3)} |")

    for title, out in (("bridge (benchmarks/host)", bridge_out), ("events (event_bench)", events_out),
                       ("paste (benchmarks/paste)", paste_out)):
        print(f"\n<details><summary>Full output: {title}</summary>\n\n```\n{out}\n```\n</details>")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except HarnessError as err:
        print(f"compare: {err}", file=sys.stderr)
        sys.exit(1)
