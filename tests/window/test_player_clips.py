"""The preview player and the page's viewer in the real window under Xvfb,
with what tried them hardest: a display without OpenGL (as on remote X and
some virtual machines) leaves the page its own viewer; a clip of which the
player shows no picture falls back to still pictures instead of keeping the
picture of the clip before; AVCHD clips (MPEG transport streams, whose
keyframes libavformat cannot seek to precisely) seek and step to the exact
frame between their keyframes; and the real AVCHD camera clip in
../shared/media, when it is there, shows in place of the clip before."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import harness
import page_fixtures as fx
from player_pictures import difference_to_frame, hole_on_screen, matte_box, turning_pattern, wait_screen

HERE = os.path.dirname(os.path.abspath(__file__))
SHARED_MEDIA = os.path.normpath(os.path.join(HERE, "..", "..", "..", "shared", "media"))
SONY_AVCHD = os.path.join(SHARED_MEDIA, "Sony_ILCE-7M3_A7M3.mts")

STILLS_NOTE = "Preview pictures only: this format can't play here. Cutting is not affected."
NO_PICTURE = "The player cannot show this clip's pictures"
FPS, GOP = 25, 12  # a keyframe every 0.48 s, as AVCHD cameras write them
SIZE = (640, 360)
FIRST, AVCHD, CUT_OFF = "first.mp4", "00001.MTS", "C0001 cut off.MXF"
# The start of an MXF essence element (generic container): a file cut off
# before the first one keeps its header, so it is read and probed, but holds
# no picture.
ESSENCE_KEY = bytes.fromhex("060e2b34010201010d010301")


def first_clip(path):
    return turning_pattern(path, 4, "-c:v", "libx264", "-g", str(FPS))


def avchd_like(path):
    """H.264 with a keyframe every 0.48 s and AC-3 sound in an MPEG transport
    stream of 192-byte packets, as AVCHD cameras write it. Its hue turns once
    a second, so pictures 0.36 s apart look nothing alike."""
    return turning_pattern(path, 8, "-c:v", "libx264", "-g", str(GOP), "-keyint_min", str(GOP), "-sc_threshold", "0",
                           "-c:a", "ac3", "-f", "mpegts", "-mpegts_m2ts_mode", "1", hue="2*PI*t", sound=True)


def cut_off_mxf(path, work_dir):
    whole = fx.camera_mxf(path + ".whole", work_dir, frames=100)
    with open(whole, "rb") as f:
        data = f.read()
    os.unlink(whole)
    with open(path, "wb") as f:
        f.write(data[:data.index(ESSENCE_KEY)])
    return path


def first_picture_time(path):
    """When the first picture of a clip shows, in seconds from the clip's
    start: in a transport stream the sound begins a little earlier."""
    out = subprocess.run([fx.FFPROBE, "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "format=start_time:stream=start_time", "-of", "json", path],
                         check=True, capture_output=True).stdout
    probed = json.loads(out)
    return float(probed["streams"][0]["start_time"]) - float(probed["format"]["start_time"])


class WithoutOpenGL(unittest.TestCase):
    """Xvfb without its GLX extension: GTK gives the video area no OpenGL,
    so the player cannot show anything and says so."""

    def test_the_page_shows_its_own_viewer(self):
        folder = tempfile.mkdtemp(prefix="kelvane-no-gl-")
        self.addCleanup(shutil.rmtree, folder, True)
        paths = [first_clip(os.path.join(folder, FIRST)), avchd_like(os.path.join(folder, AVCHD))]
        display = harness.Display(extra=("-extension", "GLX"))
        self.addCleanup(display.stop)
        self.assertNotIn(b"GLX", display.run("xdpyinfo").stdout)
        with harness.App(display=display, env={"KELVANE_OPEN": "|".join(paths)}) as app:
            self.assertEqual(app.invoke("player_available"), ("ok", False))
            self.assertFalse(app.script("return state.native"))
            fx.wait_probed(app, 2)
            # The first clip plays in the page's own video element.
            fx.select(app, FIRST)
            self.assertEqual(app.script("return state.previewMode"), "video")
            harness.wait_for(lambda: app.script("return document.getElementById('video').readyState >= 2"), 30,
                             what="the video element's first picture")
            fx.play_and_pause(app)
            # The transport stream shows still pictures.
            fx.select(app, AVCHD)
            self.assertEqual(app.script("return state.previewMode"), "stills")
            self.assertEqual(app.script("return document.getElementById('stageNote').textContent"), STILLS_NOTE)
            harness.wait_for(lambda: app.script(
                "const s = document.getElementById('still'); return !s.hidden && s.src.startsWith('data:image/jpeg')"),
                30, what="a still picture")
            # No hole in the page for a video that cannot show.
            self.assertEqual(matte_box(app)[2:], (0, 0))
            app.screenshot("player-without-opengl")


class HardClips(unittest.TestCase):
    """With the native player: clips it cannot show, and seeks it could not
    place exactly."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kelvane-player-clips-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.paths = [first_clip(os.path.join(cls.folder, FIRST)), avchd_like(os.path.join(cls.folder, AVCHD)),
                     cut_off_mxf(os.path.join(cls.folder, CUT_OFF), os.path.join(cls.folder, "work"))]
        if os.path.exists(SONY_AVCHD):
            cls.paths.append(SONY_AVCHD)
        cls.app = harness.App(env={"KELVANE_OPEN": "|".join(cls.paths)}).__enter__()
        cls.addClassCleanup(cls.app.stop)
        if cls.app.invoke("player_available") != ("ok", True):
            raise AssertionError("the native player is not available")
        fx.wait_probed(cls.app, len(cls.paths))
        cls.app.record_events("player-state")
        cls.app.record_events("player-failed")

    def shown(self, name):
        """Selects a clip and waits until the player has loaded it."""
        app = self.app
        seen = len(app.events("player-state"))
        fx.select(app, name)
        self.assertEqual(app.script("return state.previewMode"), "native")
        duration = app.script("return state.clips.find(c => c.name === arguments[0]).info.duration", name)
        harness.wait_for(lambda: any(abs(s["duration"] - duration) < 0.05 for s in app.events("player-state")[seen:]),
                         20, what=f"{name} loaded")

    def wait_screen(self, shows, what):
        wait_screen(self.app, os.path.join(self.folder, "screen.png"), shows, what, "player-clips-screen.png")

    def video_area(self):
        """The page's hole on the screen: x, y, width and height."""
        return hole_on_screen(self.app)

    def landing(self, act, want, what):
        """Does `act` and waits for the player to report the picture at
        `want`; a report of any other time fails, with the times seen."""
        app = self.app
        seen = len(app.events("player-state"))
        act()

        def arrived():
            times = [s["time"] for s in app.events("player-state")[seen:]]
            return next((t for t in times if abs(t - want) < 1e-3), None)
        try:
            harness.wait_for(arrived, 15, what=what)
        except TimeoutError:
            times = [round(s["time"], 4) for s in app.events("player-state")[seen:]]
            self.fail(f"{what}: the player did not show the picture at {want:.4f} s (it reported {times})")
        harness.wait_for(lambda: abs(app.invoke("player_time")[1] - want) < 1e-3, 10, what=f"{what}: the player's time")
        harness.wait_for(lambda: abs(app.script("return state.time") - want) < 1e-3, 10, what=f"{what}: the playhead")

    def test_avchd_seeks_and_steps_land_on_the_frame(self):
        app = self.app
        path = os.path.join(self.folder, AVCHD)
        self.shown(AVCHD)
        first = first_picture_time(path)
        self.assertGreater(first, 0.001)  # the sound begins first
        frame = 1 / FPS
        keyframe = first + GOP * frame

        # A click at 0.12 s, between the keyframes at the start and at
        # 0.48 s, shows the picture at 0.12 s (the first at or after it).
        self.landing(lambda: app.script("seek(0.12)"), first + 3 * frame, "a seek to 0.12 s")
        self.assertEqual(app.script("return document.getElementById('tcReadout').textContent"), "00:00.12")
        area = self.video_area()

        def right_picture(shot):
            wanted = difference_to_frame(shot, area, path, 3, SIZE)
            other = difference_to_frame(shot, area, path, GOP, SIZE)
            return wanted < 12 and other > 3 * wanted + 10, (wanted, other)
        self.wait_screen(right_picture, "the picture at 0.12 s")

        # Left at a keyframe steps back one frame, and once more.
        self.landing(lambda: app.script("seek(arguments[0])", keyframe), keyframe, "a seek to the keyframe")
        self.landing(lambda: fx.keys(app, "Left"), keyframe - frame, "one frame back from a keyframe")
        self.landing(lambda: fx.keys(app, "Left"), keyframe - 2 * frame, "another frame back")
        # Seeks between later keyframes, and Shift+Left a second back.
        self.landing(lambda: app.script("seek(5.64)"), first + 141 * frame, "a seek to 5.64 s")
        self.landing(lambda: fx.keys(app, "shift+Left"), first + 116 * frame, "a second back")
        # "Go to in point" without a selection goes to the first picture.
        self.landing(lambda: app.driver.find_element("id", "toInButton").click(), first, "the start")
        self.assertEqual(app.script("return document.getElementById('tcReadout').textContent"), "00:00.00")

    def test_a_clip_without_pictures_falls_back_to_stills(self):
        app = self.app
        first = os.path.join(self.folder, FIRST)
        self.shown(FIRST)
        self.landing(lambda: app.script("seek(2)"), 2.0, "a seek in the first clip")
        area = self.video_area()

        def first_picture(shot):
            difference = difference_to_frame(shot, area, first, 2 * FPS, SIZE)
            return difference < 12, difference
        self.wait_screen(first_picture, "the first clip's picture")

        failed = len(app.events("player-failed"))
        fx.select(app, CUT_OFF)
        harness.wait_for(lambda: app.script("return state.previewMode") == "stills", 20, what="still pictures")
        self.assertEqual(app.events("player-failed")[failed:],
                         [{"path": os.path.join(self.folder, CUT_OFF), "error": NO_PICTURE}])
        self.assertEqual(app.script("return document.getElementById('stageNote').textContent"), NO_PICTURE)
        self.assertFalse(app.script("return document.getElementById('stageNote').hidden"))
        self.assertEqual(matte_box(app)[2:], (0, 0))
        # Where the first clip's picture was, it is not any more.
        def first_picture_gone(shot):
            difference = difference_to_frame(shot, area, first, 2 * FPS, SIZE)
            return difference > 40, difference
        self.wait_screen(first_picture_gone, "the first clip's picture gone")
        app.screenshot("player-cut-off-clip")

        # A file the player cannot open at all is reported with libmpv's reason.
        failed = len(app.events("player-failed"))
        gone = os.path.join(self.folder, "gone.mov")
        self.assertEqual(app.invoke("player_load", {"path": gone, "start": 0}), ("ok", None))
        harness.wait_for(lambda: app.events("player-failed")[failed:], 20, what="the failed load")
        self.assertEqual(app.events("player-failed")[failed:], [{"path": gone, "error": "loadfile: loading failed"}])

    @unittest.skipUnless(os.path.exists(SONY_AVCHD), f"{SONY_AVCHD} is not there")
    def test_the_real_avchd_clip_shows_in_place_of_the_clip_before(self):
        app = self.app
        first = os.path.join(self.folder, FIRST)
        self.shown(FIRST)
        area = self.video_area()
        name = os.path.basename(SONY_AVCHD)
        failed = len(app.events("player-failed"))
        self.shown(name)

        def camera_picture(shot):
            camera = difference_to_frame(shot, area, SONY_AVCHD, 0, (1920, 1080))
            before = difference_to_frame(shot, area, first, 0, SIZE)
            return camera < 20 and before > 2 * camera + 10, (camera, before)
        self.wait_screen(camera_picture, "the camera's picture")
        # Held at its start, not at its end.
        self.assertFalse(app.events("player-state")[-1]["eof"])
        self.assertLess(app.script("return state.time"), 0.1)
        # It seeks like any other clip, to the first picture at or after the target.
        self.landing(lambda: app.script("seek(0.3)"), first_picture_time(SONY_AVCHD) + 6 / FPS, "a seek to 0.3 s")
        self.assertEqual(app.script("return state.previewMode"), "native")
        self.assertEqual(app.events("player-failed")[failed:], [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
