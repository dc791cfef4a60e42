"""The preview player in the real window under Xvfb (Mesa's software
OpenGL): a clip made here plays behind the transparent page, answers seeks
and frame steps, holds at its end and starts again from the top; the window
snapshots show the clip's picture in the page's hole and the page around it;
reveal selects the files that are still there in a stand-in file manager;
and a libmpv that refuses to start leaves the page with its own viewer."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness
from player_pictures import (Picture, difference_to_frame, fitted, hole_on_screen, matte_box, mean_difference,
                             turning_pattern, wait_screen)
CLIP_W, CLIP_H, FPS, SECONDS = 640, 360, 25, 4
SEEK_TO = 2.0
# The colour around the picture, which the player sets for its stage.
BACKGROUND = (0xE1, 0xE6, 0xEA)
# The most a picture on the screen differs from the clip's picture it shows.
SAME = 12
# With KELVANE_SNAPSHOT the application writes four window snapshots, 5 s
# apart from its start: prefix1.png to prefix4.png.
SNAPSHOTS = 4
# A loaded machine can take the application past its last snapshot before
# the player has settled; the window is then started again, up to this
# many times in all.
STARTS = 3


def make_clip(path):
    # The hue turns a quarter round each second.
    turning_pattern(path, SECONDS, "-c:v", "libx264", "-g", str(FPS), size=f"{CLIP_W}x{CLIP_H}", rate=FPS)


def difference_at(shot, clip, t, area):
    """How far the video area (x, y, w, h of `shot`) is from the clip's
    picture at `t`."""
    return difference_to_frame(shot, area, clip, round(t * FPS), (CLIP_W, CLIP_H))


def shows_clip(shot, clip, t, area):
    """Whether the video area shows the clip's picture at `t`, and clearly
    not the one a second before or after; with the differences it judged
    by, per time."""
    at = difference_at(shot, clip, t, area)
    others = {other: difference_at(shot, clip, other, area) for other in (t - 1, t + 1) if 0 <= other < SECONDS}
    return at < SAME and all(d > 3 * at + 10 for d in others.values()), {t: at, **others}


def assert_shows_clip(test, shot, clip, t, area):
    good, figures = shows_clip(shot, clip, t, area)
    test.assertTrue(good, f"the video area does not show the clip's picture at {t} alone: differences {figures}")


class SessionBus:
    """A private session bus with the stand-in file manager on it."""

    def __init__(self):
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address"],
                                       stdout=subprocess.PIPE)
        self.address = harness.Lines(self.daemon.stdout.fileno()).next(30, "the session bus's address")
        self.file_manager = subprocess.Popen([os.path.join(harness.BIN_DIR, "file_manager_stand_in")],
                                             env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address),
                                             stdout=subprocess.PIPE)
        self.said = harness.Lines(self.file_manager.stdout.fileno())
        if self.said.next(30, "the stand-in file manager") != "ready":
            raise RuntimeError("the stand-in file manager did not start")

    def next_selection(self):
        """The URIs of the next ShowItems call."""
        uris = []
        while True:
            line = self.said.next(30, "the file manager's ShowItems")
            if not line:
                raise RuntimeError("the stand-in file manager ended")
            method, uri = line.split(" ", 1)
            if method == "ShowItems" and uri == "end":
                return uris
            uris.append(uri)

    def stop(self):
        for p in (self.file_manager, self.daemon):
            p.terminate()
            p.wait(10)


# Adds a clip through the page's own code, as a drop does.
ADD_CLIP = """
const [path, done] = arguments;
addPaths([path]).then(() => done(state.previewMode), e => done("failed: " + e));
"""


class PlayerInTheWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kelvane-player-")
        cls.clip = os.path.join(cls.folder, "clip one.mp4")
        make_clip(cls.clip)
        cls.bus = SessionBus()
        cls.app = None
        try:
            for start in range(1, STARTS + 1):
                cls.prefix = os.path.join(cls.folder, f"start{start} snap")
                cls.app = harness.App(env={"KELVANE_SNAPSHOT": cls.prefix,
                                           "DBUS_SESSION_BUS_ADDRESS": cls.bus.address})
                cls.app.__enter__()
                cls.start_clip()
                if cls.take_snapshot():
                    break
                cls.app.stop()
            else:
                raise AssertionError(f"in each of {STARTS} starts the application took its last snapshot "
                                     "before the player had settled")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.app is not None:
            cls.app.stop()
        cls.bus.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def start_clip(cls):
        app = cls.app
        app.record_events("player-state")
        app.record_events("player-loaded")
        cls.assert_native(app)
        mode = app.async_script(ADD_CLIP, cls.clip)
        if mode != "native":
            raise AssertionError(f"the clip is shown as {mode!r}, not by the native player")
        harness.wait_for(lambda: app.events("player-loaded"), 30, what="player-loaded")
        cls.loaded_state = app.events("player-state")[-1]
        cls.seek_and_settle(SEEK_TO)

    @classmethod
    def take_snapshot(cls):
        """Waits for a window snapshot of the settled player, and keeps what
        the page looked like then: its hole, its size and its own picture.
        False when the application had taken its last snapshot before the
        picture the seek arrived at was on the screen."""
        app = cls.app
        cls.hole = matte_box(app)
        # Once the screen shows the picture, page and video as they are now,
        # every snapshot taken later shows them too.
        def shows_the_seek(shot):
            # Only the picture at the seek is looked at here, which is quick;
            # the test looks at the pictures beside it as well.
            difference = difference_at(shot, cls.clip, SEEK_TO, hole_on_screen(app))
            return difference < SAME, difference
        taken = wait_screen(app, os.path.join(cls.folder, "screen.png"), shows_the_seek, f"the picture at {SEEK_TO} s",
                            "player-window-screen.png", read=cls.snapshots_before)
        if taken == SNAPSHOTS:
            return False
        path = cls.snapshot_path(taken + 1)
        cls.snapshot = harness.wait_for(lambda: os.path.exists(path) and path, 30,
                                        what=f"snapshot {taken + 1}, the first after the seek")
        cls.page_picture = app.screenshot("player-page")
        cls.inner_size = tuple(app.script("return [innerWidth, innerHeight]"))
        if matte_box(app) != cls.hole:
            raise AssertionError("the page moved its hole while the snapshot was taken")
        return True

    @classmethod
    def snapshots_before(cls):
        """How many snapshots were taken before now: the rest are taken
        later. A snapshot is taken on the main thread's one queue, which
        carries every answer to the page as well: once an answer is in,
        every snapshot queued before it is on disk."""
        status, at = cls.app.invoke("player_time")
        if status != "ok" or abs(at - SEEK_TO) > 1e-3:
            raise AssertionError(f"the player left {SEEK_TO} s: {status} {at}")
        return next(n for n in range(SNAPSHOTS + 1) if not os.path.exists(cls.snapshot_path(n + 1)))

    @classmethod
    def snapshot_path(cls, n):
        return f"{cls.prefix}{n}.png"

    @staticmethod
    def assert_native(app):
        if app.invoke("player_available") != ("ok", True):
            raise AssertionError("the native player is not available")

    @classmethod
    def seek_and_settle(cls, t):
        """Seeks exactly while paused; the first "player-state" at `t`."""
        app = cls.app
        seen = len(app.events("player-state"))
        status, _ = app.invoke("player_seek", {"t": t, "exact": True})
        assert status == "ok", status
        return harness.wait_for(lambda: next((s for s in app.events("player-state")[seen:]
                                              if abs(s["time"] - t) < 1e-3), None), 20, what=f"time {t}")

    def wait_state(self, seen, predicate, what, timeout=20):
        return harness.wait_for(lambda: next((s for s in self.app.events("player-state")[seen:] if predicate(s)),
                                             None), timeout, what=what)

    # -- loading, seeking, stepping

    def test_loaded_clip_reports_its_duration(self):
        self.assertEqual(self.app.events("player-loaded"), [4.0])
        state = self.loaded_state
        # The payload as the page got it, keys in their order.
        self.assertEqual(self.app.script("return Object.keys(window.__events['player-state'][0])"),
                         ["time", "duration", "paused", "eof"])
        self.assertEqual(state["duration"], 4.0)
        self.assertTrue(state["paused"])
        self.assertFalse(state["eof"])
        self.assertEqual(self.app.script("return state.previewMode"), "native")

    def test_seek_and_frame_steps(self):
        app = self.app
        state = self.seek_and_settle(1.0)
        self.assertTrue(state["paused"])
        self.assertAlmostEqual(app.invoke("player_time")[1], 1.0, places=3)
        seen = len(app.events("player-state"))
        self.assertEqual(app.invoke("player_step", {"forward": True}), ("ok", None))
        self.wait_state(seen, lambda s: abs(s["time"] - 1.04) < 1e-3, "one frame on")
        self.assertAlmostEqual(app.invoke("player_time")[1], 1.04, places=3)
        seen = len(app.events("player-state"))
        self.assertEqual(app.invoke("player_step", {"forward": False}), ("ok", None))
        self.wait_state(seen, lambda s: abs(s["time"] - 1.0) < 1e-3, "one frame back")
        # A seek before the start goes to the start, to the nearest keyframe.
        seen = len(app.events("player-state"))
        self.assertEqual(app.invoke("player_seek", {"t": -1, "exact": False}), ("ok", None))
        self.wait_state(seen, lambda s: s["time"] == 0, "the start")

    def test_holds_at_the_end_and_plays_again_from_the_top(self):
        app = self.app
        self.seek_and_settle(3.5)
        seen = len(app.events("player-state"))
        self.assertEqual(app.invoke("player_pause", {"paused": False}), ("ok", None))
        end = self.wait_state(seen, lambda s: s["eof"], "the end")
        self.assertTrue(end["paused"])
        self.assertGreater(end["time"], 3.9)
        seen = len(app.events("player-state"))
        self.assertEqual(app.invoke("player_pause", {"paused": False}), ("ok", None))
        again = self.wait_state(seen, lambda s: not s["paused"] and not s["eof"] and s["time"] < 1, "the top")
        self.assertLess(again["time"], 1)
        self.assertEqual(app.invoke("player_pause", {"paused": True}), ("ok", None))
        self.wait_state(len(app.events("player-state")) - 1, lambda s: s["paused"], "paused again")

    # -- snapshots

    def test_snapshot_shows_the_clip_in_the_hole_and_the_page_around_it(self):
        os.makedirs(harness.ARTIFACTS, exist_ok=True)
        shutil.copy(self.snapshot, os.path.join(harness.ARTIFACTS, "player-snapshot.png"))
        shot = Picture.from_png(self.snapshot)
        inner_w, inner_h = self.inner_size
        x, y, w, h = self.hole
        self.assertGreater(w, 200)
        self.assertGreater(h, 200)
        # The page fills the window below the menu bar.
        self.assertEqual(shot.width, inner_w)
        top = shot.height - inner_h
        assert_shows_clip(self, shot, self.clip, SEEK_TO, (x, top + y, w, h))
        # Around the picture, inside the area: the player's background.
        fx, fy, fw, fh = fitted(w, h, CLIP_W, CLIP_H)
        if fy > 8:
            for px in (x + w // 4, x + w // 2, x + 3 * w // 4):
                self.assertEqual(shot.pixel(px, top + y + fy // 2), BACKGROUND)
        # Outside the hole: the page, as WebDriver shows it (whose own
        # screenshot leaves the hole black).
        page = Picture.from_png(self.page_picture)
        self.assertEqual((page.width, page.height), (inner_w, inner_h))
        self.assertLess(mean_difference(shot, 0, top, page, 0, 0, inner_w, y - 2), 2)
        self.assertLess(mean_difference(shot, 0, top + y, page, 0, y, x - 2, h), 2)
        self.assertGreater(mean_difference(shot, x + w // 4, top + y + h // 4, page, x + w // 4, y + h // 4,
                                           w // 2, h // 2), 30)

    # -- reveal

    def test_reveal_selects_the_files_still_there(self):
        app = self.app
        kept = os.path.join(self.folder, "part #1 100%.mov")
        gone = os.path.join(self.folder, "part 2.mov")
        for path in (kept, gone):
            with open(path, "wb") as f:
                f.write(b"part")
        os.unlink(gone)
        self.assertEqual(app.invoke("reveal_in_finder", {"paths": [gone, kept]}), ("ok", None))
        self.assertEqual(self.bus.next_selection(), ["file://" + self.folder.replace(" ", "%20")
                                                     + "/part%20%231%20100%25.mov"])
        self.assertEqual(app.invoke("reveal_in_finder", {"paths": [gone]}),
                         ("error", "The exported files are no longer there"))


class PlayerRefusingToStart(unittest.TestCase):
    def test_page_keeps_its_own_viewer(self):
        preload = os.path.join(harness.BIN_DIR, "librefuse_mpv_start.so")
        folder = tempfile.mkdtemp(prefix="kelvane-player-")
        try:
            clip = os.path.join(folder, "clip.mp4")
            make_clip(clip)
            with harness.App(env={"LD_PRELOAD": preload}) as app:
                self.assertEqual(app.invoke("player_available"), ("ok", False))
                self.assertFalse(app.script("return state.native"))
                self.assertEqual(app.invoke("player_time"), ("ok", 0.0))
                self.assertEqual(app.invoke("player_stop"), ("error", "The player is not available"))
                mode = app.async_script(ADD_CLIP, clip)
                self.assertIn(mode, ("video", "stills"))
                self.assertEqual(app.script("return getComputedStyle(document.getElementById('videoMatte')).width"),
                                 "0px")
            code, out, err = harness.run_direct({"LD_PRELOAD": preload, "KELVANE_TEST_QUIT": "0"})
            self.assertIn("Native player unavailable: mpv start: invalid parameter\n", err)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class PlayerAboveThePage(unittest.TestCase):
    def test_video_covers_the_page_and_leaves_it_the_clicks(self):
        folder = tempfile.mkdtemp(prefix="kelvane-player-")
        try:
            clip = os.path.join(folder, "clip.mp4")
            make_clip(clip)
            with harness.App(env={"KELVANE_VIDEO_ABOVE": ""}) as app:
                app.record_events("player-loaded")
                self.assertEqual(app.async_script(ADD_CLIP, clip), "native")
                harness.wait_for(lambda: app.events("player-loaded"), 30, what="player-loaded")
                x, y, w, h = matte_box(app)
                # The page paints over its hole: only a view above it shows.
                app.script("document.getElementById('videoMatte').style.width = '0px';"
                           "document.getElementById('stage').classList.remove('native');")
                app.script("window.__downs = [];"
                           "document.addEventListener('mousedown', e => window.__downs.push(e.target.id), true)")
                inner_h = app.script("return innerHeight")
                _, window_h = app.window_size()
                top = window_h - inner_h
                wait_screen(app, os.path.join(folder, "screen.png"),
                            lambda shot: shows_clip(shot, clip, 0, (x, top + y, w, h)),
                            "the clip's first picture above the page", "player-above-screen.png")
                app.display.run("xdotool", "mousemove", "--sync", str(x + w // 2), str(top + y + h // 2),
                                "click", "1")
                harness.wait_for(lambda: app.script("return window.__downs.length"), 10, what="the click")
                self.assertEqual(app.script("return window.__downs"), ["stage"])
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
