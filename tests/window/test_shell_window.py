"""The real application under Xvfb, driven through WebKitGTK's WebDriver:
the page from memory, the bridge, the window's size limits, the quit
negotiation with the page, and the test-quit timer."""

import os
import shutil
import signal
import tempfile
import time
import unittest

import harness


class MainWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = harness.App(env={"KELVANE_EXPORT_TO": "", "KELVANE_AUTOPAUSE": "1"}).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()

    def test_the_page_comes_from_memory(self):
        app = self.app
        self.assertEqual(app.script("return location.href"), "kelvane://app/index.html")
        self.assertEqual(app.script("return document.title"), "Kelvane")
        # Style sheet, script and logo all arrived, with working types.
        self.assertGreater(app.script("return document.styleSheets[0].cssRules.length"), 10)
        self.assertEqual(app.script("return getComputedStyle(document.getElementById('videoMatte')).position"),
                         "fixed")
        self.assertGreater(app.script("return document.querySelector('#tesselLink img').naturalWidth"), 0)
        missing = app.async_script(
            "const done = arguments[0];"
            "fetch('kelvane://app/missing.txt').then(r => done('status ' + r.status), e => done('failed'))")
        self.assertEqual(missing, "failed")

    def test_commands_answer_and_reject_through_the_bridge(self):
        app = self.app
        status, tools = app.invoke("tools_status")
        self.assertEqual(status, "ok")
        self.assertEqual(list(tools), ["ffmpeg", "ffprobe"])
        self.assertTrue(tools["ffmpeg"].endswith("/ffmpeg"))
        self.assertEqual(app.invoke("dev_options"),
                         ("ok", {"open": [], "autoplay": False, "autopause": True, "exportTo": "",
                                 "queueOnly": False}))
        self.assertEqual(app.invoke("no_such_command"), ("error", "Command no_such_command not found"))
        self.assertEqual(app.invoke("set_pending_exports", {"count": 2.5}),
                         ("error", "invalid args `count` for command `set_pending_exports`: "
                                   "invalid type: floating point `2.5`, expected u64"))
        self.assertEqual(app.invoke("player_available"), ("ok", True))
        # The page's own start-up call reached the table as well.
        self.assertTrue(app.script("return state.native"))

    def test_answers_and_events_arrive_in_order(self):
        app = self.app
        # Many calls at once: every promise settles with its own answer.
        got = app.async_script(
            """const done = arguments[0];
               const calls = [];
               for (let i = 0; i < 40; i++)
                 calls.push(kelvane.invoke(i % 2 ? 'tools_status' : 'nope' + i).then(v => 'ok', e => e));
               Promise.all(calls).then(done);""")
        for i, answer in enumerate(got):
            self.assertEqual(answer, "ok" if i % 2 else f"Command nope{i} not found")

    def test_only_the_app_page_reaches_the_commands(self):
        app = self.app
        app.script("window.__held = true; location.href = 'https://example.com/'")
        # Nothing tells of a refused navigation: the page is looked at a
        # while later.
        time.sleep(1)
        self.assertEqual(app.script("return location.href"), "kelvane://app/index.html")
        self.assertTrue(app.script("return window.__held === true"))
        # A message without this run's key is dropped: quit_now never runs.
        # The messages are taken in order, so the answer to the call after
        # them comes once they were dropped.
        answer = app.async_script("""const done = arguments[0];
            window.webkit.messageHandlers.kelvane.postMessage(JSON.stringify({id: 1, cmd: 'quit_now', args: {}}));
            window.webkit.messageHandlers.kelvane.postMessage(
              JSON.stringify({key: 'guess', id: 2, cmd: 'quit_now', args: {}}));
            kelvane.invoke('dev_options').then(() => done('answered'), e => done(String(e)));""")
        self.assertEqual(answer, "answered")
        self.assertTrue(app.running())
        self.assertEqual(app.invoke("dev_options")[0], "ok")

    def test_dropped_files_reach_the_page_with_their_paths(self):
        app = self.app
        folder = tempfile.mkdtemp(prefix="kelvane-drop-")
        self.addCleanup(shutil.rmtree, folder, True)
        names = [os.path.join(folder, "clip one.mov"), os.path.join(folder, "caf\u00e9 #1.MTS")]
        for name in names:
            open(name, "wb").close()
        app.script("window.__drops = []; kelvane.onDragDrop(e => window.__drops.push(e))")
        app.drag_files(names)
        drops = harness.wait_for(lambda: [d for d in app.script("return window.__drops") if d["type"] == "drop"],
                                 10, what="the drop")
        self.assertEqual(drops, [{"type": "drop", "paths": names}])
        kinds = [d["type"] for d in app.script("return window.__drops")]
        self.assertEqual(kinds[0], "enter")
        self.assertEqual(kinds[-2:], ["leave", "drop"])
        # WebKit did not load the dropped file in place of the page.
        self.assertEqual(app.script("return location.href"), "kelvane://app/index.html")

    def test_native_dialogs(self):
        app = self.app
        folder = tempfile.mkdtemp(prefix="kelvane-dialogs-")
        self.addCleanup(shutil.rmtree, folder, True)
        clip = os.path.join(folder, "clip one.MOV")
        open(clip, "wb").close()
        card = os.path.join(folder, "card")
        os.mkdir(card)
        title = "Add clips or a camera card"
        # choose_clips: cancelled, a file, and "Add folder" on the folder shown.
        app.start_call("kelvane.invoke('choose_clips')")
        app.type_in(app.find_window(title), "Escape")
        self.assertEqual(app.answer(), {"v": None})
        app.start_call("kelvane.invoke('choose_clips')")
        app.type_in(app.find_window(title), "ctrl+l", ("type", clip), "Return")
        self.assertEqual(app.answer(), {"v": [clip]})
        app.start_call("kelvane.invoke('choose_clips')")
        chooser = app.find_window(title)
        app.type_in(chooser, "ctrl+l", ("type", card + "/"))
        click_add_folder(app, chooser)
        self.assertEqual(app.answer(), {"v": [card]})
        # The page's folder dialog.
        app.start_call("kelvane.dialog.open({title: 'Save parts to', directory: true, multiple: false})")
        app.type_in(app.find_window("Save parts to"), "ctrl+l", ("type", card), "Return")
        self.assertEqual(app.answer(), {"v": card})
        # Ask with the page's own labels: Return is OK, Escape is Cancel.
        for key, want in (("Return", True), ("Escape", False)):
            app.start_call("kelvane.dialog.ask('Remove?', {title: 'Remove clips', kind: 'warning', "
                           "okLabel: 'Remove', cancelLabel: 'Keep'})")
            app.type_in(app.find_window("Remove clips"), key)
            self.assertEqual(app.answer(), {"v": want})

    def test_size_at_start_and_its_minimum(self):
        app = self.app
        self.assertEqual(app.script("return [innerWidth, innerHeight]"), [1440, 900])
        app.screenshot("window-1440x900")
        width, height = app.window_size()
        try:
            app.resize(800, 500)
            # With no window manager the asked size is taken first, and the
            # window then puts itself back to its minimum.
            size = lambda: app.script("return [innerWidth, innerHeight]")
            harness.wait_for(lambda: size() == [1024, 640], 10, what="the minimum size")
            self.assertEqual(size(), [1024, 640])
            app.screenshot("window-minimum")
        finally:
            app.resize(width, height)


def click_add_folder(app, chooser):
    """"Add folder" sits left of "Add" in the dialog's bottom-right corner."""
    x, y = [int(v) for v in app.display.run("xdotool", "getwindowgeometry", chooser).stdout.decode()
            .split("Position:")[1].split()[0].split(",")]
    width, height = app.window_size(chooser)
    app.display.run("xdotool", "mousemove", "--sync", str(x + width - 175), str(y + height - 24))
    app.display.run("xdotool", "click", "1")


def shows_highlighted_row(app, window):
    """Whether the window shows a row highlighted across its width (one
    saturated colour at 30 %, 50 %, 70 % and 90 % of it): the chooser's
    selected row, as the user sees it."""
    ppm = app.display.run("import", "-window", window, "-depth", "8", "ppm:-").stdout
    magic, width, height, _, pixels = ppm.split(maxsplit=4)
    if magic != b"P6":
        return False
    width, height = int(width), int(height)
    for y in range(height):
        row = pixels[y * width * 3:(y + 1) * width * 3]
        colours = {bytes(row[x * 3:x * 3 + 3]) for x in (width * 3 // 10, width // 2, width * 7 // 10, width * 9 // 10)}
        if len(colours) == 1:
            colour = colours.pop()
            if len(colour) == 3 and max(colour) - min(colour) > 60:
                return True
    return False


class ClipChooserOnACard(unittest.TestCase):
    """The chooser opens in the home folder, here a camera card: GTK
    highlights the card's first folder by itself, which "Add folder" must
    not take for the user's choice."""

    @classmethod
    def setUpClass(cls):
        cls.card = tempfile.mkdtemp(prefix="kelvane-card-")
        for folder, clip in (("AVCHD/BDMV/STREAM", "00000.MTS"), ("PRIVATE/M4ROOT/CLIP", "C0001.MP4")):
            os.makedirs(os.path.join(cls.card, folder))
            open(os.path.join(cls.card, folder, clip), "wb").close()
        cls.app = harness.App(env={"HOME": cls.card}).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        shutil.rmtree(cls.card, ignore_errors=True)

    def open_chooser(self):
        self.app.start_call("kelvane.invoke('choose_clips')")
        chooser = self.app.find_window("Add clips or a camera card")
        harness.wait_for(lambda: shows_highlighted_row(self.app, chooser), 30, step=0.25,
                         what="the first folder highlighted")
        return chooser

    def test_add_folder_takes_the_card_shown_not_the_highlighted_folder(self):
        click_add_folder(self.app, self.open_chooser())
        self.assertEqual(self.app.answer(), {"v": [self.card]})

    def test_add_folder_takes_a_folder_the_user_selected(self):
        chooser = self.open_chooser()
        # Down moves the selection from AVCHD to PRIVATE.
        self.app.type_in(chooser, "Down")
        click_add_folder(self.app, chooser)
        self.assertEqual(self.app.answer(), {"v": [os.path.join(self.card, "PRIVATE")]})


class QuitNegotiation(unittest.TestCase):
    def test_a_quit_is_held_while_parts_are_pending(self):
        with harness.App(env={"KELVANE_DEBUG": "1"}) as app:
            app.record_events("confirm-quit")
            self.assertEqual(app.invoke("set_pending_exports", {"count": 2}), ("ok", None))

            def answer_question(key):
                # The page asks with a native dialog: "Quit" or "Cancel".
                dialog = harness.wait_for(
                    lambda: app.display.run("xdotool", "search", "--name", "^Quit Kelvane$").stdout.split(),
                    20, what="the quit question")[0].decode()
                app.display.run("xdotool", "windowfocus", "--sync", dialog)
                app.display.run("xdotool", "key", "--clearmodifiers", key)
                harness.wait_for(lambda: not app.display.run("xdotool", "search", "--name",
                                                             "^Quit Kelvane$").stdout.split(),
                                 20, what="the question to close")

            # Ctrl+Q: held, the page is told how many, Escape answers Cancel.
            app.keys("ctrl+q")
            harness.wait_for(lambda: app.events("confirm-quit") == [2], 20, what="confirm-quit")
            answer_question("Escape")
            self.assertTrue(app.running())
            # An exit request without a code (SIGTERM) is held the same way.
            os.kill(app.pid, signal.SIGTERM)
            harness.wait_for(lambda: app.events("confirm-quit") == [2, 2], 20, what="confirm-quit")
            answer_question("Escape")
            self.assertTrue(app.running())
            # Close Window: held; answering Quit ends the whole application.
            app.keys("ctrl+w")
            harness.wait_for(lambda: app.events("confirm-quit") == [2, 2, 2], 20, what="confirm-quit")
            answer_question("Return")
            app.wait_exit()

    def test_nothing_pending_quits_at_once_and_quit_now_is_never_held(self):
        with harness.App() as app:
            app.record_events("confirm-quit")
            app.invoke("set_pending_exports", {"count": 5})
            app.call_later("quit_now")
            app.wait_exit()
        with harness.App() as app:
            os.kill(app.pid, signal.SIGTERM)
            app.wait_exit()


class TestQuitTimer(unittest.TestCase):
    def test_the_timer_ends_a_run_by_itself(self):
        code, out, err = harness.run_direct({"KELVANE_TEST_QUIT": "+1", "KELVANE_DEBUG": ""})
        self.assertEqual(code, 0, err)
        self.assertIn("[quit] quit requested from the menu\n[quit] exit requested, code Some(0)\n", err)


def files_hold(folder, needle):
    for d, _, names in os.walk(folder):
        for name in names:
            try:
                with open(os.path.join(d, name), "rb") as f:
                    if needle in f.read():
                        return True
            except OSError:
                pass
    return False


class Storage(unittest.TestCase):
    def test_the_sidebar_width_outlives_a_restart(self):
        home = tempfile.mkdtemp(prefix="kelvane-storage-")
        self.addCleanup(shutil.rmtree, home, True)
        with harness.App(home=home) as app:
            app.script("localStorage.setItem('kelvane.sidebarWidth.v2', '333')")
            # WebKit writes local storage to its database a moment after the
            # change (longer on a loaded machine); the value is UTF-16 there.
            harness.wait_for(lambda: files_hold(home, "333".encode("utf-16-le")), 30, step=0.2,
                             what="local storage on disk")
            app.call_later("quit_now")
            app.wait_exit()
        with harness.App(home=home) as app:
            self.assertEqual(app.script("return getComputedStyle(document.documentElement)"
                                        ".getPropertyValue('--sidebar-w')"), "333px")


if __name__ == "__main__":
    unittest.main(verbosity=2)
