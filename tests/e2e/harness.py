"""End-to-end harness: a private X server with a window manager, the production address served
offline, and the real panel executable, with a way to run JavaScript in any page it shows.

    with Session() as s:                       # Xvfb (it picks a free display) + openbox, temp XDG dirs
        web = s.web                            # TLS server + plain server + CONNECT proxy (loopback)
        panel = s.start_panel(exe)             # the panel, pointed at the proxy, trusting the test cert
        page = web.wait_agent(lambda a: a.top and a.href.startswith("https://app.orvella.pl/"))
        page.eval("return await window.__ORVELLA__.invoke('app.name', {})")

Pages: every page the test server serves loads /__agent.js, which registers itself ("hello"
with its href and whether it is the top frame) and then long-polls the server for scripts to
run. A script is the body of an async function; its return value (JSON) or its exception comes
back to eval(). web.page(host, path, html) overrides what a path serves; by default every path
serves a bare page with the agent. web.redirect(host, path, location) answers a path with a 302,
web.delay(host, path, seconds) holds a path's answer back, web.status(host, path, code) answers it
with another HTTP status, web.service_down() and web.untrusted_certificate() make every new
tunnel fail or reach a server the panel does not trust (web.service_up() undoes both), and a page
may POST any JSON to /__record, which web.records() lists in arrival order (a page that is going
away can still report with navigator.sendBeacon).

Every process started here is stopped by its PID on every path (context managers); nothing
listens beyond 127.0.0.1.
"""

import http.server
import json
import os
import secrets
import select
import shutil
import signal
import socket
import socketserver
import ssl
import stat
import struct
import subprocess
import tempfile
import threading
import time
import urllib.parse

APP_HOST = "app.orvella.pl"
BASE_DOMAIN = "orvella.pl"
FOREIGN_HOST = "foreign.example"
OTHER_SUBDOMAIN = "evil.orvella.pl"
TLS_HOSTS = [APP_HOST, BASE_DOMAIN, OTHER_SUBDOMAIN, FOREIGN_HOST]
PANEL_ADDRESS = f"https://{APP_HOST}/desktop/panel"
COLLAPSE_EVENT = "panel://zwin-do-pigulki"


class HarnessError(Exception):
    pass


def wait_until(predicate, timeout, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def stop_process(proc, grace=3.0):
    """Stops one process we started, by its PID: SIGTERM, then SIGKILL."""
    if proc is None or proc.poll() is not None:
        return
    try:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=grace)
    except ProcessLookupError:
        pass


# --- The agent every served page loads ---------------------------------------------------------

AGENT_JS = r"""
(() => {
  const id = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const post = (path, body) => fetch(path, { method: 'POST', body: JSON.stringify(body), cache: 'no-store' });
  const top = window === window.top;
  window.__events = [];
  async function loop() {
    await post('/__agent/hello', { agent: id, href: location.href, top });
    for (;;) {
      let job;
      try {
        const r = await fetch('/__agent/poll?agent=' + id, { cache: 'no-store' });
        if (r.status !== 200) continue;
        job = await r.json();
      } catch (_) { await new Promise((res) => setTimeout(res, 200)); continue; }
      let result;
      try {
        const fn = new Function('return (async () => {' + job.code + '\n})();');
        const value = await fn();
        result = { ok: true, value: value === undefined ? null : value };
      } catch (err) {
        result = { ok: false, error: (err && err.name ? err.name + ': ' : '') + String(err && err.message !== undefined ? err.message : err) };
      }
      try { await post('/__agent/result', { agent: id, job: job.id, ...result }); } catch (_) {}
    }
  }
  loop();
})();
"""

DEFAULT_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>test page</title>
<script src="/__agent.js"></script></head><body style="background: rgba(20,120,200,0.9)">
<div data-orvella-drag-region style="height:30px">panel</div></body></html>"""


class Agent:
    def __init__(self, web, agent_id, href, top):
        self.web = web
        self.id = agent_id
        self.href = href
        self.top = top

    def eval(self, code, timeout=15.0):
        """Runs `code` as the body of an async function in the page; returns its value."""
        ok, value = self.web._run_job(self.id, code, timeout)
        if not ok:
            raise HarnessError(f"script failed in {self.href}: {value}")
        return value

    def try_eval(self, code, timeout=15.0):
        """Like eval(), but returns (ok, value-or-error)."""
        return self.web._run_job(self.id, code, timeout)

    def post(self, code):
        """Queues `code` for the page without waiting: for scripts that end the page they run in."""
        self.web._post_job(self.id, code)

    def invoke(self, command, args=None, timeout=15.0):
        """Calls the page interface; returns ("ok", value) or ("err", failure text)."""
        code = (
            "try { return ['ok', await window.__ORVELLA__.invoke(%s, %s)]; }"
            " catch (e) { return ['err', String(e)]; }" % (json.dumps(command), json.dumps(args or {}))
        )
        return tuple(self.eval(code, timeout))

    def __repr__(self):
        return f"Agent({self.href!r}, top={self.top})"


# --- Web: TLS server, plain server and CONNECT proxy on loopback --------------------------------

class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # A page that navigates away drops its long poll; that is not a test failure.
        pass


class Web:
    def __init__(self, workdir):
        self.workdir = workdir
        self.cert = os.path.join(workdir, "server.pem")
        self.key = os.path.join(workdir, "server.key")
        self._make_certificate()
        self._lock = threading.Condition()
        self._pages = {}
        self._redirects = {}
        self._delays = {}
        self._records = []
        self._statuses = {}
        self._tunnel_to = None  # None: the TLS server; else the port CONNECT tunnels reach
        self._tunnels = []      # the client side of every open tunnel
        self._agents = []
        self._jobs = {}      # agent id -> list of (job id, code)
        self._results = {}   # job id -> (ok, value)
        self.requests = []   # (scheme, host, path) of every request served
        self._servers = []
        self._threads = []
        self.tls_port = self._serve(tls=True)
        self.http_port = self._serve(tls=False)
        self.proxy_port = self._start_proxy()

    # Certificate: one self-signed leaf for every host the tests visit; made per run, never kept.
    def _make_certificate(self):
        san = ",".join(f"DNS:{h}" for h in TLS_HOSTS)
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
             "-keyout", self.key, "-out", self.cert, "-subj", f"/CN={APP_HOST}",
             "-addext", f"subjectAltName={san}"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def page(self, host, path, html):
        with self._lock:
            self._pages[(host, path)] = html

    def redirect(self, host, path, location):
        with self._lock:
            self._redirects[(host, path)] = location

    def delay(self, host, path, seconds):
        """Holds back the answer for that path by `seconds` (0: answer at once again)."""
        with self._lock:
            self._delays[(host, path)] = seconds

    def status(self, host, path, code):
        """Answers that path with the HTTP status `code` (None: 200 again)."""
        with self._lock:
            if code is None:
                self._statuses.pop((host, path), None)
            else:
                self._statuses[(host, path)] = code

    def service_down(self):
        """Tunnels reach a port nobody listens on, as when the server is stopped: the proxy
        answers 502, as proxies do when they cannot reach the host."""
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        self._switch_tunnels(port)

    def untrusted_certificate(self):
        """Tunnels reach a TLS server whose certificate the panel does not trust."""
        if not hasattr(self, "_untrusted_port"):
            cert, key = os.path.join(self.workdir, "untrusted.pem"), os.path.join(self.workdir, "untrusted.key")
            subprocess.run(
                ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", key,
                 "-out", cert, "-subj", f"/CN={APP_HOST}", "-addext", f"subjectAltName=DNS:{APP_HOST}"],
                check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self._untrusted_port = self._serve(tls=True, cert=(cert, key))
        self._switch_tunnels(self._untrusted_port)

    def service_up(self):
        """Tunnels reach the test TLS server again."""
        self._switch_tunnels(None)

    def _switch_tunnels(self, port):
        # Connections the engine keeps open would still reach the old server: they go.
        self._tunnel_to = port
        with self._lock:
            open_tunnels, self._tunnels = list(self._tunnels), []
        for sock in open_tunnels:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def records(self):
        with self._lock:
            return list(self._records)

    def _serve(self, tls, cert=None):
        web = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _host_and_path(self):
                parsed = urllib.parse.urlsplit(self.path)
                host = (self.headers.get("Host") or parsed.netloc or "").split(":")[0].lower()
                return host, parsed.path or "/", parsed.query

            def _send(self, status, body=b"", ctype="text/html; charset=utf-8"):
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                host, path, query = self._host_and_path()
                web.requests.append(("https" if tls else "http", host, path))
                if path == "/__agent.js":
                    return self._send(200, AGENT_JS.encode(), "text/javascript")
                if path == "/__agent/poll":
                    agent = urllib.parse.parse_qs(query).get("agent", [""])[0]
                    job = web._next_job(agent, 10.0)
                    if job is None:
                        return self._send(204)
                    return self._send(200, json.dumps({"id": job[0], "code": job[1]}).encode(), "application/json")
                if path == "/favicon.ico":
                    return self._send(404)
                with web._lock:
                    html = web._pages.get((host, path))
                    location = web._redirects.get((host, path))
                    delay = web._delays.get((host, path), 0)
                    status = web._statuses.get((host, path))
                if delay:
                    time.sleep(delay)
                if status is not None:
                    return self._send(status, b"<!doctype html><title>server error</title><p>Internal Server Error")
                if location is not None:
                    self.send_response(302)
                    self.send_header("Location", location)
                    self.send_header("Content-Length", "0")
                    self.send_header("Cache-Control", "no-store")
                    self.end_headers()
                    return None
                return self._send(200, (html or DEFAULT_PAGE).encode())

            def do_POST(self):
                host, path, _ = self._host_and_path()
                length = int(self.headers.get("Content-Length") or 0)
                body = json.loads(self.rfile.read(length) or b"{}")
                if path == "/__agent/hello":
                    with web._lock:
                        web._agents.append(Agent(web, body["agent"], body["href"], body["top"]))
                        web._lock.notify_all()
                elif path == "/__record":
                    with web._lock:
                        web._records.append(body)
                elif path == "/__agent/result":
                    with web._lock:
                        web._results[body["job"]] = (body["ok"], body.get("value") if body["ok"] else body.get("error"))
                        web._lock.notify_all()
                return self._send(204)

            def do_OPTIONS(self):
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Methods", "GET, POST")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Content-Length", "0")
                self.end_headers()

        server = _Server(("127.0.0.1", 0), Handler)
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*(cert or (self.cert, self.key)))
            server.socket = context.wrap_socket(server.socket, server_side=True)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        self._servers.append(server)
        self._threads.append(thread)
        return server.server_address[1]

    def _start_proxy(self):
        """CONNECT tunnels every host:port to the TLS server; plain requests go to the plain one."""
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        self._proxy_socket = listener
        self._proxy_stop = threading.Event()

        def pipe(a, b):
            try:
                while not self._proxy_stop.is_set():
                    ready, _, _ = select.select([a, b], [], [], 0.5)
                    for s in ready:
                        data = s.recv(65536)
                        if not data:
                            return
                        (b if s is a else a).sendall(data)
            except OSError:
                pass
            finally:
                for s in (a, b):
                    try:
                        s.close()
                    except OSError:
                        pass

        def handle(client):
            try:
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = client.recv(65536)
                    if not chunk:
                        client.close()
                        return
                    head += chunk
                first = head.split(b"\r\n", 1)[0].decode("latin-1")
                if first.upper().startswith("CONNECT "):
                    try:
                        upstream = socket.create_connection(("127.0.0.1", self._tunnel_to or self.tls_port))
                    except OSError:
                        # The server is not there: the connection is reset, as a stopped server's is.
                        client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        client.close()
                        return
                    with self._lock:
                        self._tunnels.append(client)
                    client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                    rest = head.split(b"\r\n\r\n", 1)[1]
                    if rest:
                        upstream.sendall(rest)
                else:
                    upstream = socket.create_connection(("127.0.0.1", self.http_port))
                    upstream.sendall(head)
                pipe(client, upstream)
            except OSError:
                client.close()

        def accept_loop():
            while not self._proxy_stop.is_set():
                try:
                    ready, _, _ = select.select([listener], [], [], 0.5)
                    if ready:
                        client, _ = listener.accept()
                        threading.Thread(target=handle, args=(client,), daemon=True).start()
                except OSError:
                    return

        thread = threading.Thread(target=accept_loop, daemon=True)
        thread.start()
        self._threads.append(thread)
        return listener.getsockname()[1]

    def _next_job(self, agent, timeout):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                jobs = self._jobs.get(agent)
                if jobs:
                    return jobs.pop(0)
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._lock.wait(remaining)

    def _post_job(self, agent, code):
        with self._lock:
            self._jobs.setdefault(agent, []).append((secrets.token_hex(8), code))
            self._lock.notify_all()

    def _run_job(self, agent, code, timeout):
        job = secrets.token_hex(8)
        with self._lock:
            self._jobs.setdefault(agent, []).append((job, code))
            self._lock.notify_all()
            deadline = time.monotonic() + timeout
            while job not in self._results:
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise HarnessError(f"no answer from the page agent within {timeout}s for: {code[:80]}")
                self._lock.wait(remaining)
            return self._results.pop(job)

    def wait_agent(self, predicate, timeout=30.0, after=0):
        """The first agent (registered at index >= after) that satisfies the predicate."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                for agent in self._agents[after:]:
                    if predicate(agent):
                        return agent
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    seen = [repr(a) for a in self._agents]
                    raise HarnessError(f"no matching page agent within {timeout}s; seen: {seen}")
                self._lock.wait(remaining)

    def agent_count(self):
        with self._lock:
            return len(self._agents)

    def navigate(self, agent, address, timeout=30.0):
        """Sends the top page to another address and returns the agent of the new page."""
        mark = self.agent_count()
        # Fire and forget: the navigation may cut off the agent's answer.
        self._post_job(agent.id, f"location.href = {json.dumps(address)}; return null;")
        return self.wait_agent(lambda a: a.top and a.href == address, timeout, after=mark)

    def close(self):
        self._proxy_stop.set()
        try:
            self._proxy_socket.close()
        except OSError:
            pass
        for server in self._servers:
            server.shutdown()
            server.server_close()


# --- X session and panel -----------------------------------------------------------------------

class Panel:
    def __init__(self, session, exe, extra_env=None):
        self.session = session
        self.log_path = os.path.join(session.workdir, f"panel-{secrets.token_hex(3)}.log")
        env = session.panel_env()
        env.update(extra_env or {})
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([exe], env=env, stdout=self._log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        self.started = time.monotonic()

    def window_id(self, timeout=20.0):
        def find():
            out = self.session.x(["xdotool", "search", "--name", "^Orvella$"], check=False)
            clients = self.session.client_list()
            for line in out.split():
                if line.strip().isdigit() and int(line) in clients:
                    return int(line)
            return None
        return wait_until(find, timeout, what="the panel window in the client list")

    def map_state(self, window):
        out = self.session.x(["xwininfo", "-id", str(window)])
        for line in out.splitlines():
            if "Map State:" in line:
                return line.split(":", 1)[1].strip()
        return ""

    def shown_pages(self):
        """What each page the panel finished loading showed, in order: {href, text, drag,
        buttons: {id: [x, y]}} (the test build reports them with ORVELLA_TEST_REPORT_PAGES=1)."""
        prefix = "orvella-test-page "
        return [json.loads(line[len(prefix):]) for line in self.log().splitlines() if line.startswith(prefix)]

    def log(self):
        self._log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def web_processes(self):
        """PIDs of the engine's web processes this panel runs now."""
        return [pid for pid in _children(self.proc.pid) if _comm(pid).startswith("WebKitWebProces")]

    def stop(self):
        stop_process(self.proc)
        self._log.close()


def _children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        out.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    return out


def _comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


class Session:
    """Xvfb + openbox on a free display, temporary XDG folders, the offline web, panels."""

    def __init__(self, compositor=False):
        self.compositor = compositor
        self.workdir = None
        self.display = None
        self._procs = []
        self._panels = []
        self.web = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def base_env(self):
        env = {k: v for k, v in os.environ.items() if k in ("PATH", "LANG", "LC_ALL", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")}
        home = os.path.join(self.workdir, "home")
        env.update({
            "DISPLAY": f":{self.display}",
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.workdir, "runtime"),
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent",
            "NO_AT_BRIDGE": "1",
            "GDK_BACKEND": "x11",
        })
        return env

    def panel_env(self):
        env = self.base_env()
        proxy = f"http://127.0.0.1:{self.web.proxy_port}"
        env.update({
            "https_proxy": proxy, "http_proxy": proxy, "HTTPS_PROXY": proxy, "HTTP_PROXY": proxy,
            "no_proxy": "", "NO_PROXY": "",
            "ORVELLA_TEST_CERT": self.web.cert,
            "ORVELLA_TEST_TLS_HOSTS": ",".join(TLS_HOSTS),
            "ORVELLA_TEST_MOCK_CAPTURE": "1",
        })
        return env

    def _start(self):
        self.workdir = tempfile.mkdtemp(prefix="orvella-e2e-")
        for sub in ("home/data", "home/config", "home/cache", "runtime"):
            os.makedirs(os.path.join(self.workdir, sub), exist_ok=True)
        os.chmod(os.path.join(self.workdir, "runtime"), 0o700)
        # Xvfb picks a free display itself and writes its number to the pipe: no race with
        # other sessions starting at the same time.
        read_end, write_end = os.pipe()
        try:
            xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                                     "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_end,))
            self._procs.append(xvfb)
            os.close(write_end)
            write_end = None
            number = b""
            deadline = time.monotonic() + 20
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
                chunk = os.read(read_end, 16) if ready else b""
                if not chunk:
                    raise HarnessError("Xvfb did not start")
                number += chunk
        finally:
            os.close(read_end)
            if write_end is not None:
                os.close(write_end)
        self.display = int(number.strip())
        wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.base_env(),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._procs.append(wm)
        wait_until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False),
                   30, what="openbox")
        if self.compositor and shutil.which("xcompmgr"):
            self._procs.append(subprocess.Popen(["xcompmgr", "-n"], env=self.base_env(),
                                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.web = Web(self.workdir)

    def x(self, argv, check=True):
        """Runs an X client tool on our display and returns its output."""
        result = subprocess.run(argv, env=self.base_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                timeout=20)
        if check and result.returncode != 0:
            raise HarnessError(f"{argv[0]} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode(errors="replace")

    def client_list(self):
        out = self.x(["xprop", "-root", "_NET_CLIENT_LIST"], check=False)
        if "#" not in out:
            return []
        return [int(w.strip(), 16) for w in out.split("#", 1)[1].split(",") if w.strip()]

    def start_panel(self, exe, extra_env=None):
        panel = Panel(self, exe, extra_env)
        self._panels.append(panel)
        return panel

    def close(self):
        for panel in reversed(self._panels):
            panel.stop()
        for proc in reversed(self._procs):
            stop_process(proc)
        if self.web:
            self.web.close()
        if self.workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)


class TextFixture:
    """A text-field program of tests/fixtures (text_fixture.cpp on X11, wayland_text_fixture.cpp on
    Wayland), driven over its stdin/stdout: it prints "ready ..." once its window is up (the rest
    of that line in `ready`), then answers one command a line; `text` and `clipboard` answers carry
    their bytes after a count."""

    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self._buffer = b""
        ready = self._line(20).split()
        if not ready or ready[0] != b"ready":
            raise HarnessError("the fixture did not start")
        self.ready = [int(field) for field in ready[1:]]

    def _fill(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
            raise HarnessError("the fixture did not answer")
        chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
        if not chunk:
            raise HarnessError("the fixture ended")
        self._buffer += chunk

    def _line(self, timeout=10):
        deadline = time.monotonic() + timeout
        while b"\n" not in self._buffer:
            self._fill(deadline)
        line, self._buffer = self._buffer.split(b"\n", 1)
        return line

    def _bytes(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while len(self._buffer) < count:
            self._fill(deadline)
        data, self._buffer = self._buffer[:count], self._buffer[count:]
        return data

    def request(self, command):
        self.proc.stdin.write(command.encode() + b"\n")
        self.proc.stdin.flush()
        head = self._line().decode()
        tag, _, size = head.partition(" ")
        if tag in ("text", "clipboard") and size != "none":
            return self._bytes(int(size) + 1)[:-1].decode()
        return "" if tag == "clipboard" else head

    def text(self):
        return self.request("text")

    def clipboard(self):
        return self.request("clipboard")

    def stop(self):
        stop_process(self.proc)


def install_fake_browser(session):
    """A default handler for http and https, in the panel's XDG folders, that records its argv.
    Install it before the panel starts. Returns a function that lists the launches so far."""
    home = os.path.join(session.workdir, "home")
    records = os.path.join(session.workdir, "browser")
    os.makedirs(records, exist_ok=True)
    os.makedirs(os.path.join(home, "data", "applications"), exist_ok=True)
    script = os.path.join(session.workdir, "fake-browser.sh")
    with open(script, "w") as f:
        f.write('#!/bin/sh\nout="%s/launch-$$"\n'
                'for a in "$@"; do printf \'%%s\\0\' "$a"; done > "$out.tmp" && mv "$out.tmp" "$out.rec"\n' % records)
    os.chmod(script, stat.S_IRWXU)
    with open(os.path.join(home, "data", "applications", "orvella-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n" % script)
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=orvella-test-browser.desktop\n"
                "x-scheme-handler/https=orvella-test-browser.desktop\n")

    def launches():
        found = sorted((os.path.getmtime(os.path.join(records, n)), n) for n in os.listdir(records) if n.endswith(".rec"))
        result = []
        for _, name in found:
            with open(os.path.join(records, name), "rb") as f:
                result.append([a.decode() for a in f.read().split(b"\0")[:-1]])
        return result
    return launches


# --- Small test runner: each test file is one ctest entry --------------------------------------

def run_tests(tests):
    """Runs (name, fn) pairs; prints one line each; exits non-zero when any failed."""
    import sys
    import traceback
    failed = []
    for name, fn in tests:
        start = time.monotonic()
        try:
            fn()
            print(f"[  OK  ] {name} ({time.monotonic() - start:.1f}s)", flush=True)
        except Exception:  # noqa: BLE001 - report every failure and go on
            failed.append(name)
            print(f"[ FAIL ] {name} ({time.monotonic() - start:.1f}s)", flush=True)
            traceback.print_exc()
    if failed:
        print("failed: " + ", ".join(failed), flush=True)
        sys.exit(1)
