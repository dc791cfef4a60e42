"""Faults of an export run in the real application under Xvfb: the page's
Cancel while ffmpeg is writing a part and while a part is being checked,
and the application ended with SIGTERM while ffmpeg writes (the quit
question answered with Quit). Each leaves no file in the folder, never
writes the source, and after a cancel the next run exports every part.

The moments are caught from outside. The application runs from a program
folder of the test's own, whose ffmpeg (or ffprobe) stops itself before it
starts when it is the first to be given a path in the parts folder: the
copy, or the check's reading of the part. The test then lets ffmpeg run in
short slices until the part file has bytes, or lets the check go on once the
Cancel is in. (Found from outside as they ran, a short copy or check could
end before it was stopped.)"""

import os
import shlex
import shutil
import signal
import tempfile
import time
import unittest

import harness
import page_fixtures as fx

MOV = "take one.mov"


def files_below(folder):
    return sorted(os.path.join(d, f) for d, _, names in os.walk(folder) for f in names)


def send(pid, sig):
    """Sends sig; False when the process is gone (ended and reaped)."""
    try:
        os.kill(pid, sig)
        return True
    except ProcessLookupError:
        return False


def stop_now(pid):
    # An overloaded machine was seen to leave a runnable child on the run
    # queue for over 30 s before it took the stop.
    if send(pid, signal.SIGSTOP):
        harness.wait_for(lambda: harness.process_state(pid) in ("T", "t", "Z", "X", ""), 90, step=0.001,
                         what="the stop")


def has_bytes(folder):
    return any(os.path.getsize(f) > 0 for f in files_below(folder))


def step_until(pid, done, timeout=90):
    """Stops pid, then lets it run a millisecond at a time until done()
    holds; leaves it stopped. False when it ended first or the time ran out."""
    stop_now(pid)
    end = time.monotonic() + harness.bound(timeout)
    while time.monotonic() < end:
        if not harness.alive(pid):
            return False
        if done():
            return True
        if not send(pid, signal.SIGCONT):
            return False
        time.sleep(0.001)
        stop_now(pid)
    send(pid, signal.SIGCONT)
    return False


def step_until_written(pid, folder):
    """step_until a file in folder has bytes."""
    return step_until(pid, lambda: has_bytes(folder))


def writes_into(pid, folder):
    """True when the process was started with a path in folder (the
    pictures' ffmpeg runs are the application's children too)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return any(a.decode(errors="replace").startswith(folder + os.sep) for a in f.read().split(b"\0"))
    except OSError:
        return False


# Shell builtins only before the stop: a forked command would leave the
# shell in an uninterruptible wait that a stop from outside cannot end.
# With noclobber, only the first run creates the mark (`true`, not the
# special builtin `:`, whose failed redirection would end the shell).
# The held run goes on with `{held_options}`: a held ffmpeg reads its input
# at the clip's own pace, so a busy machine that lets it run on between
# two steps cannot see the whole copy done in one.
HELD_TOOL = """#!/bin/sh
case "$*" in *{folder}*)
  set -C
  if {{ true > {held}; }} 2>/dev/null; then kill -STOP $$; exec {tool} {held_options} "$@"; fi ;;
esac
exec {tool} "$@"
"""
HELD_OPTIONS = {"ffmpeg": "-re", "ffprobe": ""}


def program_folder_holding(folder, tool):
    """A program folder with the application and its tools, whose `tool`
    (ffmpeg or ffprobe) stops itself before it starts the first time it is
    given a path in folder (later runs, as in the next export, go straight
    through)."""
    bin_dir = tempfile.mkdtemp(prefix="kelvane-faults-bin-")
    kelvane = os.path.join(bin_dir, "kelvane")
    try:
        os.link(harness.KELVANE, kelvane)
    except OSError:
        shutil.copy2(harness.KELVANE, kelvane)
    for name in ("ffmpeg", "ffprobe", "kelvane-census"):
        real = os.path.realpath(os.path.join(harness.BIN_DIR, name))
        if name != tool:
            os.symlink(real, os.path.join(bin_dir, name))
            continue
        script = HELD_TOOL.format(folder=shlex.quote(folder + os.sep),
                                  held=shlex.quote(os.path.join(bin_dir, "held")), tool=shlex.quote(real),
                                  held_options=HELD_OPTIONS[tool])
        with open(os.path.join(bin_dir, name), "w") as f:
            f.write(script)
        os.chmod(os.path.join(bin_dir, name), 0o755)
    return bin_dir


def tool_of(app, tool, folder, timeout=60):
    """The application's child `tool` given a path in folder that holds
    itself stopped: the check reads the part with two ffprobe runs at once,
    and only the first to start is held."""
    return harness.wait_for(lambda: next((p for p in harness.children_of(app.pid)
                                          if harness.process_name(p) == tool and writes_into(p, folder)
                                          and harness.process_state(p) == "T"), None),
                            timeout, step=0.0005, what=f"the export's held {tool}")


class ExportFaults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kelvane-faults-export-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.source = fx.mov_with_timecode(os.path.join(cls.folder, MOV), seconds=30)
        cls.digest = fx.digest(cls.source)

    def start(self, parts, hold=None):
        """The application with the clip listed, `parts` ((in, out) seconds)
        on the export list and the folder set; returns (app, folder). With
        hold ("ffmpeg" or "ffprobe"), the run's first such tool given a
        path in the folder waits stopped for the test."""
        out = tempfile.mkdtemp(prefix="kelvane-faults-parts-")
        self.addCleanup(shutil.rmtree, out, True)
        binary = harness.KELVANE
        if hold:
            bin_dir = program_folder_holding(out, hold)
            self.addCleanup(shutil.rmtree, bin_dir, True)
            binary = os.path.join(bin_dir, "kelvane")
        app = harness.App(env={"KELVANE_OPEN": self.source}, binary=binary)
        app.__enter__()
        self.addCleanup(app.stop)
        fx.skip_without_discovery(app)
        fx.wait_probed(app, 1)
        app.script("""const clip = state.clips[0];
                      for (const [a, b] of arguments[0]) {
                        selectClip(clip.id);
                        clip.mark = {in: a, out: b, hasIn: true, hasOut: true};
                        addToExport();
                      }
                      state.outDir = arguments[1]; showTab('export'); renderAll();""", parts, out)
        self.assertEqual(len(app.script("return state.queue")), len(parts))
        return app, out

    def click_export(self, app):
        app.driver.find_element("css selector", "#exportButton").click()

    def statuses(self, app):
        return app.script("return state.queue.map(q => q.status)")

    def problem(self, app):
        return app.script("const r = document.querySelector('#queueList .q-row.failed .q-problem');"
                          "return r ? r.textContent : null")

    def wait_run_end(self, app, timeout=180):
        harness.wait_for(lambda: app.script("return !state.exporting && state.lastRun !== null"), timeout,
                         what="the end of the run")

    def export_again(self, app, out, count):
        """The next run: every part on the list is written and proved."""
        self.click_export(app)
        self.wait_run_end(app)
        items = app.script("return state.queue.map(q => [q.status, q.result && q.result.output])")
        self.assertEqual([s for s, _ in items], ["done"] * count)
        self.assertEqual(files_below(out), sorted(o for _, o in items))

    def test_cancel_while_ffmpeg_writes(self):
        app, out = self.start([(0, 20), (22, 24)], hold="ffmpeg")
        self.click_export(app)
        ffmpeg = tool_of(app, "ffmpeg", out)
        try:
            # ffmpeg writes the file's header before its first progress
            # line, and the page hears of that line a moment later.
            copying = lambda: has_bytes(out) and app.script("return state.queue[0].phase") == "copy"
            self.assertTrue(step_until(ffmpeg, copying), "ffmpeg ended, or the page did not show it writing in time")
            app.driver.find_element("css selector", "#cancelButton").click()
        finally:
            send(ffmpeg, signal.SIGCONT)
        self.wait_run_end(app)
        self.assertEqual(self.statuses(app), ["failed", "pending"])
        # The copy's own clean-up removed the file before a result named it.
        self.assertEqual(self.problem(app), "Cancelled.")
        self.assertEqual(files_below(out), [])
        harness.wait_for(lambda: not harness.alive(ffmpeg), 30, what="ffmpeg to end")
        app.screenshot("faults-cancelled-copy")
        self.export_again(app, out, 2)
        self.assertEqual(fx.digest(self.source), self.digest, "the source was written")

    def test_cancel_while_a_part_is_checked(self):
        # The check's first reading of the part waits stopped, so the
        # Cancel pressed when the page hears "verify" lands while the part
        # is being checked, however slow the machine.
        app, out = self.start([(0, 20), (22, 24)], hold="ffprobe")
        app.script("""kelvane.listen('export-progress', (e) => {
                        if (e.payload.phase === 'verify' && !window.__cancelled) {
                          window.__cancelled = true; document.getElementById('cancelButton').click();
                        }
                      });""")
        self.click_export(app)
        ffprobe = tool_of(app, "ffprobe", out)
        try:
            harness.wait_for(lambda: app.script("return window.__cancelled === true"), 60, what="the Cancel")
            # Commands on the main thread are taken in order: once this one
            # is answered, the Cancel has reached the export.
            self.assertEqual(app.invoke("player_available")[0], "ok")
        finally:
            send(ffprobe, signal.SIGCONT)
        self.wait_run_end(app)
        self.assertEqual(self.statuses(app), ["failed", "pending"])
        self.assertEqual(self.problem(app), "Cancelled. The unfinished file was deleted.")
        self.assertEqual(files_below(out), [])
        self.export_again(app, out, 2)
        self.assertEqual(fx.digest(self.source), self.digest, "the source was written")

    def test_sigterm_while_ffmpeg_writes(self):
        app, out = self.start([(0, 20)], hold="ffmpeg")
        app.record_events("confirm-quit")
        self.click_export(app)
        ffmpeg = tool_of(app, "ffmpeg", out)
        try:
            self.assertTrue(step_until_written(ffmpeg, out), "ffmpeg ended, or did not write in time")
            os.kill(app.pid, signal.SIGTERM)
            # A part is waiting: the page asks first; Quit goes.
            harness.wait_for(lambda: app.events("confirm-quit") == [1], 20, what="confirm-quit")
            app.type_in(app.find_window("Quit Kelvane"), "Return")
            app.wait_exit(30)
        finally:
            send(ffmpeg, signal.SIGCONT)
        harness.wait_for(lambda: not harness.alive(ffmpeg), 30, what="ffmpeg to end with the application")
        self.assertEqual(files_below(out), [])
        self.assertEqual(fx.digest(self.source), self.digest, "the source was written")


if __name__ == "__main__":
    unittest.main(verbosity=2)
