"""Menus and tray icons through the real panel under Xvfb: pop-ups and the window menu are real
GTK menus whose items, clicked with xdotool, reach the page; tray icons sit in a real XEmbed
tray (tint2's), report clicks and leave it when removed, closed or left by their page."""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_args  # noqa: E402
from harness import PANEL_ADDRESS, HarnessError, Session, run_tests, wait_until  # noqa: E402

ARGS = e2e_args.parse()

TINT2RC = """panel_items = S
panel_size = 100% 32
panel_position = bottom center horizontal
systray_padding = 0 0 2
systray_icon_size = 24
"""

# Every event of the two kinds, in order, kept by the page.
LISTEN = """
window.__seen = [];
for (const name of ['orvella://menu', 'orvella://tray'])
  await window.__ORVELLA__.listen(name, (e) => window.__seen.push({event: e.event, ...e.payload}));
return true;
"""


def main():
    if shutil.which("tint2") is None:
        raise SystemExit("tint2 is not installed (scripts/install-deps.sh test)")
    with Session() as s:
        tray_log = open(os.path.join(s.workdir, "tint2.log"), "wb")
        rc = os.path.join(s.workdir, "tint2rc")
        with open(rc, "w") as f:
            f.write(TINT2RC)
        tint2 = subprocess.Popen(["tint2", "-c", rc], env=s.base_env(), stdout=tray_log, stderr=subprocess.STDOUT)
        s._procs.append(tint2)  # stopped by its PID with the session
        tray_window = wait_until(lambda: _window_named(s, '"tint2"'), 20, what="tint2's panel")

        panel = s.start_panel(ARGS.panel)
        page = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS)
        page.eval(LISTEN)
        panel_window = panel.window_id()

        def call(command, args=None):
            kind, value = page.invoke(command, args)
            if kind != "ok":
                raise HarnessError(f"{command} failed: {value}")
            return value

        def seen(predicate, what):
            def match():
                return [e for e in page.eval("return window.__seen;") if predicate(e)]
            return wait_until(match, 10, what=what)

        def menu_of(*items):
            rids = [call("menu.new", item)["rid"] for item in items]
            return call("menu.new", {"kind": "Menu", "items": rids})["rid"]

        def tray_icons():
            """Our icons embedded in the tray: (window, class) under tint2's panel window."""
            out = s.x(["xwininfo", "-id", str(tray_window), "-tree"], check=False)
            return [(int(line.split()[0], 16), line.split('("', 1)[1].split('"', 1)[0])
                    for line in out.splitlines() if '("orvella-' in line]

        def icon_of(rid):
            icons = [w for w, cls in tray_icons() if cls.endswith(f"-{rid}")]
            return icons[0] if icons else None

        def click_window(window, button, dx=12, dy=12):
            x, y = _origin(s, window)
            s.x(["xdotool", "mousemove", str(x + dx), str(y + dy), "click", str(button)])

        def open_menus():
            """The GTK pop-up menu windows on screen: (window, x, y, width, height) each."""
            found = []
            for line in s.x(["xwininfo", "-root", "-tree"]).splitlines():
                parts = line.split()
                if not parts or not parts[0].startswith("0x") or "orvella_e2e_panel" not in line:
                    continue
                window = int(parts[0], 16)
                try:
                    kind = s.x(["xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE"], check=False)
                    if "POPUP_MENU" in kind and panel.map_state(window) == "IsViewable":
                        found.append((window, *_origin(s, window), *_size(s, window)))
                except HarnessError:
                    pass  # gone between the listing and the question (a closed menu, a tooltip)
            return found

        def open_menu(timeout=10):
            return wait_until(open_menus, timeout, what="a GTK pop-up menu on screen")[0]

        def no_menu_open():
            return not open_menus()

        def tray_icon_in_the_tray_reports_clicks():
            menu = menu_of({"kind": "MenuItem", "id": "tray-item", "text": "Open _panel & more"})
            rid = call("tray.new", {"id": "t", "tooltip": "Orvella", "menu": menu, "menuOnLeftClick": False})["rid"]
            icon = wait_until(lambda: icon_of(rid), 10, what="the icon embedded in tint2's tray")
            click_window(icon, 1)
            left = seen(lambda e: e["event"] == "orvella://tray" and e["button"] == "left", "the left click")
            x, y = _origin(s, icon)
            assert left[0]["id"] == "t" and left[0]["rid"] == rid and left[0]["type"] == "click", left
            assert abs(left[0]["position"]["x"] - (x + 12)) <= 1 and abs(left[0]["position"]["y"] - (y + 12)) <= 1, left
            # menuOnLeftClick false: the left click opened nothing.
            time.sleep(0.5)
            assert no_menu_open()
            # A right click opens the tray's menu; its item reaches the page.
            click_window(icon, 3)
            seen(lambda e: e["event"] == "orvella://tray" and e["button"] == "right", "the right click")
            _, mx, my, _, _ = open_menu()
            s.x(["xdotool", "mousemove", str(mx + 30), str(my + 14), "click", "1"])
            chosen = seen(lambda e: e["event"] == "orvella://menu", "the tray menu's item")
            assert [e["id"] for e in chosen] == ["tray-item"], chosen
            # menuOnLeftClick true: now a left click opens the menu too.
            call("tray.set_show_menu_on_left_click", {"rid": rid, "onLeft": True})
            click_window(icon, 1)
            open_menu()
            s.x(["xdotool", "key", "Escape"])
            wait_until(no_menu_open, 5, what="the menu to close")
            call("resources.close", {"rid": rid})
            wait_until(lambda: icon_of(rid) is None, 10, what="the closed icon to leave the tray")

        def removing_an_icon_takes_it_out_of_the_tray():
            nonlocal page
            # By id, by handle, hidden, and by the page going away; odd icon sizes on the way.
            odd = call("image.new", {"rgba": [200, 10, 10, 255] * (37 * 3), "width": 37, "height": 3})
            by_id = call("tray.new", {"id": "by-id", "icon": odd})["rid"]
            by_handle = call("tray.new", {"id": "by-handle"})["rid"]
            hidden = call("tray.new", {"id": "hidden"})["rid"]
            green = call("image.new", {"rgba": [0, 200, 0, 255] * (20 * 20), "width": 20, "height": 20})
            kept = call("tray.new", {"id": "kept", "icon": green})["rid"]
            for rid in (by_id, by_handle, hidden, kept):
                wait_until(lambda r=rid: icon_of(r), 10, what=f"icon {rid} in the tray")
            call("tray.remove_by_id", {"id": "by-id"})
            call("resources.close", {"rid": by_handle})
            call("tray.set_visible", {"rid": hidden, "visible": False})
            wait_until(lambda: {cls.rsplit("-", 1)[1] for _, cls in tray_icons()} == {str(kept)}, 10,
                       what="only the kept icon in the tray")
            # The tray draws the page's pixels.
            wait_until(lambda: _share_of_colour(s, icon_of(kept), (0, 200, 0)) > 0.5, 5, what="a green tray icon")
            # A tray icon without a menu opens nothing on either button, but reports both.
            page.eval("window.__seen = []; return true;")
            for button in (1, 3):
                click_window(icon_of(kept), button)
            seen(lambda e: e["event"] == "orvella://tray" and e["rid"] == kept and e["button"] == "right", "clicks")
            time.sleep(0.3)
            assert no_menu_open()
            # The page navigating releases what it held: the icon leaves the tray.
            page = s.web.navigate(page, PANEL_ADDRESS + "?again")
            wait_until(lambda: not tray_icons(), 10, what="the tray to empty after navigation")
            page.eval(LISTEN)

        def popup_item_reaches_the_page():
            menu = menu_of({"kind": "MenuItem", "id": "first", "text": "First_item &&", "accelerator": "Ctrl+Shift+K"},
                           {"kind": "Predefined", "item": "Separator"},
                           {"kind": "MenuItem", "id": "off", "text": "Disabled", "enabled": False})
            call("menu.popup", {"rid": menu, "at": {"x": 50, "y": 60}})
            window, mx, my, _, _ = open_menu()
            px, py = _origin(s, panel_window)
            assert (mx, my) == (px + 50, py + 60), ((mx, my), (px, py))
            # One menu at a time: a second pop-up while this one is open is not shown.
            call("menu.popup", {"rid": menu, "at": {"x": 5, "y": 5}})
            time.sleep(0.3)
            assert [m[1:3] for m in open_menus()] == [(mx, my)]
            s.x(["xdotool", "mousemove", str(mx + 30), str(my + 14), "click", "1"])
            chosen = seen(lambda e: e["event"] == "orvella://menu", "the chosen item")
            assert chosen[0]["id"] == "first", chosen
            # The pop-up is gone once chosen, and nothing else was reported.
            wait_until(no_menu_open, 5, what="the pop-up to close")
            assert len(chosen) == 1, chosen
            # A predefined item runs its editing command in the page's focused field.
            page.eval("""const t = document.createElement('textarea'); t.id = 'field'; t.value = 'select me';
                         document.body.append(t); t.focus(); t.setSelectionRange(0, 0); return true;""")
            select_all = menu_of({"kind": "Predefined", "item": "SelectAll", "id": "all"})
            call("menu.popup", {"rid": select_all, "at": {"x": 10, "y": 10}})
            _, mx, my, _, _ = open_menu()
            s.x(["xdotool", "mousemove", str(mx + 30), str(my + 14), "click", "1"])
            seen(lambda e: e["event"] == "orvella://menu" and e["id"] == "all", "the select-all item")
            selection = "const t = document.getElementById('field'); return [t.selectionStart, t.selectionEnd];"
            wait_until(lambda: page.eval(selection) == [0, 9], 5, what="the field's text to be selected")

        def window_menu_opens_on_f10_without_resizing_the_page():
            size = "return [innerWidth, innerHeight];"
            before = page.eval(size)
            menu = menu_of({"kind": "Check", "id": "check", "text": "Check _me", "checked": False})
            call("menu.set_as_window_menu", {"rid": menu})
            time.sleep(0.3)
            assert page.eval(size) == before
            s.x(["xdotool", "windowactivate", "--sync", str(panel_window)], check=False)
            s.x(["xdotool", "key", "F10"])
            _, mx, my, _, _ = open_menu()
            assert (mx, my) == _origin(s, panel_window)
            s.x(["xdotool", "mousemove", str(mx + 30), str(my + 14), "click", "1"])
            chosen = seen(lambda e: e["event"] == "orvella://menu" and e["id"] == "check", "the window menu's item")
            assert len(chosen) == 1
            check = call("menu.items", {"rid": menu})[0]["rid"]
            assert call("menu.is_checked", {"rid": check}) is True
            # The rebuilt menu opens again; closed, F10 opens nothing.
            s.x(["xdotool", "key", "F10"])
            open_menu()
            s.x(["xdotool", "key", "Escape"])
            wait_until(no_menu_open, 5, what="the window menu to close")
            call("resources.close", {"rid": menu})
            s.x(["xdotool", "key", "F10"])
            time.sleep(0.5)
            assert no_menu_open()
            assert page.eval(size) == before

        def hostile_menus_leave_the_panel_alive():
            odd_dir = os.path.join(s.workdir, "\x01 _&%s")
            os.mkdir(odd_dir)
            texts = ["\x00\x01\x1b[31m", "_" * 1024, "&" * 500, "\u202e\ufeff" * 100]
            items = [{"kind": "MenuItem", "id": f"h{i}", "text": t} for i, t in enumerate(texts)]
            odd = [call("image.new", {"rgba": [1, 2, 3, 4] * (w * h), "width": w, "height": h})
                   for w, h in ((1, 1), (1, 64), (90, 2))]
            items += [{"kind": "Icon", "id": f"i{n}", "text": "icon", "icon": rid} for n, rid in enumerate(odd)]
            menu = menu_of(*items)
            # Hundreds more, made inside the page: one round trip through the harness each would be slow.
            page.eval("""
              const inv = window.__ORVELLA__.invoke;
              const rids = [];
              for (let i = 0; i < 900; i++)
                rids.push((await inv('menu.new', {kind: 'MenuItem', id: 'm' + i, text: 'item ' + i})).rid);
              await inv('menu.append', {rid: %d, items: rids});
              return true;""" % menu, timeout=120)
            call("menu.popup", {"rid": menu})
            open_menu()
            s.x(["xdotool", "key", "Escape"])
            wait_until(no_menu_open, 5, what="the big menu to close")
            tray = call("tray.new", {"id": "hostile", "tooltip": texts[1], "title": texts[0], "menu": menu,
                                     "icon": odd[2], "tempDirPath": odd_dir})["rid"]
            wait_until(lambda: icon_of(tray), 10, what="the hostile icon in the tray")
            # Its image lives in a private folder inside the one the page named, gone with the icon.
            assert len(os.listdir(odd_dir)) == 1, os.listdir(odd_dir)
            call("resources.close", {"rid": tray})
            wait_until(lambda: not os.listdir(odd_dir), 5, what="the icon's folder to go")
            assert call("app.name") and panel.proc.poll() is None

        run_tests([
            ("tray_icon_in_the_tray_reports_clicks", tray_icon_in_the_tray_reports_clicks),
            ("removing_an_icon_takes_it_out_of_the_tray", removing_an_icon_takes_it_out_of_the_tray),
            ("popup_item_reaches_the_page", popup_item_reaches_the_page),
            ("window_menu_opens_on_f10_without_resizing_the_page", window_menu_opens_on_f10_without_resizing_the_page),
            ("hostile_menus_leave_the_panel_alive", hostile_menus_leave_the_panel_alive),
        ])
        tray_log.close()


def _share_of_colour(session, window, rgb):
    """The share of the window's pixels that have the colour, from a capture of the screen."""
    data = subprocess.run(["import", "-window", str(window), "-depth", "8", "rgb:-"], env=session.base_env(),
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=20).stdout
    pixels = [tuple(data[i:i + 3]) for i in range(0, len(data) - 2, 3)]
    return sum(1 for p in pixels if all(abs(a - b) <= 8 for a, b in zip(p, rgb))) / max(1, len(pixels))


def _window_named(session, quoted_name):
    for line in session.x(["xwininfo", "-root", "-tree"]).splitlines():
        if quoted_name in line and line.split() and line.split()[0].startswith("0x"):
            return int(line.split()[0], 16)
    return None


def _origin(session, window):
    out = session.x(["xwininfo", "-id", str(window)])
    values = {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in out.splitlines() if ":" in line)}
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])


def _size(session, window):
    out = session.x(["xwininfo", "-id", str(window)])
    values = {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in out.splitlines() if ":" in line)}
    return int(values["Width"]), int(values["Height"])


if __name__ == "__main__":
    main()
