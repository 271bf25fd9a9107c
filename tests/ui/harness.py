"""Drives the real application window under Xvfb with WebKitWebDriver.

Each test starts its own application through `AppSession`: a WebDriver session
whose browser is the program itself, started with --automation in a fresh
home folder, on one Xvfb display shared by the whole test run.

Tests live in tests/ui/test_*.py (plain unittest modules, one per flow or
screen). CTest runs them all (`ctest --test-dir build -R '^ui$'`); to run one
module or one test from the project folder:

    PYTHONPATH=tests/ui KESTRILO_BINARY=build/src/app/kestrilo \
        /usr/bin/python3 -m unittest tests/ui/test_window.py -k title

Every test makes the state it starts from, so any one runs alone and in any
order. Tests that make images of their own also need
KESTRILO_MAKE_MANY_DELETED=build/tools/make_many_deleted (and mkntfs, found
as /usr/sbin/mkntfs or named by MKNTFS); without it they are skipped.

Environment: KESTRILO_BINARY (the program, required), KESTRILO_UI_OUT (where
screenshots and per-session logs go; default build/ui), KESTRILO_UI_TIMEOUT
(seconds a WebDriver wait may take; default 20).
"""

import atexit
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import warnings

# Selenium 4.8 warns about a capability of its own making on every session.
warnings.filterwarnings("ignore", category=DeprecationWarning, module="selenium")

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WRAPPER = os.path.join(HERE, "run-app.sh")
TIMEOUT = float(os.environ.get("KESTRILO_UI_TIMEOUT", "20"))

try:
    from selenium import webdriver
    from selenium.webdriver.common.by import By  # noqa: F401  (for the tests)
    from selenium.webdriver.support.ui import WebDriverWait
    from selenium.webdriver.webkitgtk.options import Options
except ImportError:  # the suite skips itself, see `missing_tools`
    webdriver = None


def missing_tools():
    """What the UI tests need and this machine lacks, as a text; empty if none."""
    missing = []
    if webdriver is None:
        missing.append("python3-selenium")
    if shutil.which("WebKitWebDriver") is None:
        missing.append("webkit2gtk-driver (WebKitWebDriver)")
    if shutil.which("Xvfb") is None:
        missing.append("xvfb (Xvfb)")
    if not os.environ.get("KESTRILO_BINARY"):
        missing.append("KESTRILO_BINARY")
    return ", ".join(missing)


def skip_unless_tools(case):
    """Class decorator: skip the test case with a clear message on a machine
    that cannot run the window."""
    missing = missing_tools()
    return unittest.skipIf(bool(missing), "UI tests need: " + missing)(case)


def output_dir(*parts):
    path = os.path.join(os.environ.get("KESTRILO_UI_OUT", os.path.join(ROOT, "build", "ui")), *parts)
    os.makedirs(path, exist_ok=True)
    return path


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(condition, timeout=TIMEOUT, step=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(step)


class _Display:
    """One Xvfb server for the test run, on a display number it picks itself."""

    server = None
    name = None

    @classmethod
    def get(cls):
        if cls.server is None:
            read_end, write_end = os.pipe()
            cls.server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1400x900x24", "-nolisten", "tcp"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            with os.fdopen(read_end) as pipe:
                number = pipe.readline().strip()
            if not number:
                raise RuntimeError("Xvfb did not start")
            cls.name = ":" + number
            atexit.register(cls.stop)
        return cls.name

    @classmethod
    def stop(cls):
        if cls.server is not None:
            cls.server.terminate()
            cls.server.wait(timeout=10)
            cls.server = None


class AppSession:
    """The application under WebDriver control, as a context manager.

    env: extra environment variables for the program (for example
    KESTRILO_TEST_OPEN_DIALOG), a value of None removes the variable; args:
    extra command-line arguments; session_bus: whether the session has a bus of
    its own, as a desktop session has (sudo gives none). The session's folder
    (`run_dir`) holds the program's standard error, its exit status, a fresh
    HOME (with the XDG folders in it), a runtime folder and a TMPDIR, so that a
    test can check that nothing was written there.
    """

    def __init__(self, env=None, args=(), name="session", session_bus=True):
        self.extra_env = dict(env or {})
        self.args = list(args)
        self.session_bus = session_bus
        self.run_dir = tempfile.mkdtemp(prefix="kestrilo-ui-")
        self.home = os.path.join(self.run_dir, "home")
        os.makedirs(self.home)
        # A desktop session's runtime folder lives in memory; the bus and the
        # settings daemon keep their sockets there, not in the home folder.
        self.runtime = os.path.join(self.run_dir, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.tmp = os.path.join(self.run_dir, "tmp")
        os.makedirs(self.tmp)
        self.name = name
        self.before_program = []
        self.driver = None
        self.service = None

    def __enter__(self):
        env = dict(os.environ)
        env.update({
            "DISPLAY": _Display.get(),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_STATE_HOME": os.path.join(self.home, ".local", "state"),
            "XDG_RUNTIME_DIR": self.runtime,
            "TMPDIR": self.tmp,
            "KESTRILO_UI_RUN_DIR": self.run_dir,
            "NO_AT_BRIDGE": "1",
        })
        env.pop("WAYLAND_DISPLAY", None)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        for name, value in self.extra_env.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        # The driver and the session's services keep their settings in memory,
        # so that the session's folders show what the program writes; run-app.sh
        # gives the program the setting the test asked for, or none.
        program_backend = env.pop("GSETTINGS_BACKEND", None)
        if program_backend is not None:
            env["KESTRILO_UI_GSETTINGS_BACKEND"] = program_backend
        env["GSETTINGS_BACKEND"] = "memory"
        port = free_port()
        # A session bus of its own, as a desktop session has, with the
        # accessibility bus that a desktop runs already started.
        command = ["WebKitWebDriver", "--port=%d" % port]
        if self.session_bus and shutil.which("dbus-run-session"):
            command = ["dbus-run-session", "--", "sh", "-c",
                       "dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                       'org.a11y.Bus.GetAddress >/dev/null 2>&1; exec "$@"', "sh"] + command
        self.driver_log = open(os.path.join(self.run_dir, "driver.log"), "w")
        self.service = subprocess.Popen(
            command, env=env, stdout=self.driver_log, stderr=subprocess.STDOUT,
            start_new_session=True)
        wait_until(lambda: _accepts(port), what="WebKitWebDriver to listen")
        self.before_program = self._session_files()
        options = Options()
        options.binary_location = WRAPPER
        options.add_argument(os.path.abspath(os.environ["KESTRILO_BINARY"]))
        options.add_argument("--automation")
        for argument in self.args:
            options.add_argument(argument)
        options.set_capability("browserName", "Kestrilo")
        try:
            self.driver = webdriver.Remote(command_executor="http://127.0.0.1:%d" % port, options=options)
            self.driver.set_script_timeout(TIMEOUT)
            self.wait_for_page()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *error):
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:
                pass
            self.driver = None
        if self.service is not None:
            try:
                self.service.wait(timeout=0.5)
            except subprocess.TimeoutExpired:
                os.killpg(self.service.pid, signal.SIGTERM)
                self.service.wait(timeout=10)
            self.service = None
            self.driver_log.close()
        return False

    # -- the page -------------------------------------------------------------

    def wait_for_page(self):
        wait_until(lambda: self.driver.execute_script(
            "return document.readyState === 'complete' && !!window.__KESTRILO__"),
            what="the page to load")

    def invoke(self, command, args=None):
        """Calls a command through the page's API object; returns
        {"ok": value} or {"error": reason, "type": typeof reason}."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__KESTRILO__.invoke(arguments[0], arguments[1]).then("
            "  (value) => done({ok: value}),"
            "  (reason) => done({error: reason instanceof Error ? 'Error: ' + reason.message : reason,"
            "                    type: typeof reason}));",
            command, {} if args is None else args)

    def screenshot(self, name):
        path = os.path.join(output_dir("screenshots"), name + ".png")
        self.driver.save_screenshot(path)
        return path

    # -- the program ----------------------------------------------------------

    def exit_status(self, timeout=TIMEOUT):
        """The program's exit status once it has ended."""
        path = os.path.join(self.run_dir, "status")
        wait_until(lambda: os.path.exists(path), timeout=timeout, what="the program to exit")
        with open(path) as status:
            return int(status.read().strip())

    def stderr(self):
        try:
            with open(os.path.join(self.run_dir, "stderr"), errors="replace") as text:
                return text.read()
        except FileNotFoundError:
            return ""

    def files_written_to_home(self):
        return _files_under(self.home)

    def files_written(self):
        """Every file and folder made since the program started in the
        session's HOME (and so its XDG folders), runtime folder and TMPDIR, as
        paths from the session's folder."""
        return sorted(set(self._session_files()) - set(self.before_program))

    def _session_files(self):
        found = []
        for top in (self.home, self.runtime, self.tmp):
            found.extend(os.path.join(os.path.basename(top), path) for path in _files_under(top, folders=True))
        return found


def _files_under(top, folders=False):
    found = []
    for folder, subfolders, names in os.walk(top):
        found.extend(os.path.relpath(os.path.join(folder, name), top)
                     for name in names + (subfolders if folders else []))
    return sorted(found)


def _accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def js_string(value):
    return json.dumps(value)
