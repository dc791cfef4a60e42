"""Runs the real Kelvane window under its own Xvfb, driven through WebKitGTK's
own WebDriver (WebKitWebDriver) with Debian's python3-selenium.

Every run picks its own display (Xvfb -displayfd) and a free port for the
driver, so several tests, and several developers, can run at once.

Every wait here is for a condition, bounded by what an idle machine needs
many times over, times slowness(): a machine busy with other work (the
whole suite beside other builds) or one with few cores takes longer for the
same step, and a test must not fail for that.

    with harness.App(env={"KELVANE_OPEN": clip}) as app:
        app.invoke("tools_status")
        app.screenshot("main")
"""

import contextlib
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.webkitgtk.options import Options

HERE = os.path.dirname(os.path.abspath(__file__))
BIN_DIR = os.environ.get("KELVANE_BIN_DIR", os.path.join(HERE, "..", "..", "build", "bin"))
KELVANE = os.path.join(BIN_DIR, "kelvane")
ARTIFACTS = os.environ.get("KELVANE_TEST_ARTIFACTS", os.path.join(os.getcwd(), "test-artifacts"))
SCREEN = "1600x1000x24"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def slowness():
    """How many times longer than on an idle machine a step may take here:
    KELVANE_TEST_SLOWNESS when it is set, else the load on the cores this
    process may run on (from 1 to 4). Read at each wait, as the load moves
    while the suite runs."""
    given = os.environ.get("KELVANE_TEST_SLOWNESS")
    if given:
        return max(1.0, float(given))
    return min(4.0, max(1.0, os.getloadavg()[0] / len(os.sched_getaffinity(0))))


def bound(seconds):
    """A wait's bound in seconds, scaled by slowness()."""
    return seconds * slowness()


def wait_for(predicate, timeout, step=0.1, what="condition"):
    """The first true value of predicate(), polled every `step` seconds for
    up to bound(timeout) seconds."""
    limit = bound(timeout)
    end = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            raise TimeoutError(f"timed out after {limit:.0f} s waiting for {what}")
        time.sleep(step)


class Lines:
    """The lines a child process writes to a pipe (a file descriptor),
    each awaited for a bounded time."""

    def __init__(self, fd):
        self.fd = fd
        self.pending = b""

    def next(self, timeout, what):
        """The next line, without its line end; None once the writer has
        closed the pipe."""
        limit = bound(timeout)
        end = time.monotonic() + limit
        while b"\n" not in self.pending:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise TimeoutError(f"timed out after {limit:.0f} s waiting for {what}")
            chunk = os.read(self.fd, 4096)
            if not chunk:
                return None
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode(errors="replace").rstrip("\r")


class Display:
    """An Xvfb server on a display number it picks itself; `extra` are more
    of Xvfb's arguments (such as "-extension", "GLX" for a display without
    OpenGL)."""

    def __init__(self, screen=SCREEN, extra=()):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp", "-noreset", *extra],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        try:
            number = Lines(read_end).next(30, "Xvfb's display number")
        except TimeoutError:
            number = None
        finally:
            os.close(read_end)
        if not number:
            self.process.kill()
            self.process.wait()
            raise RuntimeError("Xvfb did not report its display")
        self.name = ":" + number

    def stop(self):
        self.process.terminate()
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.process.wait(10)
        if self.process.poll() is None:
            self.process.kill()

    def run(self, *argv, **kw):
        env = dict(os.environ, DISPLAY=self.name)
        return subprocess.run(list(argv), env=env, check=False, capture_output=True, **kw)


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def process_state(pid):
    """The process's state letter from /proc ("R", "S", "T", "Z", ...); ""
    once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return ""


def alive(pid):
    return process_state(pid) not in ("Z", "")


class App:
    """The application started by WebKitWebDriver on a display of its own.

    `env` is added to the program's environment; `home` (a folder) holds its
    XDG data and cache folders, so a second App given the same home sees what
    the first stored. Leaving the context ends the session, the program, the
    driver and the display.
    """

    def __init__(self, env=None, home=None, display=None, binary=KELVANE):
        self.env = env or {}
        self.binary = binary
        self._own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="kelvane-window-")
        self._own_display = display is None
        self.display = display
        self.driver_process = None
        self.driver = None
        self.pid = None

    # -- life

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        if self.display is None:
            self.display = Display()
        port = free_port()
        env = dict(os.environ, DISPLAY=self.display.name,
                   XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   NO_AT_BRIDGE="1", **self.env)
        for name in ("WEBKIT_INSPECTOR_SERVER",):
            env.pop(name, None)
        self.driver_process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={port}"], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        wait_for(lambda: self._port_open(port), 30, what="WebKitWebDriver")
        options = Options()
        options.binary_location = self.binary
        options.set_capability("browserName", "kelvane")
        self.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=options)
        self.driver.set_script_timeout(bound(60))
        self.pid = wait_for(self._find_app, 30, what="the kelvane process")
        self.wait_for_page()

    @staticmethod
    def _port_open(port):
        with socket.socket() as s:
            return s.connect_ex(("127.0.0.1", port)) == 0

    def _find_app(self):
        for pid in children_of(self.driver_process.pid):
            if process_name(pid) == "kelvane":
                return pid
        return None

    def wait_for_page(self, timeout=60):
        wait_for(lambda: self.script("return document.readyState === 'complete' && typeof state === 'object'"),
                 timeout, step=0.25, what="the page")

    def running(self):
        return self.pid is not None and alive(self.pid)

    def wait_exit(self, timeout=30):
        wait_for(lambda: not self.running(), timeout, what="the program to end")

    def stop(self):
        if self.driver is not None:
            # Nothing may hold the session's close back.
            with contextlib.suppress(Exception):
                self.invoke("set_pending_exports", {"count": 0}, timeout=10)
            with contextlib.suppress(Exception):
                self.driver.quit()
            self.driver = None
        if self.pid is not None:
            with contextlib.suppress(TimeoutError):
                wait_for(lambda: not self.running(), 20, what="the program to end")
            if self.running():
                with contextlib.suppress(ProcessLookupError):
                    os.kill(self.pid, signal.SIGKILL)
        if self.driver_process is not None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.driver_process.pid, signal.SIGTERM)
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.driver_process.wait(10)
            self.driver_process = None
        if self._own_display and self.display is not None:
            self.display.stop()
            self.display = None
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    # -- the page

    def script(self, source, *args):
        return self.driver.execute_script(source, *args)

    def async_script(self, source, *args, timeout=60):
        """Runs a script that answers by calling its last argument, waiting
        up to bound(timeout) seconds for the answer."""
        self.driver.set_script_timeout(bound(timeout))
        return self.driver.execute_async_script(source, *args)

    def invoke(self, cmd, args=None, timeout=60):
        """Calls a command through the page's bridge: ("ok", value) or ("error", text)."""
        got = self.async_script(
            """const [cmd, args, done] = arguments;
               kelvane.invoke(cmd, args).then(v => done(["ok", v === undefined ? null : v]),
                                              e => done(["error", String(e)]));""",
            cmd, args if args is not None else {}, timeout=timeout)
        return tuple(got)

    def call_later(self, cmd, args=None):
        """Calls a command shortly after the script returns: for a call that
        ends the program, whose answer the driver would never get."""
        self.script("setTimeout(() => kelvane.invoke(arguments[0], arguments[1]), 50)", cmd,
                    args if args is not None else {})

    def record_events(self, name):
        """From now on, the payloads of `name` collect in window.__events[name]."""
        self.script("""const name = arguments[0];
                       window.__events = window.__events || {};
                       window.__events[name] = [];
                       kelvane.listen(name, e => window.__events[name].push(e.payload));""", name)

    def events(self, name):
        return self.script("return (window.__events || {})[arguments[0]] || []", name)

    # -- the window

    def window_id(self):
        out = self.display.run("xdotool", "search", "--onlyvisible", "--pid", str(self.pid), "--name",
                               "^Kelvane$").stdout
        ids = out.split()
        return ids[0].decode() if ids else None

    def keys(self, *combo):
        """Key presses to the focused main window, as a user would type them."""
        window = wait_for(self.window_id, 10, what="the window")
        self.display.run("xdotool", "windowfocus", "--sync", window)
        self.display.run("xdotool", "key", "--clearmodifiers", *combo)

    def find_window(self, title, timeout=20):
        """The id of a visible window with exactly this title."""
        found = wait_for(lambda: self.display.run("xdotool", "search", "--onlyvisible", "--name",
                                                  f"^{title}$").stdout.split(), timeout, what=title)
        return found[0].decode()

    def type_in(self, window, *steps):
        """Focuses a window, then for each step: a key combination ("ctrl+l"),
        or text to type into its focused text field (given as ("type",
        text)), which replaces what the field held."""
        self.display.run("xdotool", "windowfocus", "--sync", window)
        for step in steps:
            if isinstance(step, tuple):
                self.type_text(step[1])
            else:
                self.display.run("xdotool", "key", "--clearmodifiers", step)
                time.sleep(1)

    def type_text(self, text, attempts=3):
        """Types text into the focused text field, in place of what it held,
        until it holds exactly that. GTK's file chooser completes a name
        from its folder's listing a while after the keys that asked for it:
        on a loaded machine that completion can land after later keys and
        leave letters twice. The field is read back, and typed again if
        needed."""
        held = None
        for _ in range(attempts):
            self.display.run("xdotool", "key", "--clearmodifiers", "End", "shift+Home")
            self.display.run("xdotool", "type", "--delay", "20", text)
            held = wait_for(self.field_text, 30, step=0.5, what="the field's text")
            # A folder's name is completed with its slash.
            if held == text or (held == text + "/" and os.path.isdir(text)):
                return
        raise AssertionError(f"the field holds {held!r} after typing {text!r} {attempts} times")

    def field_text(self):
        """The text of the focused text field, selected for a moment and
        read as X's primary selection: keys and the questions about the
        selection reach the window in order, so it answers with what the
        field holds now ("" before it has taken the selection)."""
        run = self.display.run
        run("xdotool", "key", "--clearmodifiers", "End", "shift+Home")
        try:
            return run("/usr/bin/python3", os.path.join(HERE, "read_selection.py"),
                       timeout=bound(30)).stdout.decode(errors="replace")
        except subprocess.TimeoutExpired:
            return ""
        finally:
            # Selecting opens the completion list; the end of the text, as
            # typed, closes it again.
            run("xdotool", "key", "--clearmodifiers", "End")

    def start_call(self, expression):
        """Starts a promise in the page; answer() returns {"v": value} or {"e": text}."""
        self.script("window.__answer = undefined; (" + expression + ")"
                    ".then(v => window.__answer = {v: v === undefined ? null : v},"
                    "      e => window.__answer = {e: String(e)})")

    def answer(self, timeout=20):
        return wait_for(lambda: self.script("return window.__answer"), timeout, what="the answer")

    def window_size(self, window=None):
        window = window or wait_for(self.window_id, 10, what="the window")
        out = self.display.run("xdotool", "getwindowgeometry", window).stdout.decode()
        width, height = out.split("Geometry:")[1].split()[0].split("x")
        return int(width), int(height)

    def resize(self, width, height):
        window = wait_for(self.window_id, 10, what="the window")
        self.display.run("xdotool", "windowsize", "--sync", window, str(width), str(height))

    def drag_files(self, paths):
        """Drags files from a GTK drag source at the screen's edge into the
        middle of the window and drops them, as a file manager would. Each
        step waits for the source to report the one before: the drag starts
        only once the source has seen the pointer move with the button held,
        and a release drops only once the window has answered that it takes
        the drop (else it cancels the drag)."""
        source = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "drag_source.py"), *paths],
                                  env=dict(os.environ, DISPLAY=self.display.name), stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        said = Lines(source.stdout.fileno())

        def expect(line, timeout=30):
            got = said.next(timeout, f'"{line}" from the drag source')
            if got != line:
                raise RuntimeError(f'the drag source said {got!r}, not "{line}"')
        try:
            expect("ready")
            wait_for(lambda: self.display.run("xdotool", "search", "--onlyvisible", "--name",
                                              "^drag source$").stdout.split(), 20, what="the drag source's window")
            run = self.display.run
            run("xdotool", "mousemove", "--sync", "1520", "70")
            run("xdotool", "mousedown", "1")
            run("xdotool", "mousemove", "--sync", "1500", "80")
            expect("began")
            for x, y in ((1470, 100), (1400, 150), (1100, 300), (800, 400), (700, 420)):
                run("xdotool", "mousemove", "--sync", str(x), str(y))
            expect("accepted")
            run("xdotool", "mouseup", "1")
            # The target asks the source for the paths after the drop: the
            # source lives until the drag is over.
            expect("ended")
        finally:
            source.terminate()
            source.wait(10)
            source.stdout.close()

    def screenshot(self, name):
        """The page as WebDriver sees it, and the whole screen as X shows it,
        kept under the test-artifacts folder. Returns the page's path."""
        os.makedirs(ARTIFACTS, exist_ok=True)
        page = os.path.join(ARTIFACTS, f"{name}.png")
        self.driver.save_screenshot(page)
        if shutil.which("import"):
            self.display.run("import", "-window", "root", os.path.join(ARTIFACTS, f"{name}-screen.png"))
        return page


def run_direct(env, timeout=60, display=None):
    """Starts kelvane without a driver on a display of its own; returns
    (exit code, stdout, stderr)."""
    own = display is None
    display = display or Display()
    home = tempfile.mkdtemp(prefix="kelvane-direct-")
    try:
        full = dict(os.environ, DISPLAY=display.name, XDG_DATA_HOME=os.path.join(home, "data"),
                    XDG_CACHE_HOME=os.path.join(home, "cache"), NO_AT_BRIDGE="1", **env)
        full.pop("WEBKIT_INSPECTOR_SERVER", None)
        done = subprocess.run([KELVANE], env=full, capture_output=True, timeout=bound(timeout), check=False)
        return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")
    finally:
        if own:
            display.stop()
        shutil.rmtree(home, ignore_errors=True)
