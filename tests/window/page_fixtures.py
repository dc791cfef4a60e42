"""Clips the page's window tests make for themselves, and small helpers to
read and drive the page of a running application (see harness.App)."""

import hashlib
import json
import os
import subprocess
import unittest

from selenium.common.exceptions import StaleElementReferenceException

import harness

FFMPEG = os.path.join(harness.BIN_DIR, "ffmpeg")
FFPROBE = os.path.join(harness.BIN_DIR, "ffprobe")
WRITE_CAMERA_MXF = os.path.join(harness.BIN_DIR, "write_camera_mxf")
# A preload that makes libmpv refuse to start: the page then plays clips in
# its own video element or shows stills. Absent until the player is built.
NO_NATIVE_PLAYER = os.path.join(harness.BIN_DIR, "librefuse_mpv_start.so")


def ffmpeg(*args):
    subprocess.run([FFMPEG, "-v", "error", "-nostdin", "-y", *args], check=True)


def mov_with_timecode(path, seconds=60, size="320x180"):
    """H.264 at 25 fps with a key frame every second, PCM sound and a
    timecode track starting at 10:00:00:00."""
    ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={size}:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
           "-t", str(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-keyint_min", "25",
           "-sc_threshold", "0", "-c:a", "pcm_s16le", "-timecode", "10:00:00:00", path)
    return path


def mp4(path, seconds=3):
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", str(seconds), "-c:v", "libx264",
           "-pix_fmt", "yuv420p", "-g", "25", path)
    return path


def unplayable_mov(path, seconds=2):
    """MagicYUV in QuickTime: ffmpeg reads it, the web view's GStreamer does not."""
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", str(seconds), "-c:v", "magicyuv", path)
    return path


def camera_mxf(path, work_dir, frames=250):
    """A camera-layout MXF clip (25 fps, all-intra H.264, sound, timecode
    10:00:00:00) written by the test fixtures' own writer."""
    os.makedirs(work_dir, exist_ok=True)
    subprocess.run([WRITE_CAMERA_MXF, path, work_dir, str(frames)], check=True)
    return path


def video_frames(path):
    """The number of video packets ffprobe counts in a file."""
    out = subprocess.run([FFPROBE, "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                          "stream=nb_read_packets", "-of", "json", path], check=True, capture_output=True).stdout
    return int(json.loads(out)["streams"][0]["nb_read_packets"])


def digest(path):
    """The SHA-256 of a file's bytes: taken before and after an export, it
    shows the source was never written."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def streams(path):
    out = subprocess.run([FFPROBE, "-v", "error", "-show_entries", "stream=codec_type", "-of", "json", path],
                         check=True, capture_output=True).stdout
    return [s["codec_type"] for s in json.loads(out)["streams"]]


# The shell's answer while clip discovery and pictures are not built in.
DISCOVERY_MISSING = "Adding clips is not available yet"


def skip_without_discovery(app):
    """Skips the test (ending the app) when this build cannot add clips yet."""
    status, value = app.invoke("scan_paths", {"paths": []})
    if status == "error" and value == DISCOVERY_MISSING:
        app.stop()
        raise unittest.SkipTest("clip discovery is not built into this kelvane yet")


def wait_probed(app, count, timeout=120):
    """Waits until `count` clips are listed and each was probed or failed."""
    harness.wait_for(lambda: app.script(
        "return state.clips.length === arguments[0] && state.clips.every(c => c.info || c.error)", count),
        timeout, step=0.25, what=f"{count} probed clips")


def clip_id(app, name):
    return app.script("const c = state.clips.find(c => c.name === arguments[0]); return c ? c.id : null", name)


def reset_marks(app):
    """No selection and an empty export list, as at the start."""
    app.script("for (const c of state.clips) c.mark = null; state.queue = []; renderAll();")


def rect(app, selector):
    """An element's box in CSS pixels of the page."""
    return app.script("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                      "return {left: r.left, top: r.top, width: r.width, height: r.height};", selector)


def select(app, name):
    """A plain click on the clip's row, as a user would. With the native
    player it waits until the player has loaded the clip, since a seek sent
    before that is lost; a clip that is already shown is loaded again by
    way of another clip."""
    native = app.script("return state.native")
    if native and app.script("return currentClip() && currentClip().name") == name:
        other = app.script("const c = state.clips.find(c => c.name !== arguments[0] && c.info); return c && c.name", name)
        if other:
            select(app, other)
    if native:
        app.record_events("player-loaded")
    row = f"#clipList .clip-row[data-id='{clip_id(app, name)}'] .clip-name"
    # A loaded machine can hold the web process back for seconds, and a
    # click that lands while the list is being drawn again can go astray,
    # or find the row it was aimed at replaced: as a user would, the helper
    # clicks again (a selected clip's row ignores the click).
    attempts = 3
    for attempt in range(attempts):
        try:
            app.driver.find_element("css selector", row).click()
            harness.wait_for(lambda: app.script("return currentClip() && currentClip().name") == name, 20,
                             what=f"{name} selected")
            break
        except (TimeoutError, StaleElementReferenceException):
            if attempt == attempts - 1:
                raise
    if native and app.script("return state.previewMode") == "native":
        harness.wait_for(lambda: app.events("player-loaded"), 20, what=f"{name} loaded by the player")


def mark(app, first, last):
    """Marks the current clip from `first` to the last kept frame `last`
    with the I and O keys."""
    app.script("pause(); seek(arguments[0])", first)
    keys(app, "i")
    app.script("seek(arguments[0])", last)
    keys(app, "o")


def keys(app, *combo):
    """Key presses as a user types them; returns once the page has handled
    them (a listener registered after the page's own counts them)."""
    app.script("""if (window.__keysSeen === undefined) {
                    window.__keysSeen = 0;
                    document.addEventListener('keydown', (e) => {
                      if (!['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) window.__keysSeen++;
                    });
                  }""")
    before = app.script("return window.__keysSeen")
    app.keys(*combo)
    harness.wait_for(lambda: app.script("return window.__keysSeen") >= before + len(combo), 10,
                     what=f"the page to see {combo}")


def play_and_pause(app):
    """Space plays the current clip until the playhead passes 0.5 s; Space
    again pauses it."""
    keys(app, "space")
    harness.wait_for(lambda: app.script("return state.playing && state.time > 0.5"), 20, what="playback")
    keys(app, "space")
    harness.wait_for(lambda: app.script("return !state.playing"), 10, what="the pause")
