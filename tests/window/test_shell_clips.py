"""Clips given to the real application: KELVANE_OPEN puts them in the list,
and the page's video element reads an admitted clip through the loopback
asset server, while a clip that was never admitted stays out of reach."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness

FFMPEG = os.path.join(harness.BIN_DIR, "ffmpeg")


def make_clip(path, seconds=2):
    subprocess.run([FFMPEG, "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc2=size=320x240:rate=25:duration={seconds}",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", path], check=True)


class OpenedClips(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kelvane-clips-")
        cls.first = os.path.join(cls.folder, "take one #1.mov")
        cls.second = os.path.join(cls.folder, "caf\u00e9 100%.MP4")
        cls.hidden = os.path.join(cls.folder, "never opened.mp4")
        for path in (cls.first, cls.second, cls.hidden):
            make_clip(path)
        cls.app = harness.App(env={"KELVANE_OPEN": f"|{cls.first}||{cls.second}|"}).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_the_opened_clips_are_listed(self):
        app = self.app
        names = harness.wait_for(
            lambda: (lambda n: n if len(n) == 2 else None)(
                app.script("return [...document.querySelectorAll('#clipList .clip-name')].map(e => e.textContent)")),
            60, step=0.5, what="two clips in the list")
        self.assertEqual(names, ["take one #1.mov", "caf\u00e9 100%.MP4"])
        harness.wait_for(lambda: app.script("return state.clips.every(c => c.info)"), 60, what="the probes")
        app.screenshot("clips-1440x900")

    def test_an_admitted_clip_plays_through_its_asset_address(self):
        app = self.app
        self.assertEqual(app.invoke("allow_preview", {"path": self.first}), ("ok", None))
        # On a loaded machine WebKit can tell the duration before the
        # picture's size: the size is awaited as it arrives.
        load = """const [path, done] = arguments;
                  const v = document.createElement('video');
                  v.muted = true;
                  const loaded = () => { if (v.videoWidth > 0) done(['loaded', v.duration, v.videoWidth]); };
                  v.onloadedmetadata = loaded;
                  v.onresize = loaded;
                  v.onloadeddata = loaded;
                  v.onerror = () => done(['error', v.error && v.error.code]);
                  v.src = kelvane.assetUrl(path);"""
        kind, duration, width = app.async_script(load, self.first)
        self.assertEqual(kind, "loaded")
        self.assertAlmostEqual(duration, 2.0, delta=0.1)
        self.assertEqual(width, 320)
        kind, _ = app.async_script(load, self.hidden)
        self.assertEqual(kind, "error")


if __name__ == "__main__":
    unittest.main(verbosity=2)
