#!/usr/bin/env python3
"""Side-by-side benchmarks on the same local demo page, repeated in runs; prints tables (Markdown).

    python3 benchmarks/compare/compare.py --build-dir build/demo/bench [--runs 3] [--starts 3] [--idle 3]
    python3 benchmarks/compare/compare.py --build-dir build/demo/bench --levers   (engine settings, one by one)

(benchmarks/compare/run.sh builds everything and runs this.) Measured here:
  - start-up to the page's first load event, and RSS/PSS of the whole process tree once idle,
    for our panel (development flavour), a bare WebKitGTK window of our own with the engine's
    defaults (the baseline), the same window with the DMA-BUF renderer off by environment and
    Chromium in app mode with the flags that keep it off the network (both for context), with
    the start-up split into phases by the page's navigation timing;
Run from here, their figures parsed into the tables and their full output printed below:
  - the bridge round trip against the engine's bare message (benchmarks/host, orvella_bridge_bench);
  - event delivery native -> page and minimize -> event in the page (event_bench.cpp);
  - large payloads: `wklej_tekst` with 1 MB and 10 MB of text and an event with 1 MB, time and peak
    memory against the bare engine carrying the same bytes (benchmarks/host, orvella_payload_bench);
  - the paste: call -> reply beyond the fixed 50 ms, and call -> text in the target
    (benchmarks/paste, orvella_paste_benchmark).
Every figure is taken in each of --runs runs (subjects alternating), and printed as the ratio of
each run, their median and their spread, beside the goal where there is one.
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


# Where the start-up goes, from the page's navigation timing (see phases()).
PHASES = [("launch", "process start -> the engine starts the navigation"),
          ("request", "navigation start -> request sent"),
          ("response", "request sent -> response received"),
          ("dom", "response -> DOMContentLoaded handled"),
          ("load", "DOMContentLoaded -> load event"),
          ("report", "load event -> its report at the server")]


def phases(total_s, started_wall, words):
    """{phase: ms} of one start from the page's timing report (origin, requestStart, responseEnd,
    domContentLoadedEventEnd, loadEventStart), or None without one."""
    try:
        origin, request, response, dom, load = (float(w) for w in words or ())
    except ValueError:
        return None
    launch = origin - started_wall * 1000
    return {"launch": launch, "request": request, "response": response - request, "dom": dom - response,
            "load": load - dom, "report": total_s * 1000 - launch - load}


def measure_start(server, argv, env, idle):
    """(start-up s, RSS KiB, PSS KiB, processes, phases) of one start, or None when the page never loaded."""
    started = time.monotonic()
    started_wall = time.time()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)
    pids = [proc.pid]
    try:
        loaded = server.wait_report("load", after=started, timeout=60)
        if loaded is None:
            return None
        split = phases(loaded - started, started_wall, server.wait_report_words("timing", after=started, timeout=5))
        time.sleep(idle)
        pids = tree(proc.pid)
        rss, pss = memory_kib(pids)
        return loaded - started, rss, pss, len(pids), split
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


# Subjects of the start-up and memory figures.
OURS, BARE, CHROME = "Our panel", "Bare WebKitGTK", "Chromium --app"
# Context, not the goal's baseline: the bare window with the engine's DMA-BUF renderer switched off
# by its environment variable (what the test harness used to set for every subject).
BARE_ENV = "Bare, DMA-BUF renderer off (env)"

# The engine settings the panel might use, each on the bare window alone (benchmarks/compare/bare_webkit.cpp).
# (label, arguments, environment): the last one is an engine switch by environment only, for context.
LEVERS = [
    ("cache model: document viewer", ["--cache-model=document-viewer"], {}),
    ("back/forward (page) cache off", ["--no-page-cache"], {}),
    ("hardware acceleration: never", ["--hardware-acceleration=never"], {}),
    ("memory pressure: 96 MiB limit", ["--memory-limit=96"], {}),
    ("DMA-BUF renderer off (environment)", [], {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"}),
]

# The large payloads: (kind, bytes, repetitions).
PAYLOADS = [("paste", 1 << 20, 8), ("paste", 10 << 20, 4), ("event", 1 << 20, 8)]


def mib_label(n):
    return f"{n >> 20} MB"


def start_memory(server, session, scratch, subjects, starts, idle, run_index):
    """{name: [(start-up s, RSS KiB, PSS KiB, processes), ...]}; the order of subjects turns every start."""
    results = {name: [] for name, _ in subjects}
    for i in range(starts):
        shift = (run_index + i) % len(subjects)
        for name, make_argv in subjects[shift:] + subjects[:shift]:
            env = fresh_env(session, scratch)
            argv = make_argv(env)
            if argv is None or not os.path.exists(argv[0]):
                continue
            figures = measure_start(server, argv, env, idle)
            if figures is not None:
                results[name].append(figures)
    return results


def median_of(rows, index):
    values = [r[index] for r in rows]
    return statistics.median(values) if values else None


def payload_figures(exe, env, kind, size, reps, subject):
    out = run_program([exe, kind, str(size), subject, str(reps)], env, timeout=300)
    m = re.search(r"payload \S+ bytes \d+ subject \S+ n\s+\d+ p50 ([\d.]+) ms", out)
    p = re.search(r"payload \S+ bytes \d+ subject \S+ peak (-?\d+) KiB", out)
    return (float(m.group(1)) if m else None, int(p.group(1)) if p else None, out)


def one_run(args, exe, session, server, scratch, run_index):
    """Every figure of one run, ours and its baseline side by side."""
    subjects = [(OURS, lambda env: [exe["panel"]]), (BARE, lambda env: [exe["bare"], server.address]),
                (BARE_ENV, lambda env: env.update(WEBKIT_DISABLE_DMABUF_RENDERER="1") or [exe["bare"], server.address])]
    if args.chromium:
        subjects.append((CHROME, lambda env: chromium_argv(server.address,
                                                           tempfile.mkdtemp(prefix="chromium-", dir=scratch))))
    starts = start_memory(server, session, scratch, subjects, args.starts, args.idle, run_index)
    run = {"starts": starts}
    for name in starts:
        run[("start", name)] = median_of(starts[name], 0)
        run[("rss", name)] = median_of(starts[name], 1)
        run[("pss", name)] = median_of(starts[name], 2)
        run[("procs", name)] = median_of(starts[name], 3)

    env = session.base_env()
    run["bridge_out"] = bridge = run_program([exe["bridge"]], env)
    run["bridge"] = grab(r"bare engine message\s+p50\s+([\d.]+) ms\s+p99\s+([\d.]+)", bridge, 2) + \
        grab(r"page bridge \(checked call\)\s+p50\s+([\d.]+) ms\s+p99\s+([\d.]+)", bridge, 2)
    run["events_out"] = events = run_program([exe["events"]], env)
    run["events"] = grab(r"bare engine script evaluation\s+n\s+\d+\s+p50\s+([\d.]+) ms\s+p99\s+([\d.]+)", events, 2) + \
        grab(r"host emit -> page listener\s+n\s+\d+\s+p50\s+([\d.]+) ms\s+p99\s+([\d.]+)", events, 2) + \
        grab(r"minimize -> listener\s+n\s+\d+\s+p50\s+([\d.]+) ms", events) + \
        grab(r"of which after the toolkit saw it\s+n\s+\d+\s+p50\s+([\d.]+) ms", events)

    if args.payloads:
        outs = []
        for kind, size, reps in PAYLOADS:
            order = ("ours", "bare") if run_index % 2 == 0 else ("bare", "ours")
            for subject in order:
                ms, peak, out = payload_figures(exe["payload"], env, kind, size, reps, subject)
                run[("payload", kind, size, subject)] = (ms, peak)
                outs.append(out)
        run["payload_out"] = "\n".join(outs)
    return run


def paste_run(exe):
    out = run_program([exe["paste"]], {k: v for k, v in os.environ.items() if k != "DISPLAY"})
    return {"out": out,
            "beyond": grab(r"of which beyond the 50 ms wait\s+p50\s+([\d.]+) ms", out)[0],
            "arrive": grab(r"call -> text in the target field\s+p50\s+([\d.]+) ms", out)[0],
            "wait": grab(r"baseline = the 50 ms wait measured alone \(p50 ([\d.]+) ms\)", out)[0]}


def div(a, b):
    return None if a is None or not b else a / b


def summary(values):
    """(median, min, max) of the values that exist."""
    got = [v for v in values if v is not None]
    if not got:
        return None, None, None
    return statistics.median(got), min(got), max(got)


def cells(values, digits=2):
    return " | ".join(fmt(v, "", digits) for v in values)


def goal_row(label, values, goal, rule, digits=2):
    """One row: the ratio of every run, the median, the spread and whether the goal holds."""
    med, lo, hi = summary(values)
    if med is None:
        verdict = "n/a"
    elif rule == "median":
        verdict = "met" if med <= goal else "**not met**"
    elif rule == "all":
        verdict = "met" if all(v is not None and v <= goal for v in values) else "**not met**"
    else:
        verdict = ""
    goal_text = "" if goal is None else (f"≤ {goal:g}" + (" in every run" if rule == "all" else ""))
    spread = "n/a" if med is None else f"{lo:.{digits}f}–{hi:.{digits}f}"
    print(f"| {label} | {goal_text} | {cells(values, digits)} | {fmt(med, '', digits)} | {spread} | {verdict} |")


def print_comparison(args, runs, pastes, address):
    n = len(runs)
    print(f"# Side-by-side benchmarks, {datetime.date.today().isoformat()}")
    print(f"\n{n} runs; in each, {args.starts} cold starts per subject (empty data folders, subjects taking "
          f"turns), memory {args.idle:g} s after the load event, then the bridge, event, payload and paste "
          f"programs. Page: the demo page on {address}. Ratios are ours / the bare engine of the same run; "
          f"the median and the spread (min–max) are over the runs.\n")
    head = " | ".join(f"run {i + 1}" for i in range(n))
    print(f"| Figure (ratio ours / bare) | goal | {head} | median | spread | |")
    print("|---|---|" + "---:|" * n + "---:|---:|---|")
    goal_row("Idle PSS of the process tree", [div(r[("pss", OURS)], r[("pss", BARE)]) for r in runs], 0.8, "median")
    goal_row("Idle RSS of the process tree", [div(r[("rss", OURS)], r[("rss", BARE)]) for r in runs], 0.8, "median")
    goal_row("Start-up to the page's load event", [div(r[("start", OURS)], r[("start", BARE)]) for r in runs], 1.0,
             "median")
    goal_row("Bridge round trip p50", [div(r["bridge"][2], r["bridge"][0]) for r in runs], 1.2, "all")
    goal_row("Bridge round trip p99", [div(r["bridge"][3], r["bridge"][1]) for r in runs], None, "")
    goal_row("Event delivery p50 (emit / bare script)", [div(r["events"][2], r["events"][0]) for r in runs], None, "")
    if args.payloads:
        for kind, size, _ in PAYLOADS:
            what = "`wklej_tekst`" if kind == "paste" else "event"
            for index, name in ((0, "time p50"), (1, "peak memory")):
                values = [div(r[("payload", kind, size, "ours")][index], r[("payload", kind, size, "bare")][index])
                          for r in runs if ("payload", kind, size, "ours") in r]
                goal_row(f"{what} {mib_label(size)}: {name}", values, None, "")
    med, lo, hi = summary([p["beyond"] for p in pastes])
    verdict = "n/a" if med is None else ("met" if med < 2 else "**not met**")
    spread = "n/a" if med is None else f"{lo:.3f}–{hi:.3f}"
    print(f"| Paste: clipboard work beyond the fixed 50 ms, p50 (ms, not a ratio) | < 2 ms | "
          f"{cells([p['beyond'] for p in pastes], 3)} | {fmt(med, '', 3)} | {spread} | {verdict} |")

    names = [OURS, BARE, BARE_ENV] + ([CHROME] if args.chromium else [])
    print("\nMedians over the runs (each run's value is the median of its starts):\n")
    print("| Figure | " + " | ".join(names) + " |")
    print("|---|" + "---:|" * len(names))
    ms = lambda s: None if s is None else s * 1000  # noqa: E731
    mib = lambda k: None if k is None else k / 1024  # noqa: E731
    for label, key, conv, unit, digits in (("Start-up to the load event", "start", ms, " ms", 0),
                                           ("RSS of the process tree, idle", "rss", mib, " MiB", 1),
                                           ("PSS of the process tree, idle", "pss", mib, " MiB", 1),
                                           ("Processes in the tree", "procs", lambda v: v, "", 0)):
        row = [summary([conv(r.get((key, name))) for r in runs])[0] for name in names]
        print(f"| {label} | " + " | ".join(fmt(v, unit, digits) for v in row) + " |")
    print("\nWhere the start-up goes (the engine's navigation timing; medians over every start, ms):\n")
    print("| Phase | " + " | ".join(names) + " |")
    print("|---|" + "---:|" * len(names))
    for key, label in PHASES:
        row = [summary([s[4][key] for r in runs for s in r["starts"].get(name, []) if s[4]])[0] for name in names]
        print(f"| {label} | " + " | ".join(fmt(v, " ms", 0) for v in row) + " |")
    reached = ", ".join(f"{name} {sum(len(r['starts'].get(name, [])) for r in runs)}/{n * args.starts}" for name in names)
    print(f"\nStarts that reached the load event: {reached}")

    print("\n| Latency, medians over the runs | ours p50 | bare p50 | ours p99 | bare p99 |")
    print("|---|---:|---:|---:|---:|")
    b = [summary([r["bridge"][i] for r in runs])[0] for i in range(4)]
    e = [summary([r["events"][i] for r in runs])[0] for i in range(6)]
    print(f"| Bridge call page -> native -> page (bare: the engine's reply-capable message) | {fmt(b[2], ' ms', 3)} "
          f"| {fmt(b[0], ' ms', 3)} | {fmt(b[3], ' ms', 3)} | {fmt(b[1], ' ms', 3)} |")
    print(f"| Event native -> page listener (bare: script evaluation) | {fmt(e[2], ' ms', 3)} | {fmt(e[0], ' ms', 3)} "
          f"| {fmt(e[3], ' ms', 3)} | {fmt(e[1], ' ms', 3)} |")
    print(f"| Minimize -> collapse event in the page (window manager included; no baseline) | {fmt(e[4], ' ms', 3)} "
          f"| | | |")
    print(f"| of which: toolkit sees the minimize -> page listener | {fmt(e[5], ' ms', 3)} | | | |")
    if args.payloads:
        print("\n| Large payload, medians over the runs | ours p50 | bare p50 | ours peak | bare peak |")
        print("|---|---:|---:|---:|---:|")
        for kind, size, _ in PAYLOADS:
            what = "`wklej_tekst` (call -> reply)" if kind == "paste" else "event (emit -> listener)"
            o = [summary([r[("payload", kind, size, "ours")][i] for r in runs if ("payload", kind, size, "ours") in r])[0]
                 for i in (0, 1)]
            bb = [summary([r[("payload", kind, size, "bare")][i] for r in runs if ("payload", kind, size, "bare") in r])[0]
                  for i in (0, 1)]
            print(f"| {what}, {mib_label(size)} | {fmt(o[0], ' ms', 1)} | {fmt(bb[0], ' ms', 1)} "
                  f"| {fmt(mib(o[1]), ' MiB', 1)} | {fmt(mib(bb[1]), ' MiB', 1)} |")
    p = [summary([x[k] for x in pastes])[0] for k in ("beyond", "arrive", "wait")]
    print(f"\n| Paste (`wklej_tekst`), medians over the runs | p50 |\n|---|---:|\n"
          f"| Call -> reply, beyond the fixed 50 ms | {fmt(p[0], ' ms', 3)} |\n"
          f"| Call -> text in the target field | {fmt(p[1], ' ms', 3)} |\n"
          f"| The 50 ms wait alone | {fmt(p[2], ' ms', 3)} |")

    last = runs[-1]
    outputs = [("bridge (benchmarks/host), last run", last["bridge_out"]),
               ("events (event_bench), last run", last["events_out"]),
               ("paste (benchmarks/paste), last run", pastes[-1]["out"])]
    if args.payloads:
        outputs.insert(2, ("large payloads (benchmarks/host/payload_bench.cpp), last run", last["payload_out"]))
    for title, out in outputs:
        print(f"\n<details><summary>Full output: {title}</summary>\n\n```\n{out}\n```\n</details>")


def print_levers(args, rows, address):
    """rows: {label: [{(figure, 'lever'|'default'): value}, ...] per run}."""
    print(f"# Engine settings, one at a time, on the bare window, {datetime.date.today().isoformat()}")
    print(f"\n{args.runs} runs; in each, {args.starts} cold starts of the bare window with the setting and "
          f"{args.starts} without, taking turns; memory {args.idle:g} s after the load event; page: {address}. "
          f"Ratios: with / without, median over the runs (spread min–max).\n")
    print("| Setting | PSS | RSS | start-up | PSS with / without (median) |")
    print("|---|---:|---:|---:|---:|")
    mib = lambda k: None if k is None else k / 1024  # noqa: E731
    for label, per_run in rows.items():
        line = []
        for key in ("pss", "rss", "start"):
            med, lo, hi = summary([div(r[(key, "lever")], r[(key, "default")]) for r in per_run])
            line.append("n/a" if med is None else f"{med:.2f} ({lo:.2f}–{hi:.2f})")
        pss_lever = summary([mib(r[("pss", "lever")]) for r in per_run])[0]
        pss_default = summary([mib(r[("pss", "default")]) for r in per_run])[0]
        print(f"| {label} | " + " | ".join(line) + f" | {fmt(pss_lever, ' MiB')} / {fmt(pss_default, ' MiB')} |")


def main():
    parser = argparse.ArgumentParser(description="Side-by-side benchmarks on the demo page")
    parser.add_argument("--build-dir", required=True, help="the build of benchmarks/compare/CMakeLists.txt")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--starts", type=int, default=3, help="cold starts per subject in each run")
    parser.add_argument("--idle", type=float, default=3.0, help="seconds after the load before memory is read")
    parser.add_argument("--no-chromium", dest="chromium", action="store_false", help="leave Chromium out")
    parser.add_argument("--no-payloads", dest="payloads", action="store_false", help="leave the large payloads out")
    parser.add_argument("--levers", action="store_true",
                        help="instead: each engine setting on the bare window against its defaults")
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    exe = {
        "panel": os.path.join(build, "orvella", "src", "app", "orvella"),
        "bare": os.path.join(build, "orvella_compare_bare_webkit"),
        "events": os.path.join(build, "orvella_compare_event_bench"),
        "bridge": os.path.join(build, "orvella", "benchmarks", "host", "orvella_bridge_bench"),
        "payload": os.path.join(build, "orvella", "benchmarks", "host", "orvella_payload_bench"),
        "paste": os.path.join(build, "orvella", "benchmarks", "paste", "orvella_paste_benchmark"),
    }
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    if args.levers:
        args.chromium = False
    if args.chromium and shutil.which("chromium") is None:
        print("compare: Chromium is not installed (scripts/install-deps.sh bench); leaving it out", file=sys.stderr)
        args.chromium = False

    with Session() as session, DemoServer(port=PORT) as server:
        scratch = session.workdir
        if args.levers:
            rows = {}
            for label, flags, extra in LEVERS:
                subjects = [("lever", lambda env, f=flags, x=extra: env.update(x) or [exe["bare"], *f, server.address]),
                            ("default", lambda env: [exe["bare"], server.address])]
                per_run = []
                for run_index in range(args.runs):
                    starts = start_memory(server, session, scratch, subjects, args.starts, args.idle, run_index)
                    per_run.append({(key, name): median_of(starts[name], index) for name in starts
                                    for key, index in (("start", 0), ("rss", 1), ("pss", 2))})
                rows[label] = per_run
            print_levers(args, rows, server.address)
            return 0
        runs = [one_run(args, exe, session, server, scratch, i) for i in range(args.runs)]
    # The paste program runs its own X session, after ours has ended.
    pastes = [paste_run(exe) for _ in range(args.runs)]
    print_comparison(args, runs, pastes, f"http://localhost:{PORT}/app/desktop/panel")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except HarnessError as err:
        print(f"compare: {err}", file=sys.stderr)
        sys.exit(1)
