"""The page's clip side in the real application under Xvfb: clips added by
the development switch, their rows, selecting and playing, marking with the
keys, dragging a handle, scrubbing, the timeline's parts and the readouts,
the still pictures of an MXF clip and of a clip the web view cannot play,
and the native player's view behind the page when the player is there."""

import os
import shutil
import tempfile
import time
import unittest

from selenium.webdriver.common.actions.action_builder import ActionBuilder

import harness
import page_fixtures as fx

STILLS_NOTE = "Preview pictures only: this format can't play here. Cutting is not affected."
MOV, MP4, MXF, ODD = "take one.mov", "short.mp4", "A001C001.MXF", "odd <b> & co.mov"


def make_clips(folder):
    return [
        fx.mov_with_timecode(os.path.join(folder, MOV)),
        fx.mp4(os.path.join(folder, MP4)),
        fx.camera_mxf(os.path.join(folder, MXF), os.path.join(folder, "work")),
        fx.unplayable_mov(os.path.join(folder, ODD)),
    ]


# Counts the pointer's presses and releases in the page and keeps where it
# last was, as the window sees them before any handler of the page's own.
WATCH_POINTER = """
if (window.__pointer === undefined) {
  window.__pointer = {down: 0, up: 0, x: null, y: null};
  for (const type of ['pointerdown', 'pointermove', 'pointerup'])
    window.addEventListener(type, (e) => {
      const p = window.__pointer;
      if (type === 'pointerdown') p.down++;
      if (type === 'pointerup') p.up++;
      p.x = e.clientX;
      p.y = e.clientY;
    }, true);
}
return window.__pointer;
"""


class Pointer:
    """The mouse through WebDriver's actions, in CSS pixels of the page."""

    def __init__(self, app):
        self.app = app
        self.driver = app.driver

    def _do(self, *steps):
        """Performs the steps, returning once the page has handled them: it
        has seen every press and release, and the pointer where the last
        move put it."""
        seen = self.app.script(WATCH_POINTER)
        actions = ActionBuilder(self.driver)
        for step, *args in steps:
            if step == "move":
                actions.pointer_action.move_to_location(int(args[0]), int(args[1]))
            elif step == "down":
                actions.pointer_action.pointer_down()
            else:
                actions.pointer_action.pointer_up()
        actions.perform()
        kinds = [step for step, *_ in steps]
        down, up = seen["down"] + kinds.count("down"), seen["up"] + kinds.count("up")
        at = [(int(args[0]), int(args[1])) for step, *args in steps if step == "move"][-1:]

        def handled():
            p = self.app.script("return window.__pointer")
            there = not at or (p["x"] is not None and abs(p["x"] - at[0][0]) <= 1 and abs(p["y"] - at[0][1]) <= 1)
            return p["down"] >= down and p["up"] >= up and there
        harness.wait_for(handled, 10, what=f"the page to see the pointer's {kinds}")

    def press(self, x, y):
        self._do(("move", x, y), ("down",))

    def move(self, x, y):
        self._do(("move", x, y))

    def release(self):
        self._do(("up",))

    def click(self, x, y):
        self._do(("move", x, y), ("down",), ("up",))

    def click_timeline(self, app, x, y):
        """A click on the timeline, returning once the page has handled its
        release (a listener registered after the page's own counts them)."""
        app.script("""if (window.__releases === undefined) {
                        window.__releases = 0;
                        document.getElementById('timeline').addEventListener('pointerup', () => window.__releases++);
                      }""")
        releases = app.script("return window.__releases")
        self.click(x, y)
        harness.wait_for(lambda: app.script("return window.__releases > arguments[0] && !state.drag", releases), 10,
                         what="the click's release")

    def let_go(self):
        """Releases whatever a failed step left pressed."""
        ActionBuilder(self.driver).clear_actions()


class ClipsWithoutNativePlayer(unittest.TestCase):
    """The page plays clips in its own video element and shows stills."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kelvane-page-clips-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.paths = make_clips(cls.folder)
        env = {"KELVANE_OPEN": "|".join(cls.paths)}
        if os.path.exists(fx.NO_NATIVE_PLAYER):
            env["LD_PRELOAD"] = fx.NO_NATIVE_PLAYER
        cls.app = harness.App(env=env).__enter__()
        cls.addClassCleanup(cls.app.stop)
        fx.skip_without_discovery(cls.app)
        fx.wait_probed(cls.app, len(cls.paths))

    def setUp(self):
        self.assertFalse(self.app.script("return state.native"))
        fx.reset_marks(self.app)
        self.addCleanup(Pointer(self.app).let_go)

    def select(self, name):
        fx.select(self.app, name)

    def timeline_x(self, t, duration):
        box = fx.rect(self.app, "#timeline")
        return box["left"] + box["width"] * t / duration, box["top"] + box["height"] - 12

    def test_rows_show_each_clip(self):
        app = self.app
        harness.wait_for(lambda: app.script("return document.querySelectorAll('#clipList .clip-pic[src]').length") == 4,
                         60, what="four posters")
        rows = app.script("""return [...document.querySelectorAll('#clipList .clip-row')].map(r => ({
            name: r.querySelector('.clip-name').textContent,
            path: r.querySelector('.clip-name').title,
            meta: r.querySelector('.clip-meta').textContent,
            info: !!r.querySelector('[data-act=info]'),
            classes: r.className}))""")
        self.assertEqual([r["name"] for r in rows], [MOV, MP4, MXF, ODD])
        self.assertEqual([r["path"] for r in rows], self.paths)
        self.assertEqual([r["meta"] for r in rows], [
            "01:00 · 320×180 · 25p · 10:00:00:00",
            "00:03 · 320×180 · 25p",
            "00:10 · 320×180 · 25p · 10:00:00:00",
            "00:02 · 320×180 · 25p",
        ])
        self.assertTrue(all(r["info"] for r in rows))
        # A name with markup characters is shown as text, never as markup.
        self.assertIsNone(app.script("return document.querySelector('#clipList b')"))
        self.assertTrue(app.script("return document.getElementById('emptyState').hidden"))
        self.assertTrue(app.script("return document.getElementById('clipListEmpty').hidden"))
        app.screenshot("page-clips")

    def test_select_play_and_pause(self):
        app = self.app
        self.select(MP4)
        self.select(MOV)
        self.assertEqual(app.script("return state.previewMode"), "video")
        self.assertEqual(app.script("return [...state.selectedIds].length"), 1)
        harness.wait_for(lambda: app.script("return !document.getElementById('playButton').disabled"), 20,
                         what="the play button")
        fx.keys(app, "space")
        harness.wait_for(lambda: app.script("return state.playing && state.time > 0.5"), 20, what="playback")
        self.assertEqual(app.script("return document.getElementById('playButton').textContent"), "Pause")
        fx.keys(app, "space")
        harness.wait_for(lambda: app.script("return !state.playing"), 10, what="the pause")
        stopped = app.script("return state.time")
        time.sleep(0.5)
        self.assertEqual(app.script("return state.time"), stopped)
        self.assertEqual(app.script("return document.getElementById('playButton').textContent"), "Play")
        # The clip keeps its playhead when another one is shown in between.
        self.select(MP4)
        self.select(MOV)
        self.assertEqual(app.script("return state.time"), stopped)

    def test_mark_with_keys_and_readouts(self):
        app = self.app
        self.select(MOV)
        fx.mark(app, 2.01, 5.97)
        mark = app.script("return currentClip().mark")
        self.assertAlmostEqual(mark["in"], 2.0, places=6)
        self.assertAlmostEqual(mark["out"], 5.96, places=6)
        queue = app.script("return state.queue.map(q => [q.id, q.in, q.out, q.status])")
        self.assertEqual(len(queue), 1)
        self.assertEqual(mark["queueId"], queue[0][0])
        readouts = app.script("""const line = document.getElementById('markLine');
            return {tc: document.getElementById('tcReadout').textContent,
                    length: document.getElementById('timeReadout').textContent,
                    selection: line.querySelector('.mark-length').textContent,
                    tip: line.querySelector('.mark-length').title,
                    clear: line.querySelector('.mark-clear').title,
                    badge: document.getElementById('exportCount').textContent}""")
        self.assertEqual(readouts, {"tc": "10:00:05:24", "length": "", "selection": "4.0 s",
                                    "tip": "Selection 10:00:02:00 – 10:00:05:24",
                                    "clear": "Remove this part from the export list", "badge": "1"})
        # Esc lets go of the selection: the part stays listed and is drawn.
        fx.keys(app, "Escape")
        self.assertIsNone(app.script("return currentClip().mark"))
        parts = app.script("""return [...document.querySelectorAll('#partsLayer .part')].map(p => ({
            num: p.querySelector('.part-num').textContent, left: p.style.left, width: p.style.width, tip: p.title}))""")
        self.assertEqual(parts, [{"num": "1", "left": "3.3333%", "width": "6.6667%", "tip": "Click to change this part"}])
        self.assertEqual(app.script("return document.getElementById('timeReadout').textContent"), "1:00")
        # P marks a ten-second part at the playhead, listed at once.
        app.script("seek(30)")
        fx.keys(app, "p")
        mark = app.script("return currentClip().mark")
        self.assertAlmostEqual(mark["in"], 30.0, places=6)
        self.assertAlmostEqual(mark["out"], 39.96, places=6)
        self.assertEqual(app.script("return state.queue.length"), 2)
        self.assertEqual(app.script("return document.getElementById('exportCount').textContent"), "2")

    def test_drag_handles(self):
        app = self.app
        self.select(MOV)
        app.script("pause(); seek(30)")
        fx.keys(app, "p")
        pointer = Pointer(app)
        item = lambda: app.script("const q = state.queue[0]; return {in: q.in, out: q.out, thumbFor: q.thumbFor}")
        mark = lambda: app.script("return currentClip().mark")
        px_per_second = fx.rect(app, "#timeline")["width"] / 60
        handle = fx.rect(app, "#partsLayer .handle.in")
        x, y = handle["left"] + handle["width"] / 2, handle["top"] + handle["height"] / 2
        # The in handle, grabbed beside the edge, moves the edge by as much
        # as the pointer moved; the listed item follows live, its picture
        # only on release.
        pointer.press(x, y)
        pointer.move(x + 3 * px_per_second, y)
        live = item()
        self.assertAlmostEqual(live["in"], mark()["in"], places=6)
        self.assertNotAlmostEqual(live["in"], 30, places=1)
        self.assertAlmostEqual(live["thumbFor"], 30, places=6)
        pointer.release()
        final = item()
        self.assertAlmostEqual(final["thumbFor"], final["in"], places=6)
        self.assertLess(abs(final["in"] - 33), 0.2)
        self.assertAlmostEqual(round(final["in"] * 25), final["in"] * 25, places=6)
        # The out handle past the end stops at the last frame, never the length.
        handle = fx.rect(app, "#partsLayer .handle.out")
        pointer.press(handle["left"] + handle["width"] / 2, y)
        timeline = fx.rect(app, "#timeline")
        pointer.move(timeline["left"] + timeline["width"] + 8, y)
        pointer.release()
        self.assertAlmostEqual(mark()["out"], 59.96, places=6)
        self.assertAlmostEqual(item()["out"], 59.96, places=6)
        self.assertAlmostEqual(app.script("return state.time"), 59.96, places=6)

    def test_a_click_on_a_handle_changes_nothing(self):
        app = self.app
        self.select(MOV)
        fx.mark(app, 5, 8.96)
        marked = "const m = currentClip().mark; return [m.in, m.out, m.queueId, state.queue.map(q => [q.in, q.out])]"
        before = app.script(marked)
        pointer = Pointer(app)
        for side in ("out", "in"):
            handle = fx.rect(app, f"#partsLayer .handle.{side}")
            # Anywhere on the handle: its middle, and its far side from the edge.
            far = handle["left"] + 1 if side == "in" else handle["left"] + handle["width"] - 1
            for x in (handle["left"] + handle["width"] / 2, far):
                pointer.click_timeline(app, x, handle["top"] + handle["height"] / 2)
                self.assertEqual(app.script(marked), before, f"a click on the {side} handle at x {x}")
        self.assertEqual(app.script("return document.querySelector('#markLine .mark-length').textContent"), "4.0 s")

    def test_scrub_and_click_a_listed_part(self):
        app = self.app
        self.select(MOV)
        app.script("pause(); seek(10)")
        fx.keys(app, "p")
        fx.keys(app, "Return")
        self.assertIsNone(app.script("return currentClip().mark"))
        pointer = Pointer(app)
        # A scrub moves the playhead with the pointer.
        x0, y = self.timeline_x(30, 60)
        pointer.press(x0, y)
        pointer.move(self.timeline_x(45, 60)[0], y)
        self.assertLess(abs(app.script("return state.time") - 45), 0.2)
        pointer.release()
        self.assertIsNone(app.script("return currentClip().mark"))
        # A click on the listed part makes it the selection again, linked.
        part = fx.rect(app, "#partsLayer .part")
        pointer.click(part["left"] + part["width"] / 2, part["top"] + part["height"] / 2)
        mark = app.script("return currentClip().mark")
        self.assertEqual(mark["queueId"], app.script("return state.queue[0].id"))
        self.assertAlmostEqual(mark["in"], 10, places=6)
        app.screenshot("page-timeline")
        # Moving 10 px from the part scrubs instead, and lets go of the selection.
        x = part["left"] + part["width"] / 2
        pointer.press(x, y)
        pointer.move(x + 10, y)
        pointer.release()
        self.assertIsNone(app.script("return currentClip().mark"))
        self.assertEqual(app.script("return state.queue.length"), 1)

    def test_done_and_running_parts_show_their_tooltips(self):
        app = self.app
        self.select(MOV)
        for start in (10, 30, 45):
            app.script("pause(); seek(arguments[0])", start)
            fx.keys(app, "p")
            fx.keys(app, "Return")
        app.script("state.queue[0].status = 'done'; state.queue[1].status = 'running'; renderAll();")
        parts = app.script("""return [...document.querySelectorAll('#partsLayer .part')].map(p => {
            const r = p.getBoundingClientRect();
            return {x: r.left + r.width / 2, y: r.top + r.height / 2, q: p.dataset.q};})""")
        # The pointer finds each part, so its tooltip shows on hover.
        hit = "const e = document.elementFromPoint(arguments[0], arguments[1]); const p = e && e.closest('.part');" \
              "return p && [p.dataset.q, p.title]"
        self.assertEqual([app.script(hit, p["x"], p["y"]) for p in parts],
                         [[parts[0]["q"], "Exported"], [parts[1]["q"], "Exporting"],
                          [parts[2]["q"], "Click to change this part"]])
        pointer = Pointer(app)
        pointer.move(parts[0]["x"], parts[0]["y"])
        harness.wait_for(lambda: app.script("return !!document.querySelector('#partsLayer .part.done:hover')"), 10,
                         what="the done part under the pointer")
        # A click on a done or running part does not pick it for editing: it
        # moves the playhead there.
        for part, start in zip(parts[:2], (10, 30)):
            pointer.click_timeline(app, part["x"], part["y"])
            self.assertIsNone(app.script("return currentClip().mark"))
            self.assertLess(abs(app.script("return state.time") - (start + 5)), 0.3)
        self.assertEqual(app.script("return state.queue.map(q => q.status)"), ["done", "running", "pending"])

    def test_mxf_shows_stills(self):
        app = self.app
        self.select(MXF)
        self.assertEqual(app.script("return state.previewMode"), "stills")
        self.assertEqual(app.script("return document.getElementById('stageNote').textContent"), STILLS_NOTE)
        first = harness.wait_for(lambda: app.script(
            "const s = document.getElementById('still'); return !s.hidden && s.src.startsWith('data:image/jpeg') && s.src"),
            30, what="a still picture")
        app.script("seek(5)")
        harness.wait_for(lambda: app.script("return document.getElementById('still').src") != first, 30,
                         what="the still at 5 s")
        self.assertTrue(app.script("return document.getElementById('playButton').disabled"))
        app.screenshot("page-mxf-stills")

    def test_a_clip_the_web_view_cannot_play_falls_back_to_stills(self):
        app = self.app
        self.select(ODD)
        harness.wait_for(lambda: app.script("return state.previewMode") == "stills", 30, what="stills")
        self.assertEqual(app.script("return document.getElementById('stageNote').textContent"), STILLS_NOTE)
        harness.wait_for(lambda: app.script(
            "return document.getElementById('still').src.startsWith('data:image/jpeg')"), 30, what="a still")
        self.assertTrue(app.script("return document.getElementById('video').hidden"))


class ClipsWithNativePlayer(unittest.TestCase):
    """With the native player, the clip plays behind the page's hole."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kelvane-page-native-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.paths = [fx.mov_with_timecode(os.path.join(cls.folder, MOV), seconds=20),
                     fx.camera_mxf(os.path.join(cls.folder, MXF), os.path.join(cls.folder, "work"))]
        cls.app = harness.App(env={"KELVANE_OPEN": "|".join(cls.paths)}).__enter__()
        cls.addClassCleanup(cls.app.stop)
        fx.skip_without_discovery(cls.app)
        fx.wait_probed(cls.app, 2)

    def test_the_clip_plays_natively_behind_the_hole(self):
        app = self.app
        if not app.script("return state.native"):
            self.skipTest("no native player in this build")
        harness.wait_for(lambda: app.script("return state.previewMode") == "native", 20, what="native mode")
        self.assertTrue(app.script("return document.getElementById('stage').classList.contains('native')"))
        stage = fx.rect(app, "#stage")
        matte = fx.rect(app, "#videoMatte")
        self.assertEqual([round(matte[k]) for k in ("left", "top", "width", "height")],
                         [round(stage["left"] + 16), round(stage["top"] + 16), round(stage["width"] - 32),
                          round(stage["height"] - 32)])
        fx.play_and_pause(app)
        # The MXF clip plays natively too; the info view hides the video.
        fx.select(app, MXF)
        self.assertEqual(app.script("return state.previewMode"), "native")
        fx.keys(app, "ctrl+i")
        self.assertEqual(app.script("return document.getElementById('videoMatte').getBoundingClientRect().width"), 0)
        fx.keys(app, "Escape")
        self.assertGreater(app.script("return document.getElementById('videoMatte').getBoundingClientRect().width"), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
