"""The panel window as the window manager sees it, and web-view data that outlives a run."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_args  # noqa: E402
from harness import PANEL_ADDRESS, Session, run_tests, wait_until  # noqa: E402

ARGS = e2e_args.parse()


def web_process_environment(panel):
    """The environment the panel's engine web process was started with."""
    for pid in panel.web_processes():
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                return dict(v.split("=", 1) for v in f.read().decode().split("\0") if "=" in v)
        except OSError:
            continue
    raise AssertionError(f"no engine web process under {panel.proc.pid}")


def main():
    with Session() as s:
        panel = s.start_panel(ARGS.panel)
        page = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS)
        window = panel.window_id()

        def prop(name):
            return s.x(["xprop", "-id", str(window), name], check=False)

        def frameless_fixed_size_keep_above_window_titled_orvella():
            info = s.x(["xwininfo", "-id", str(window)])
            assert "Width: 340" in info and "Height: 560" in info, info
            assert "Depth: 32" in info, info  # the RGBA visual that transparency needs
            assert '"Orvella"' in prop("_NET_WM_NAME")
            assert "_NET_WM_STATE_ABOVE" in prop("_NET_WM_STATE")
            assert "_NET_WM_STATE_SKIP_TASKBAR" not in prop("_NET_WM_STATE")
            assert window in s.client_list()
            hints = prop("WM_NORMAL_HINTS")
            assert "minimum size: 340 by 560" in hints and "maximum size: 340 by 560" in hints, hints
            # Undecorated: the Motif hints ask for no decorations (second field 0x2 set, third 0).
            motif = prop("_MOTIF_WM_HINTS")
            assert "0x2, 0x0" in motif, motif

        def visible_and_active_at_start():
            assert panel.map_state(window) == "IsViewable"
            active = s.x(["xprop", "-root", "_NET_ACTIVE_WINDOW"])
            assert f"0x{window:x}" in active, (active, hex(window))

        def default_icon_is_set():
            icon = prop("_NET_WM_ICON")
            assert "Icon (32 x 32)" in icon, icon[:200]

        def zoom_keys_do_nothing():
            before = page.eval("return window.devicePixelRatio")
            s.x(["xdotool", "windowactivate", "--sync", str(window)], check=False)
            s.x(["xdotool", "key", "--window", str(window), "ctrl+plus", "ctrl+plus"], check=False)
            assert page.eval("await new Promise((r) => setTimeout(r, 300)); return window.devicePixelRatio") == before

        def drag_region_moves_the_frameless_window():
            def origin():
                info = s.x(["xwininfo", "-id", str(window)])
                values = dict(line.strip().split(":", 1) for line in info.splitlines() if "Absolute upper-left" in line)
                return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]))
            x0, y0 = origin()
            s.x(["xdotool", "mousemove", "--sync", str(x0 + 40), str(y0 + 10), "mousedown", "1"])
            for step in range(1, 6):
                s.x(["xdotool", "mousemove", "--sync", str(x0 + 40 + 20 * step), str(y0 + 10 + 10 * step)])
            s.x(["xdotool", "mouseup", "1"])
            moved = wait_until(lambda: origin() != (x0, y0) and origin(), 3, what="the window to move")
            assert moved[0] > x0 and moved[1] > y0, (x0, y0, moved)

        def page_resizes_and_moves_the_fixed_size_panel():
            def geometry():
                info = s.x(["xwininfo", "-id", str(window)])
                fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
                return tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
            assert page.invoke("window.set_size", {"width": 120, "height": 40}) == ("ok", None)
            wait_until(lambda: geometry()[2:] == (120, 40), 3, what="the pill size")
            assert page.invoke("window.set_position", {"x": 200, "y": 150}) == ("ok", None)
            wait_until(lambda: geometry()[:2] == (200, 150), 3, what="the new position")
            assert page.invoke("window.set_size", {"width": 340, "height": 560}) == ("ok", None)
            wait_until(lambda: geometry()[2:] == (340, 560), 3, what="the panel size again")
            assert page.invoke("window.inner_size") == ("ok", {"width": 340, "height": 560})

        def storage_persists_between_runs():
            page.eval("localStorage.setItem('kept', 'yes'); document.cookie = 'c=1; max-age=3600; secure'; return 1")
            panel.stop()
            mark = s.web.agent_count()
            again = s.start_panel(ARGS.panel)
            fresh = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS, after=mark)
            assert fresh.eval("return localStorage.getItem('kept')") == "yes"
            assert "c=1" in fresh.eval("return document.cookie")
            data = os.path.join(s.workdir, "home", "data", "pl.orvella.desktop")
            assert os.path.isdir(data), data
            again.stop()
            wait_until(lambda: again.proc.poll() is not None, 5, what="the panel to stop")

        def engine_draws_without_the_gpu_path_unless_the_user_chose():
            # The panel switches the DMA-BUF renderer off for its engine; a value the user set wins.
            assert web_process_environment(panel)["WEBKIT_DISABLE_DMABUF_RENDERER"] == "1"
            mark = s.web.agent_count()
            # Beside the running panel: a session of its own (one panel per session, see
            # test_single_instance.py), which without a session bus is its runtime folder.
            runtime = os.path.join(s.workdir, "runtime-2")
            os.makedirs(runtime, mode=0o700, exist_ok=True)
            chosen = s.start_panel(ARGS.panel, {"WEBKIT_DISABLE_DMABUF_RENDERER": "0", "XDG_RUNTIME_DIR": runtime})
            s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS, after=mark)
            assert web_process_environment(chosen)["WEBKIT_DISABLE_DMABUF_RENDERER"] == "0"
            chosen.stop()
            wait_until(lambda: chosen.proc.poll() is not None, 5, what="the panel to stop")

        run_tests([
            ("frameless fixed-size keep-above window titled Orvella", frameless_fixed_size_keep_above_window_titled_orvella),
            ("visible and active at start", visible_and_active_at_start),
            ("default icon is set", default_icon_is_set),
            ("zoom keys do nothing", zoom_keys_do_nothing),
            ("drag region moves the frameless window", drag_region_moves_the_frameless_window),
            ("page resizes and moves the fixed-size panel", page_resizes_and_moves_the_fixed_size_panel),
            ("engine draws without the GPU path unless the user chose", engine_draws_without_the_gpu_path_unless_the_user_chose),
            ("storage persists between runs", storage_persists_between_runs),
        ])


if __name__ == "__main__":
    main()
