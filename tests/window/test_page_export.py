"""The export list and the info view in the real application under Xvfb:
parts marked on a QuickTime clip with timecode and on a camera-layout MXF
clip, exported into a folder chosen with Browse, rows going from Waiting to
done, the files on disk, the outcome line, the quit question while parts
wait, a cancelled run, a camera card refused as the destination, and the
info view of each clip."""

import os
import shutil
import tempfile
import unittest

import harness
import page_fixtures as fx

MOV, MXF = "take one.mov", "A001C001.MXF"

# Every row's states as the user sees them, in order, per item id.
WATCH_ROWS = """
window.__seen = {};
const log = () => {
  for (const row of document.querySelectorAll('#queueList .q-row')) {
    const c = row.classList;
    const s = c.contains('done') ? 'done' : c.contains('failed') ? 'failed'
      : c.contains('running') ? row.querySelector('.q-detail').textContent.split(' · ').pop() : 'pending';
    const seen = (window.__seen[row.dataset.q] = window.__seen[row.dataset.q] || []);
    if (seen[seen.length - 1] !== s) seen.push(s);
  }
};
log();
new MutationObserver(log).observe(document.getElementById('queueList'),
  {subtree: true, childList: true, characterData: true, attributes: true});
"""

# The texts the page shows in message boxes, kept as they go out.
KEEP_MESSAGES = """
window.__messages = [];
const show = kelvane.dialog.message;
kelvane.dialog.message = (text, options) => { window.__messages.push(text); return show(text, options); };
"""


class ExportFixture(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kelvane-page-export-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.paths = [fx.mov_with_timecode(os.path.join(cls.folder, MOV)),
                     fx.camera_mxf(os.path.join(cls.folder, MXF), os.path.join(cls.folder, "work"))]
        cls.digests = [fx.digest(p) for p in cls.paths]

    def expect_sources_unchanged(self):
        self.assertEqual([fx.digest(p) for p in self.paths], self.digests, "a source was written")

    def start(self):
        app = harness.App(env={"KELVANE_OPEN": "|".join(self.paths)}).__enter__()
        self.addCleanup(app.stop)
        fx.skip_without_discovery(app)
        fx.wait_probed(app, 2)
        return app

    def select(self, app, name):
        fx.select(app, name)

    def mark(self, app, name, ranges):
        """Marks each (in, last kept frame) with the I and O keys."""
        self.select(app, name)
        for first, last in ranges:
            fx.mark(app, first, last)
            fx.keys(app, "Escape")

    def export_button(self, app):
        return app.driver.find_element("css selector", "#exportButton")


class ExportRun(ExportFixture):
    def test_a_run_from_marks_to_files(self):
        app = self.start()
        self.mark(app, MOV, [(2, 5.96), (20, 23.96)])
        self.mark(app, MXF, [(2, 5.96)])
        queue = app.script("return state.queue.map(q => [state.clips.find(c => c.id === q.clipId).name, q.in, q.out, q.status])")
        self.assertEqual([(n, round(a, 2), round(b, 2), s) for n, a, b, s in queue],
                         [(MOV, 2, 5.96, "pending"), (MOV, 20, 23.96, "pending"), (MXF, 2, 5.96, "pending")])
        self.assertEqual(app.script("return state.pendingSent"), 3)

        # Quitting now asks first; Escape answers Cancel and the program stays.
        app.record_events("confirm-quit")
        app.keys("ctrl+q")  # the menu's accelerator: the page never sees it
        harness.wait_for(lambda: app.events("confirm-quit") == [3], 20, what="confirm-quit")
        app.type_in(app.find_window("Quit Kelvane"), "Escape")
        self.assertTrue(app.running())

        # The Export tab; the folder chosen with Browse.
        app.driver.find_element("css selector", "[data-tab='export']").click()
        self.assertEqual(app.script("return document.getElementById('folderName').textContent"), "Not chosen yet")
        out = os.path.join(tempfile.mkdtemp(prefix="kelvane-parts-"), "parts out")
        os.mkdir(out)
        self.addCleanup(shutil.rmtree, os.path.dirname(out), True)
        app.driver.find_element("css selector", "#chooseFolderButton").click()
        app.type_in(app.find_window("Save parts to"), "ctrl+l", ("type", out), "Return")
        harness.wait_for(lambda: app.script("return state.outDir") == out, 20, what="the folder")
        self.assertEqual(app.script("const f = document.getElementById('folderName'); return [f.textContent, f.title]"),
                         ["parts out", out])
        self.assertEqual(self.export_button(app).text, "Export 3")
        app.screenshot("page-export-list")

        app.script(WATCH_ROWS)
        app.record_events("export-progress")
        self.export_button(app).click()
        harness.wait_for(lambda: app.script("return !state.exporting && state.lastRun !== null"), 300, what="the run")

        items = app.script("return state.queue.map(q => ({id: q.id, status: q.status, output: q.result && q.result.output}))")
        self.assertEqual([i["status"] for i in items], ["done"] * 3)
        seen = app.script("return window.__seen")
        progress = app.events("export-progress")
        order = ["Waiting", "Copying", "Checking", "done"]
        for item in items:
            states = seen[item["id"]]
            self.assertEqual(states[0], "pending")
            self.assertEqual(states[-1], "done")
            running = states[1:]
            self.assertEqual(running, sorted(running, key=order.index), item["id"])
            self.assertIn("Waiting", running)
            self.assertIn("Checking", running)
            if any(p["id"] == item["id"] and p["phase"] == "copy" for p in progress):
                self.assertIn("Copying", running)

        # The files: next to each other in the chosen folder, streams and
        # frame counts of the marked ranges.
        outputs = [i["output"] for i in items]
        self.assertEqual(sorted(os.listdir(out)), sorted(os.path.basename(o) for o in outputs))
        for output, source in zip(outputs, [self.paths[0], self.paths[0], self.paths[1]]):
            self.assertEqual(os.path.dirname(output), out)
            self.assertEqual(fx.streams(output), fx.streams(source), output)
            self.assertEqual(fx.video_frames(output), 100, output)
        self.expect_sources_unchanged()

        rows = app.script("""return [...document.querySelectorAll('#queueList .q-row')].map(r => ({
            detail: r.querySelector('.q-detail').textContent, check: r.querySelector('.q-ok').title,
            show: r.querySelector('.q-show').textContent, tip: r.title}))""")
        for row, output in zip(rows, outputs):
            self.assertTrue(row["detail"].startswith("4.0 s · "), row["detail"])
            self.assertTrue(row["check"].startswith("Picture and sound copied without re-encoding.\nChecked:\n"))
            self.assertEqual(row["show"], "Show")
            self.assertEqual(row["tip"], output)
        self.assertEqual(app.script("return document.getElementById('exportResult').textContent"),
                         "✓ 3 parts copied without re-encoding to parts out Show in folder")
        self.assertEqual(app.script("return document.getElementById('showInFinder').textContent"), "Show in folder")
        self.assertEqual(app.script("return state.pendingSent"), 0)
        self.assertEqual(self.export_button(app).text, "Export")
        self.assertFalse(app.script("return document.getElementById('clearDoneButton').hidden"))
        app.screenshot("page-export-done")

        # The info view of each clip, opened with Ctrl+I, closed with Esc.
        app.driver.find_element("css selector", "[data-tab='clips']").click()
        for name, container in ((MOV, "QuickTime (MOV)"), (MXF, "MXF OP1a")):
            self.select(app, name)
            fx.keys(app, "ctrl+i")
            harness.wait_for(lambda: app.script("return state.infoOpen"), 10, what="the info view")
            view = app.script("""return {name: document.getElementById('infoName').textContent,
                sub: document.getElementById('infoSub').textContent,
                sections: [...document.querySelectorAll('#infoPanel h3')].map(h => h.textContent),
                rows: Object.fromEntries([...document.querySelectorAll('#infoPanel .info-row')].map(r =>
                  [r.querySelector('.info-label').textContent, r.querySelector('.info-value').textContent]))}""")
            self.assertEqual(view["name"], name)
            self.assertIn("320 × 180 · 25p", view["sub"])
            self.assertEqual(view["sections"][:2], ["File", "Timecode"])
            self.assertIn("Video", view["sections"])
            self.assertEqual(view["rows"]["Container"], container)
            self.assertEqual(view["rows"]["Start"], "10:00:00:00")
            self.assertTrue(app.script("return getComputedStyle(document.getElementById('stage')).display === 'none'"))
            app.screenshot("page-info-" + os.path.splitext(name)[0].replace(" ", "-"))
            fx.keys(app, "Escape")
            harness.wait_for(lambda: not app.script("return state.infoOpen"), 10, what="the info view to close")

        # At the window's smallest size: the sidebar narrows, the controls
        # row turns compact, and nothing overflows the row or the list.
        app.resize(800, 500)
        harness.wait_for(lambda: app.script("return innerWidth") == 1024, 10, what="the minimum size")
        self.assertEqual(app.script("return [innerWidth, innerHeight]"), [1024, 640])
        self.assertIn(app.script("return document.documentElement.style.getPropertyValue('--sidebar-w')"),
                      [f"{w}px" for w in range(260, 293)])
        self.assertTrue(app.script("return document.getElementById('controls').classList.contains('compact')"))
        overflowing = app.script("""return [...document.querySelectorAll(
            '#controls, #controls > *, #queueList .q-main, #exportResult, .folder-row')]
            .filter(e => e.offsetParent && e.scrollWidth > e.clientWidth + 1).map(e => e.id || e.className)""")
        app.driver.find_element("css selector", "[data-tab='export']").click()
        overflowing += app.script("""return [...document.querySelectorAll('#queueList .q-main, #exportResult, .folder-row')]
            .filter(e => e.scrollWidth > e.clientWidth + 1).map(e => e.id || e.className)""")
        self.assertEqual(overflowing, [])
        app.screenshot("page-export-minimum")
        fx.keys(app, "ctrl+i")
        harness.wait_for(lambda: app.script("return state.infoOpen"), 10, what="the info view")
        app.screenshot("page-info-minimum")


class ExportStops(ExportFixture):
    def test_a_cancelled_run_leaves_no_file(self):
        app = self.start()
        self.mark(app, MOV, [(2, 5.96), (20, 23.96), (40, 43.96)])
        out = tempfile.mkdtemp(prefix="kelvane-cancelled-")
        self.addCleanup(shutil.rmtree, out, True)
        app.script("state.outDir = arguments[0]; showTab('export'); renderAll();", out)
        # Cancel as soon as the engine reports the first part.
        app.script("""kelvane.listen('export-progress', () => {
                        if (!window.__cancelled) { window.__cancelled = true; document.getElementById('cancelButton').click(); }
                      });""")
        self.export_button(app).click()
        harness.wait_for(lambda: app.script("return window.__cancelled === true && !state.exporting"), 120,
                         what="the cancelled run")
        statuses = app.script("return state.queue.map(q => q.status)")
        self.assertNotIn("done", statuses)
        self.assertIn("pending", statuses)
        self.assertEqual(os.listdir(out), [])
        self.assertEqual(self.export_button(app).text, "Export 3")
        self.expect_sources_unchanged()

    def test_a_camera_card_is_refused_as_the_destination(self):
        app = self.start()
        self.mark(app, MXF, [(2, 5.96)])
        card = tempfile.mkdtemp(prefix="kelvane-card-", dir="/media")
        self.addCleanup(shutil.rmtree, card, True)
        os.makedirs(os.path.join(card, "DCIM"))
        out = os.path.join(card, "parts")
        app.script(KEEP_MESSAGES)
        app.script("state.outDir = arguments[0]; showTab('export'); renderAll();", out)
        self.export_button(app).click()
        app.type_in(app.find_window("Export stopped"), "Return")
        harness.wait_for(lambda: not app.script("return state.exporting"), 30, what="the end of the run")
        self.assertEqual(app.script("return window.__messages"), [
            "Export stopped: The chosen folder is on a camera card. Save the parts to another drive, so the card "
            "stays exactly as the camera wrote it."])
        self.assertEqual(app.script("return state.queue.map(q => q.status)"), ["pending"])
        self.assertFalse(os.path.exists(out))
        self.assertTrue(app.script("return document.getElementById('exportResult').hidden"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
