"""The panel's remembered place: the first start keeps the system's choice, a move is remembered
for the next start, a damaged file is ignored, and a place that is off every screen at start (a
saved place beyond the screen, a screen that has since become smaller) is pulled into the work
area."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_args  # noqa: E402
import harness  # noqa: E402
from harness import PANEL_ADDRESS, Session, run_tests, wait_until  # noqa: E402

ARGS = e2e_args.parse()
WIDTH, HEIGHT = 340, 560


class SizedSession(Session):
    """A session whose X screen has the given size (the harness's own is 1280 x 800)."""

    def __init__(self, size):
        super().__init__()
        self.size = size

    def _start(self):
        real = subprocess.Popen

        def popen(argv, *args, **kwargs):
            if argv and argv[0] == "Xvfb":
                argv = [f"{self.size}x24" if a == "1280x800x24" else a for a in argv]
            return real(argv, *args, **kwargs)

        harness.subprocess.Popen = popen
        try:
            super()._start()
        finally:
            harness.subprocess.Popen = real

    def place_file(self):
        return os.path.join(self.workdir, "home", "config", "pl.orvella.desktop", "window-place.ini")


def origin(s, window):
    info = s.x(["xwininfo", "-id", str(window)])
    values = dict(line.strip().split(":", 1) for line in info.splitlines() if "Absolute upper-left" in line)
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])


def run_panel(s):
    """Starts the panel; returns it and its window once its page has loaded."""
    mark = s.web.agent_count()
    panel = s.start_panel(ARGS.panel)
    page = s.web.wait_agent(lambda a: a.top and a.href == PANEL_ADDRESS, after=mark)
    window = panel.window_id()
    return panel, page, window


def settled_origin(s, window):
    """The window's place once it has stopped moving (the window manager maps it, then places it)."""
    last = [None]

    def steady():
        now = origin(s, window)
        same = now == last[0]
        last[0] = now
        return same and now
    return wait_until(steady, 10, interval=0.3, what="the window to settle")


def main():
    remembered = {}
    with SizedSession("1920x1200") as s:
        def first_start_keeps_the_systems_choice_and_a_move_is_remembered():
            assert not os.path.exists(s.place_file())
            panel, page, window = run_panel(s)
            remembered["system"] = settled_origin(s, window)
            assert page.invoke("window.set_position", {"x": 1500, "y": 600}) == ("ok", None)
            wait_until(lambda: origin(s, window) == (1500, 600), 5, what="the move")
            wait_until(lambda: os.path.exists(s.place_file()) and "offset_x=1500" in open(s.place_file()).read(), 5,
                       what="the place to be saved")
            panel.stop()
            panel, page, window = run_panel(s)
            assert settled_origin(s, window) == (1500, 600)
            panel.stop()
            with open(s.place_file()) as f:
                remembered["file"] = f.read()

        def a_damaged_file_is_ignored():
            with open(s.place_file(), "w") as f:
                f.write("monitor=\x00\x01offset_x=nonsense\n")
            panel, page, window = run_panel(s)
            assert settled_origin(s, window) == remembered["system"]
            assert panel.proc.poll() is None
            panel.stop()

        def a_saved_place_beyond_every_screen_is_pulled_into_the_work_area():
            with open(s.place_file(), "w") as f:
                f.write("monitor=gone\nmonitor_x=4000\nmonitor_y=0\nmonitor_width=1280\nmonitor_height=1024\n"
                        "offset_x=100\noffset_y=900\n")
            panel, page, window = run_panel(s)
            x, y = settled_origin(s, window)
            assert 0 <= x <= 1920 - WIDTH and 0 <= y <= 1200 - HEIGHT, (x, y)
            assert (x, y) == (1920 - WIDTH, 1200 - HEIGHT), (x, y)
            panel.stop()

        run_tests([
            ("the first start keeps the system's choice and a move is remembered",
             first_start_keeps_the_systems_choice_and_a_move_is_remembered),
            ("a damaged file is ignored", a_damaged_file_is_ignored),
            ("a saved place beyond every screen is pulled into the work area",
             a_saved_place_beyond_every_screen_is_pulled_into_the_work_area),
        ])

    with SizedSession("1280x800") as s:
        def a_screen_that_became_smaller_keeps_the_panel_on_it():
            os.makedirs(os.path.dirname(s.place_file()), exist_ok=True)
            with open(s.place_file(), "w") as f:
                f.write(remembered["file"])
            panel, page, window = run_panel(s)
            x, y = settled_origin(s, window)
            assert (x, y) == (1280 - WIDTH, 800 - HEIGHT), (x, y)
            panel.stop()

        run_tests([("a screen that became smaller keeps the panel on it", a_screen_that_became_smaller_keeps_the_panel_on_it)])


if __name__ == "__main__":
    main()
