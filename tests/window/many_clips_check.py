"""A card folder of 200 clips added at once to the real application under
Xvfb: every clip is probed through the page's queue while the window keeps
answering, and the whole process tree (kelvane, WebKit's processes, the
ffprobe and ffmpeg children) stays under 300 MiB at its peak, measured by
polling /proc while the clips are added.

The figures are printed (and kept in build/test-artifacts/many-clips.txt).
Run by hand from the build folder (not yet under CTest: the tree's memory
is above the limit today):

    KELVANE_BIN_DIR=$PWD/bin /usr/bin/python3 ../tests/window/many_clips_check.py"""

import os
import shutil
import tempfile
import threading
import time
import unittest

import harness
import page_fixtures as fx

CLIPS = 200
LIMIT_MIB = 300
# The longest the window may fail to answer while the clips are added.
LONGEST_WAIT_S = 2.0

# Counts the page's own timer ticks: a gap between two ticks is a time the
# page's main thread did not get to run.
WATCH_TICKS = """
window.__ticks = {last: performance.now(), longest: 0};
window.__tickTimer = setInterval(() => {
  const now = performance.now();
  window.__ticks.longest = Math.max(window.__ticks.longest, now - window.__ticks.last);
  window.__ticks.last = now;
}, 20);
"""


def descendants(pid):
    """pid and every process below it."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(c for c, parent in parents.items() if parent == p)
    return tree


def memory_kib(pid, field):
    """A field of /proc/PID/status (VmRSS) or smaps_rollup (Pss), in KiB; 0 when gone."""
    path = f"/proc/{pid}/status" if field == "VmRSS" else f"/proc/{pid}/smaps_rollup"
    try:
        with open(path) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class TreeMemory(threading.Thread):
    """Polls the process tree's memory until stopped; keeps the peaks of the
    summed resident sizes (RSS, shared pages counted in every process) and
    proportional sizes (PSS, shared pages split between their users)."""

    def __init__(self, pid, step=0.05):
        super().__init__(daemon=True)
        self.pid, self.step = pid, step
        self.peak_rss = self.peak_pss = 0
        self.most_processes = 0
        self.names = set()
        self._halt = threading.Event()

    def run(self):
        while not self._halt.is_set():
            tree = descendants(self.pid)
            self.most_processes = max(self.most_processes, len(tree))
            self.names.update(harness.process_name(p) for p in tree)
            self.peak_rss = max(self.peak_rss, sum(memory_kib(p, "VmRSS") for p in tree))
            self.peak_pss = max(self.peak_pss, sum(memory_kib(p, "Pss") for p in tree))
            time.sleep(self.step)

    def stop(self):
        self._halt.set()
        self.join(10)


class ManyClips(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kelvane-many-clips-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        # One small clip, copied: the probe's work is the same for each.
        one = fx.mp4(os.path.join(cls.folder, "one.mp4"), seconds=2)
        cls.card = os.path.join(cls.folder, "CARD")
        clips = os.path.join(cls.card, "PRIVATE", "M4ROOT", "CLIP")
        os.makedirs(clips)
        for n in range(1, CLIPS + 1):
            shutil.copyfile(one, os.path.join(clips, f"C{n:04d}.MP4"))

    def test_two_hundred_clips_are_probed_without_freezing_the_window(self):
        app = harness.App()
        app.__enter__()
        self.addCleanup(app.stop)
        fx.skip_without_discovery(app)
        memory = TreeMemory(app.pid)
        memory.start()
        self.addCleanup(memory.stop)
        app.script(WATCH_TICKS)

        started = time.monotonic()
        app.script("addPaths([arguments[0]])", self.card)
        longest_answer = 0.0
        done = False
        probed = 0
        while time.monotonic() - started < 540:
            asked = time.monotonic()
            # The window answers: the driver's round trip goes through the
            # application's main thread and the page's.
            probed = app.script("return state.clips.filter(c => c.info || c.error).length")
            longest_answer = max(longest_answer, time.monotonic() - asked)
            if probed == CLIPS and app.script("return pictures.jobs.length === 0 && pictures.running === 0"):
                done = True
                break
            time.sleep(0.1)
        took = time.monotonic() - started
        self.assertTrue(done, f"{probed} of {CLIPS} clips probed in {time.monotonic() - started:.0f} s; "
                              f"peak tree memory so far: PSS {memory.peak_pss / 1024:.1f} MiB, "
                              f"RSS {memory.peak_rss / 1024:.1f} MiB")
        longest_tick = app.script("clearInterval(window.__tickTimer); return window.__ticks.longest") / 1000
        memory.stop()

        clips = app.script("return state.clips.map(c => [c.name, !!c.info, c.error])")
        self.assertEqual(len(clips), CLIPS)
        self.assertEqual([c for c in clips if not c[1]], [], "clips that failed their probe")
        self.assertEqual(sorted(c[0] for c in clips), [f"C{n:04d}.MP4" for n in range(1, CLIPS + 1)])
        rows = app.script("return document.querySelectorAll('#clipList .clip-row').length")
        self.assertEqual(rows, CLIPS)

        figures = (f"{CLIPS} clips added and probed in {took:.1f} s; "
                   f"peak memory of the process tree: RSS sum {memory.peak_rss / 1024:.1f} MiB, "
                   f"PSS sum {memory.peak_pss / 1024:.1f} MiB (limit {LIMIT_MIB} MiB), "
                   f"up to {memory.most_processes} processes ({', '.join(sorted(memory.names))}); "
                   f"longest page timer gap {longest_tick:.2f} s, longest window answer {longest_answer:.2f} s")
        print("\n" + figures)
        os.makedirs(harness.ARTIFACTS, exist_ok=True)
        with open(os.path.join(harness.ARTIFACTS, "many-clips.txt"), "w") as f:
            f.write(figures + "\n")
        app.screenshot("faults-many-clips")

        self.assertGreater(memory.peak_rss, 0, "the tree's memory was never read")
        self.assertLess(memory.peak_pss / 1024, LIMIT_MIB, figures)
        self.assertLess(longest_tick, LONGEST_WAIT_S, figures)
        self.assertLess(longest_answer, LONGEST_WAIT_S, figures)


if __name__ == "__main__":
    unittest.main(verbosity=2)
