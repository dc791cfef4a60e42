"""Pictures of the window and of clips, to tell which picture the player
shows: decoded by ffmpeg as raw RGB and compared region by region."""

import functools
import os
import shutil
import subprocess

import harness

FFMPEG = shutil.which("ffmpeg") or "/usr/bin/ffmpeg"


def turning_pattern(path, seconds, *args, size="640x360", rate=25, hue="PI/2*t", sound=False):
    """A clip of the test pattern whose hue turns with time (by `hue`
    radians at t seconds), so every picture's colours tell its time, with a
    tone when `sound`; `args` are ffmpeg's output options (codecs, GOP,
    format)."""
    tone = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"] if sound else []
    subprocess.run([FFMPEG, "-v", "error", "-nostdin", "-y", "-f", "lavfi",
                    "-i", f"testsrc2=size={size}:rate={rate},hue=H={hue}", *tone, "-t", str(seconds),
                    "-pix_fmt", "yuv420p", *args, path], check=True)
    return path


def rgb_of(args, width, height):
    """Raw RGB bytes of one picture that ffmpeg decodes with `args`."""
    out = subprocess.run([FFMPEG, "-v", "error", *args, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24",
                          "-"], check=True, capture_output=True).stdout
    assert len(out) == width * height * 3, (len(out), width, height)
    return out


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n"
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


class Picture:
    def __init__(self, data, width, height):
        self.data, self.width, self.height = data, width, height

    @classmethod
    def from_png(cls, path):
        width, height = png_size(path)
        return cls(rgb_of(["-i", path], width, height), width, height)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])


def mean_difference(a, ax, ay, b, bx, by, width, height, step=3):
    """Mean absolute difference per channel of two equal-sized regions."""
    total = count = 0
    for y in range(0, height, step):
        ia = ((ay + y) * a.width + ax) * 3
        ib = ((by + y) * b.width + bx) * 3
        for x in range(0, width * 3, 3 * step):
            for c in range(3):
                total += abs(a.data[ia + x + c] - b.data[ib + x + c])
            count += 3
    return total / count


@functools.lru_cache(maxsize=32)
def clip_frame(clip, n, width, height):
    """The clip's picture number `n` (0 the first shown) as ffmpeg decodes
    it from the start, scaled to the size the player shows it at. Counted,
    not timed: ffmpeg's own seek lands on the next keyframe in a transport
    stream, and its times there start at the first picture, not at the
    clip's start. Kept once decoded, for the screen read again and again
    while a test waits for a picture."""
    return Picture(rgb_of(["-i", clip, "-vf", f"select=eq(n\\,{n}),scale={width}:{height}"], width, height),
                   width, height)


def fitted(box_w, box_h, clip_w, clip_h):
    """Where the player puts a clip of clip_w x clip_h inside its area:
    aspect kept, centred."""
    scale = min(box_w / clip_w, box_h / clip_h)
    w, h = round(clip_w * scale), round(clip_h * scale)
    return (box_w - w) // 2, (box_h - h) // 2, w, h


def difference_to_frame(shot, area, clip, n, clip_size, margin=4):
    """How far the picture in `area` (x, y, w, h of `shot`) is from the
    clip's picture number `n`, away from the picture's edges."""
    x, y, w, h = area
    fx, fy, fw, fh = fitted(w, h, *clip_size)
    frame = clip_frame(clip, n, fw, fh)
    return mean_difference(shot, x + fx + margin, y + fy + margin, frame, margin, margin, fw - 2 * margin,
                           fh - 2 * margin)


def matte_box(app):
    """The page's hole: where it asks the player to show the video."""
    return tuple(round(v) for v in app.script(
        "const r = document.getElementById('videoMatte').getBoundingClientRect();"
        "return [r.left, r.top, r.width, r.height]"))


def hole_on_screen(app):
    """The page's hole on the screen (x, y, width, height): the window sits
    at the screen's top left, its page below the menu bar."""
    x, y, w, h = matte_box(app)
    top = app.window_size()[1] - app.script("return innerHeight")
    return x, top + y, w, h


def wait_screen(app, path, shows, what, artifact, read=None):
    """Reads the whole screen as X shows it (the page and the video behind
    it) into `path` until `shows` (a screen picture -> (bool, the figures it
    judged by)) holds: the player reports a picture a moment before it
    reaches the screen, and a loaded machine can take its time to bring the
    window up to date. `read`, when given, is called as soon as the screen
    was read, before the picture is judged (judging takes a while on a busy
    machine); its answer for the reading that held is returned. Fails with
    the last figures, keeping the screen among the test's artifacts as
    `artifact`."""
    last = []

    def holds():
        app.display.run("import", "-window", "root", path)
        noted = read() if read else None
        good, figures = shows(Picture.from_png(path))
        last[:] = [figures]
        return good and (noted,)
    try:
        return harness.wait_for(holds, 30, step=0.5, what=what)[0]
    except TimeoutError:
        os.makedirs(harness.ARTIFACTS, exist_ok=True)
        shutil.copy(path, os.path.join(harness.ARTIFACTS, artifact))
        raise AssertionError(f"the screen does not show {what}: {last}") from None
