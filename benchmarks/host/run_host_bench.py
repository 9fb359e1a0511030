"""Host measurements, printed (never a pass/fail): start-up to the page's first load, RSS and PSS
of the panel's process tree once idle, and the bridge round trip against the engine's own.

Usage: run_host_bench.py --panel <orvella_e2e_panel> --bridge-bench <orvella_bridge_bench> [--starts N]
Starts its own Xvfb + openbox (tests/e2e/harness.py) and stops everything it started.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from harness import PANEL_ADDRESS, Session  # noqa: E402


def children(pid):
    kids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                kids.append(int(entry))
        except OSError:
            pass
    return kids


def tree(pid):
    out = [pid]
    for kid in children(pid):
        out.extend(tree(kid))
    return out


def memory_kib(pids):
    rss = pss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--panel", required=True)
    parser.add_argument("--bridge-bench", required=True)
    parser.add_argument("--starts", type=int, default=3)
    args = parser.parse_args()

    with Session() as s:
        startups, rss, pss, procs = [], [], [], []
        for _ in range(args.starts):
            mark = s.web.agent_count()
            t0 = time.time()
            panel = s.start_panel(args.panel)
            page = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS, after=mark)
            load = page.eval("""
                await new Promise((r) => document.readyState === 'complete' ? r() : addEventListener('load', r));
                const nav = performance.getEntriesByType('navigation')[0];
                return performance.timeOrigin + nav.loadEventStart;""")
            startups.append(load / 1000.0 - t0)
            time.sleep(2.0)  # idle
            pids = tree(panel.proc.pid)
            r, p = memory_kib(pids)
            rss.append(r)
            pss.append(p)
            procs.append(len(pids))
            panel.stop()

        print(f"start-up to first load (process start -> load event), {args.starts} starts:")
        print(f"  median {statistics.median(startups) * 1000:7.0f} ms   min {min(startups) * 1000:7.0f} ms"
              f"   max {max(startups) * 1000:7.0f} ms")
        print(f"memory of the process tree once idle ({statistics.median(procs):.0f} processes):")
        print(f"  RSS median {statistics.median(rss) / 1024:7.1f} MiB   PSS median {statistics.median(pss) / 1024:7.1f} MiB")
        sys.stdout.flush()

        try:
            done = subprocess.run([args.bridge_bench], env=s.base_env(), stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=300)
            print(done.stdout.decode(errors="replace").rstrip())
        except subprocess.TimeoutExpired:  # run() has killed it
            print("bridge round trip: the bench did not finish within 300 s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
