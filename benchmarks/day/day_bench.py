"""A working day on the Linux panel, played fast: page calls, navigations, minimize/restore
cycles, pastes into another program and failed loads, in rounds. After the first round (the
warm-up) and after every later one it prints the panel's memory, open descriptors and threads,
and those of the engine's processes (its web and network processes); at the end, the growth since the warm-up against the
goal (memory under 5 %, descriptors and threads not at all). Figures only: it never fails on one.

Usage: day_bench.py --panel <orvella_e2e_panel> --fixture <orvella_text_fixture> [--scale S] [--rounds N]
                    [--only ACTIVITY[,ACTIVITY...]] [--detail]
A day is 100,000 calls, 1,000 navigations, 1,000 minimize/restore cycles, 500 pastes and 200
failed loads; --scale 0.1 plays a tenth of it. --only plays just the named activities (calls,
navigations, minimizes, pastes, failed_loads), to tell which one makes a growth. --detail prints,
after every round, each engine process's threads by name and open descriptors by kind, and what
changed in them since the round before (a thread's name is the kernel's 15 characters: the
engine keeps a long name's end, so "ollector Thread" is its collector). Starts its own Xvfb + openbox, loopback servers,
the panel and the text fixture (tests/e2e/harness.py), and stops every one of them.
"""
import argparse
import collections
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from harness import APP_HOST, COLLAPSE_EVENT, PANEL_ADDRESS, HarnessError, Session, _children, stop_process, wait_until  # noqa: E402

DAY = {"calls": 100_000, "navigations": 1_000, "minimizes": 1_000, "pastes": 500, "failed_loads": 200}
OFFLINE = "orvella://localhost/offline"
BROKEN_PATH = "/desktop/panel-down"

# The page's side of the calls: a mix of what the service's page does all day (host operations,
# commands that answer without touching the desktop, refusals), in batches.
CALLS_SCRIPT = """
const n = %d;
const mix = [
  () => window.__ORVELLA__.invoke('window.inner_size', {}),
  () => window.__ORVELLA__.invoke('app.name', {}),
  () => window.__ORVELLA__.invoke('ustaw_bez_fokusa', { enabled: false }),
  () => window.__ORVELLA__.invoke('otworz_w_przegladarce', { url: 'ftp://example.com/' }),
  () => window.__ORVELLA__.invoke('wklej_tekst', {}),
  () => window.__ORVELLA__.invoke('plugin:nie|istnieje', {}),
];
let failed = 0;
for (let i = 0; i < n; ++i) { try { await mix[i %% mix.length](); } catch (e) { failed += 1; } }
return failed;
"""


def process_figures(pid):
    """(RSS KiB, open descriptors, threads) of one process; zeros when it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            status = dict(line.split(":", 1) for line in f if ":" in line)
        rss = int(status.get("VmRSS", "0 kB").split()[0])
        threads = int(status.get("Threads", "0").strip())
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        return rss, fds, threads
    except (OSError, ValueError):
        return 0, 0, 0


def _socket_kinds(pid):
    """inode -> kind ("tcp", "udp", "unix", "netlink") of the sockets in the process's network namespace."""
    kinds = {}
    for table, kind in (("tcp", "tcp"), ("tcp6", "tcp"), ("udp", "udp"), ("udp6", "udp"), ("netlink", "netlink")):
        try:
            with open(f"/proc/{pid}/net/{table}") as f:
                lines = f.read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            # tcp/udp: inode is the tenth field; netlink: the last.
            inode = fields[9] if kind != "netlink" else fields[-1]
            kinds[inode] = kind
    try:
        with open(f"/proc/{pid}/net/unix") as f:
            for line in f.read().splitlines()[1:]:
                fields = line.split()
                if len(fields) >= 7:
                    kinds[fields[6]] = "unix"
    except OSError:
        pass
    return kinds


def _descriptor_kind(target, sockets, workdir):
    if target.startswith("socket:["):
        return "socket " + sockets.get(target[8:-1], "other")
    if target.startswith("pipe:"):
        return "pipe"
    if target.startswith("anon_inode:"):
        return target[len("anon_inode:"):].strip("[]")
    if target.startswith("/memfd:"):
        return "memfd " + target[len("/memfd:"):].replace(" (deleted)", "")
    if workdir and target.startswith(workdir):
        target = "<session>" + target[len(workdir):]
    # Numbered files of one kind (shared memory, temporary files) count as one path.
    return "file " + re.sub(r"\d+", "N", target)


def process_detail(pid, workdir=None):
    """(threads by name, open descriptors by kind) of one process, as Counters; empty when it is gone."""
    threads = collections.Counter()
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/comm") as f:
                    threads[f.read().strip()] += 1
            except OSError:
                pass
    except OSError:
        pass
    fds = collections.Counter()
    sockets = _socket_kinds(pid)
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                fds[_descriptor_kind(os.readlink(f"/proc/{pid}/fd/{fd}"), sockets, workdir)] += 1
            except OSError:
                pass
    except OSError:
        pass
    return threads, fds


def _comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def _changes(before, after):
    """'name +n' / 'name -n' for every count that moved, largest moves first."""
    moved = [(after.get(k, 0) - before.get(k, 0), k) for k in set(before) | set(after)]
    moved = sorted(((d, k) for d, k in moved if d), key=lambda m: (-abs(m[0]), m[1]))
    return ", ".join(f"{k} {d:+d}" for d, k in moved) or "none"


def _listing(counts):
    return ", ".join(f"{k} {n}" for k, n in sorted(counts.items(), key=lambda c: (-c[1], c[0])))


class Day:
    def __init__(self, session, args):
        self.s = session
        self.args = args
        self.panel = session.start_panel(args.panel, {"ORVELLA_TEST_REPORT_PAGES": "1"})
        self.window = self.panel.window_id()
        self.top = session.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS, timeout=60)
        self.top.eval("""window.__collapses = 0;
            await window.__ORVELLA__.listen(%r, () => { window.__collapses += 1; }); return true;""" % COLLAPSE_EVENT)
        self.fixture = subprocess.Popen([args.fixture], env=session.base_env(), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ready = self.fixture.stdout.readline().decode().split()
        if not ready or ready[0] != "ready":
            raise RuntimeError(f"the text fixture did not start: {ready}")
        session.web.status(APP_HOST, BROKEN_PATH, 500)
        self.done = {k: 0 for k in DAY}
        self.notes = []

    def fixture_command(self, line):
        self.fixture.stdin.write((line + "\n").encode())
        self.fixture.stdin.flush()
        head = self.fixture.stdout.readline().decode().split()
        if head and head[0] in ("text", "clipboard") and len(head) == 2:
            body = self.fixture.stdout.read(int(head[1]) + 1)
            return body[:-1].decode(errors="replace")
        return " ".join(head)

    def new_top(self, mark, timeout=30):
        self.top = self.s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS, timeout, after=mark)
        self.top.eval("""window.__collapses = 0;
            await window.__ORVELLA__.listen(%r, () => { window.__collapses += 1; }); return true;""" % COLLAPSE_EVENT)

    def calls(self, n):
        batch = 5000
        while n > 0:
            part = min(batch, n)
            self.top.eval(CALLS_SCRIPT % part, timeout=300)
            n -= part
            self.done["calls"] += part

    def navigations(self, n):
        for _ in range(n):
            mark = self.s.web.agent_count()
            self.s.web.navigate(self.top, PANEL_ADDRESS)
            self.new_top(mark)
            self.done["navigations"] += 1

    def minimizes(self, n):
        before = self.top.eval("return window.__collapses;")
        for _ in range(n):
            self.s.x(["xdotool", "windowminimize", str(self.window)])
            wait_until(lambda: self.panel.map_state(self.window) == "IsViewable", 10, interval=0.01,
                       what="the panel back on the screen")
            self.done["minimizes"] += 1
        # A missing event is a finding, not a reason to throw the day's figures away.
        try:
            wait_until(lambda: self.top.eval("return window.__collapses;") >= before + n, 10,
                       what="one collapse event per minimize")
        except HarnessError:
            arrived = self.top.eval("return window.__collapses;") - before
            self.notes.append(f"minimizes: {arrived} collapse events for {n} minimizes")

    def pastes(self, n):
        self.fixture_command("clear")
        self.fixture_command("focus")
        time.sleep(0.2)
        arrived = 0
        for i in range(n):
            text = f"wizyta {self.done['pastes']}: zalecenia bez zmian. "
            reply = self.top.invoke("wklej_tekst", {"text": text})
            if reply == ("ok", None):
                arrived += 1
            self.done["pastes"] += 1
            # Room for the write-back, as between a doctor's pastes.
            time.sleep(0.35)
        field = self.fixture_command("text")
        if arrived < n or field.count("zalecenia bez zmian") < arrived:
            self.notes.append(f"pastes: {arrived} of {n} answered ok, {field.count('zalecenia bez zmian')} arrived")

    def failed_loads(self, n):
        for _ in range(n):
            mark = len(self.panel.shown_pages())
            agents = self.s.web.agent_count()
            self.top.post("location.href = %r; return null;" % f"https://{APP_HOST}{BROKEN_PATH}")
            shown = wait_until(lambda: next((p for p in self.panel.shown_pages()[mark:] if p["href"] == OFFLINE), None),
                               20, what="the offline page")
            x, y = shown["buttons"]["retry"]
            self.s.x(["xdotool", "mousemove", "--window", str(self.window), str(x), str(y), "click", "1"])
            self.new_top(agents)
            self.done["failed_loads"] += 1

    def figures(self):
        panel = process_figures(self.panel.proc.pid)
        # The engine's web and network processes are the panel's children.
        engine = [process_figures(pid) for pid in _children(self.panel.proc.pid)]
        return {"panel": panel, "web": tuple(sum(f[i] for f in engine) for i in range(3)), "web_processes": len(engine)}

    def engine_detail(self):
        """{(process name, pid): (RSS KiB, threads by name, descriptors by kind)} of the engine's processes."""
        return {(_comm(pid), pid): (process_figures(pid)[0], *process_detail(pid, self.s.workdir))
                for pid in sorted(_children(self.panel.proc.pid))}

    def round(self, share):
        plan = {k: (max(1, round(v * self.args.scale * share)) if k in self.args.only else 0) for k, v in DAY.items()}
        started = time.monotonic()
        self.calls(plan["calls"])
        if plan["minimizes"] // 2:
            self.minimizes(plan["minimizes"] // 2)
        self.navigations(plan["navigations"])
        if plan["pastes"]:
            self.pastes(plan["pastes"])
        if plan["minimizes"] - plan["minimizes"] // 2:
            self.minimizes(plan["minimizes"] - plan["minimizes"] // 2)
        self.failed_loads(plan["failed_loads"])
        # Let the engine's timers and the write-backs settle before looking.
        time.sleep(3)
        return time.monotonic() - started


def print_detail(now, before, when, full=True):
    """Each engine process's memory, threads and descriptors: what it holds now (with full, by name and
    kind) and what moved since `before` (matched by process name: a replaced process shows as moved)."""
    before_by_name = {name: counts for (name, _), counts in (before or {}).items()}
    for (name, pid), (rss, threads, fds) in now.items():
        print(f"  {when}: {name} (pid {pid}): RSS {rss / 1024:.1f} MiB, {sum(threads.values())} threads, "
              f"{sum(fds.values())} fds", flush=True)
        if full:
            print(f"    threads: {_listing(threads)}")
            print(f"    fds:     {_listing(fds)}")
        if name in before_by_name:
            old_rss, old_threads, old_fds = before_by_name[name]
            print(f"    RSS moved: {(rss - old_rss) / 1024:+.1f} MiB")
            print(f"    threads moved: {_changes(old_threads, threads)}")
            print(f"    fds moved:     {_changes(old_fds, fds)}", flush=True)


def growth(first, last):
    return (last - first) / first * 100 if first else 0.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--panel", required=True)
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--only", default=",".join(DAY),
                        help="comma-separated activities to play, of: " + ", ".join(DAY))
    parser.add_argument("--detail", action="store_true",
                        help="print each engine process's threads by name and descriptors by kind per round")
    args = parser.parse_args()
    args.only = {a.strip() for a in args.only.split(",") if a.strip()}
    unknown = args.only - set(DAY)
    if unknown or not args.only:
        parser.error(f"--only takes some of: {', '.join(DAY)} (got {', '.join(sorted(unknown)) or 'nothing'})")

    with Session() as s:
        day = Day(s, args)
        try:
            rows = []
            details = [day.engine_detail()] if args.detail else []
            if args.detail:
                print_detail(details[0], None, "at start")
            share = 1.0 / args.rounds
            for number in range(1, args.rounds + 1):
                took = day.round(share)
                rows.append((number, took, day.figures()))
                f = rows[-1][2]
                print(f"round {number:2d} ({took:6.1f} s): panel RSS {f['panel'][0] / 1024:7.1f} MiB, "
                      f"{f['panel'][1]:3d} fds, {f['panel'][2]:3d} threads | engine processes ({f['web_processes']}) "
                      f"RSS {f['web'][0] / 1024:7.1f} MiB, {f['web'][1]:3d} fds, {f['web'][2]:3d} threads", flush=True)
                if args.detail:
                    details.append(day.engine_detail())
                    print_detail(details[-1], details[-2], f"after round {number}")
            warm, end = rows[0][2], rows[-1][2]
            if args.detail and len(details) > 2:
                print_detail(details[-1], details[1], "since the warm-up (round 1)", full=False)
            print("\nplayed: " + ", ".join(f"{v} {k.replace('_', ' ')}" for k, v in day.done.items() if v))
            print("since the warm-up (round 1) to the end (goal: memory under 5 %, descriptors and threads +0):")
            for who in ("panel", "web"):
                rss0, fd0, th0 = warm[who]
                rss1, fd1, th1 = end[who]
                print(f"  {who:5s}  RSS {rss0 / 1024:7.1f} -> {rss1 / 1024:7.1f} MiB ({growth(rss0, rss1):+5.1f} %), "
                      f"fds {fd0} -> {fd1} ({fd1 - fd0:+d}), threads {th0} -> {th1} ({th1 - th0:+d})")
            for note in day.notes:
                print("  note: " + note)
        finally:
            day.fixture.stdin.close()
            stop_process(day.fixture)


if __name__ == "__main__":
    main()
