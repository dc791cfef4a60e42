"""The X display going away in the middle of an export (a closed session, a
crashed server) ends Kelvane at once; the part being written must not stay
behind as if it were a finished file."""

import os
import shutil
import subprocess
import tempfile
import unittest

import harness
import page_fixtures as fx

PART_ENDINGS = (".mov", ".mp4", ".m4v", ".mxf", ".mts", ".m2ts")


def parts_in(folder):
    return [n for n in os.listdir(folder) if n.lower().endswith(PART_ENDINGS)]


class DisplayLost(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kelvane-display-lost-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.clip = fx.mov_with_timecode(os.path.join(self.folder, "take.mov"), seconds=30, size="1280x720")
        self.out = os.path.join(self.folder, "parts")
        os.mkdir(self.out)
        self.home = os.path.join(self.folder, "home")

    def export_and_lose_the_display(self):
        """Starts an export through the page's own development switches and
        kills the X server the moment the part file appears; answers the
        exit code, what Kelvane wrote on standard error and the ffmpeg runs
        it had then (the part's writer among them)."""
        display = harness.Display()
        self.addCleanup(display.stop)
        env = dict(os.environ, DISPLAY=display.name, XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"), NO_AT_BRIDGE="1", KELVANE_DEBUG="1",
                   KELVANE_OPEN=self.clip, KELVANE_EXPORT_TO=self.out)
        env.pop("WEBKIT_INSPECTOR_SERVER", None)
        with tempfile.TemporaryFile() as errors:
            app = subprocess.Popen([harness.KELVANE], env=env, stdout=subprocess.DEVNULL, stderr=errors)
            try:
                harness.wait_for(lambda: parts_in(self.out) or app.poll() is not None, 180, step=0.02,
                                 what="the part file")
                writers = [p for p in harness.children_of(app.pid) if harness.process_name(p) == "ffmpeg"]
                display.process.kill()
                code = app.wait(harness.bound(60))
            finally:
                if app.poll() is None:
                    app.kill()
                    app.wait()
            errors.seek(0)
            return code, errors.read().decode(errors="replace"), writers

    def test_the_part_being_written_is_deleted(self):
        code, errors, writers = self.export_and_lose_the_display()
        if "[export] {" in errors:
            self.skipTest("the export ended before the display was gone")
        # ffmpeg may still be closing the file it had open; nothing may
        # come back under the part's name once it has ended.
        harness.wait_for(lambda: not any(harness.alive(p) for p in writers), 30, what="ffmpeg to end")
        self.assertEqual(parts_in(self.out), [], f"exit code {code}; standard error:\n{errors[-2000:]}")
        self.assertEqual(code, 1, errors[-2000:])
        self.assertIn("the display went away", errors)
        self.assertTrue(os.path.exists(self.clip))


if __name__ == "__main__":
    unittest.main()
