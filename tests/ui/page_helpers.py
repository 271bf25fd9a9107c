"""What the page tests share: a driver of the page's controls that records the
toasts and progress states as they appear, an ads server on 127.0.0.1, the
command-line scan as an oracle for what the window must list, and the images.

Environment (set by CTest): KESTRILO_TEST_IMAGE_DIR (the folder of sample.img
and sample-manifest.json), KESTRILO_MAKE_MANY_DELETED (the program that fills
an image with more deleted files than a scan returns) and MKNTFS.
"""

import hashlib
import http.server
import json
import os
import struct
import subprocess
import tempfile
import threading
import time
import urllib.parse

import harness

EMPTY_HINT = "选择扫描源开始，recovered files 将显示在这里。"
NO_MATCH_TEXT = "没有符合筛选条件的文件，可放宽条件或点「按条件重扫」"
NO_VOLUME_TEXT = "未检测到 NTFS 固定磁盘（可输入镜像路径）"


def fmt(n):
    """The page's size text, for the numbers a test compares."""
    if n < 1024:
        return "%d B" % n
    if n < 1048576:
        return "%.1f KB" % (n / 1024)
    if n < 1073741824:
        return "%.1f MB" % (n / 1048576)
    return "%.2f GB" % (n / 1073741824)


# ---- images and the command-line oracle -------------------------------------

def image_dir():
    return os.environ.get("KESTRILO_TEST_IMAGE_DIR", os.path.join(harness.ROOT, "build", "test-images"))


def sample_image():
    return os.path.join(image_dir(), "sample.img")


def sample_manifest():
    with open(os.path.join(image_dir(), "sample-manifest.json"), encoding="utf-8") as text:
        return json.load(text)


def dump_scan(path, mode="quick", *options):
    """The scan of `path` as the command line prints it: the same back end
    the window calls, without the window."""
    done = subprocess.run([os.environ["KESTRILO_BINARY"], "--dump-image", path, mode, *options],
                          capture_output=True, check=True, timeout=120)
    return json.loads(done.stdout)


def make_sparse_copy(source, path, size):
    """A copy of the image that ends in a long run of zeros, so a deep scan's
    carving takes seconds while the disk holds only the image's own bytes."""
    subprocess.run(["cp", "--sparse=always", source, path], check=True)
    os.truncate(path, size)
    return path


def make_many_deleted_image(path, count, *options, size=64 << 20):
    """An mkntfs image of `size` bytes with `count` deleted files written by
    libntfs-3g (`options` go to the filler: --bytes N, --name-length L); None
    when run by hand without the filler program. Under CTest both programs are
    named, and one that is missing is a failure, not a skip."""
    return _filled_image(path, size, str(count), *options)


def make_listed_deleted_image(path, files, size=64 << 20):
    """An mkntfs image of `size` bytes holding the deleted files `files`
    names, each (folder, name, size): a folder of the root ("" for the root
    itself), which stays, and a file of that many bytes in it (0 gives a file
    without data); None as for make_many_deleted_image."""
    listing = path + ".list"
    with open(listing, "w", encoding="utf-8", newline="\n") as text:
        for folder, name, length in files:
            text.write("%d\t%s\t%s\n" % (length, folder, name))
    try:
        return _filled_image(path, size, "--listed", listing)
    finally:
        os.remove(listing)


def _filled_image(path, size, *filler_arguments):
    program = os.environ.get("KESTRILO_MAKE_MANY_DELETED")
    mkntfs = os.environ.get("MKNTFS", "/usr/sbin/mkntfs")
    if not program:
        return None
    for tool in (program, mkntfs):
        if not os.path.exists(tool):
            raise AssertionError("the image filler needs " + tool)
    if os.path.exists(path):
        os.remove(path)
    with open(path, "wb") as image:
        image.truncate(size)
    subprocess.run([mkntfs, "-F", "-f", "-q", "-T", "-c", "4096", "-s", "512", "-p", "0", "-H", "0",
                    "-S", "0", "-L", "MANY", path], check=True, capture_output=True, timeout=120)
    subprocess.run([program, path, *filler_arguments], check=True, timeout=300)
    return path


def make_long_mft_image(source, path, records):
    """A copy of the image whose $MFT claims `records` records: record 0's one
    data run is lengthened into a sparse tail, so the MFT walk itself takes
    seconds (most records are zeros and do not parse) and a stop lands in it."""
    subprocess.run(["cp", "--sparse=always", source, path], check=True)
    with open(path, "r+b") as image:
        boot = image.read(512)
        cluster = struct.unpack_from("<H", boot, 0x0B)[0] * boot[0x0D]
        mft_lcn = struct.unpack_from("<Q", boot, 0x30)[0]
        record_size = 1 << -struct.unpack_from("<b", boot, 0x40)[0]
        image.seek(mft_lcn * cluster)
        record = bytearray(image.read(record_size))
        at = struct.unpack_from("<H", record, 0x14)[0]
        while struct.unpack_from("<I", record, at)[0] != 0x80:
            at += struct.unpack_from("<I", record, at + 4)[0]
        runs = at + struct.unpack_from("<H", record, at + 0x20)[0]
        # The sample's run is "11 <length> <lcn>": one byte each. The new one
        # has a 3-byte length, and still fits the attribute's 8 bytes of runs.
        if record[runs] != 0x11 or record_size > 4096:
            raise AssertionError("unexpected $MFT run list %s" % record[runs:runs + 8].hex())
        clusters = records * record_size // cluster
        record[runs:runs + 6] = bytes([0x13]) + clusters.to_bytes(3, "little") + bytes([record[runs + 2], 0])
        image.seek(mft_lcn * cluster)
        image.write(record)
        image.truncate(max(os.path.getsize(path), (mft_lcn + clusters) * cluster))
    return path


def other_device_folder(like):
    """A fresh folder on another file system than `like`, for recovery
    targets (the program refuses a target on the source's disk); None when
    this machine has none."""
    for base in ("/dev/shm", tempfile.gettempdir()):
        try:
            if os.path.isdir(base) and os.stat(base).st_dev != os.stat(like).st_dev:
                return tempfile.mkdtemp(prefix="kestrilo-ui-target-", dir=base)
        except OSError:
            continue
    return None


def read_runs(path, runs, cluster_size, count):
    """The first `count` bytes a file's runs hold in the image at `path`."""
    out = bytearray()
    with open(path, "rb") as image:
        for run in runs:
            image.seek(run["lcn"] * cluster_size)
            out += image.read(min(run["clusters"] * cluster_size, count - len(out)))
            if len(out) >= count:
                break
    return bytes(out)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def fingerprint(path):
    """What must not change in a source image: its size, its modification
    time and the hash of its data extents with their offsets (holes skipped,
    so a sparse 16 GiB image is read in a moment; a write into a hole makes a
    new extent)."""
    digest = hashlib.sha256()
    with open(path, "rb") as image:
        fd = image.fileno()
        info = os.fstat(fd)
        at = 0
        while at < info.st_size:
            try:
                at = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:  # only a hole is left
                break
            end = os.lseek(fd, at, os.SEEK_HOLE)
            digest.update(struct.pack("<QQ", at, end))
            image.seek(at)
            while at < end:
                piece = image.read(min(1 << 20, end - at))
                if not piece:
                    break
                digest.update(piece)
                at += len(piece)
    return (info.st_size, info.st_mtime_ns, digest.hexdigest())


class SourceGuard:
    """The fingerprints of the images a test scans or recovers from, taken
    before; `check` fails when one of them changed since."""

    def __init__(self):
        self.before = {}

    def watch(self, path):
        self.before.setdefault(path, fingerprint(path))
        return path

    def check(self):
        changed = [path for path, seen in self.before.items() if fingerprint(path) != seen]
        if changed:
            raise AssertionError("source images changed: %r" % changed)


def fake_opener(folder):
    """A folder holding an `xdg-open` that records its arguments, one line
    each, to a file: put first on the program's PATH, it stands in for the
    browser. Returns the folder and the record's path."""
    record = os.path.join(folder, "opened.txt")
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as text:
        text.write('#!/bin/sh\nfor a in "$@"; do printf \'%%s\\n\' "$a"; done >>\'%s\'\n' % record)
    os.chmod(script, 0o755)
    return folder, record


def stand_in_dbus_launch(folder):
    """A folder holding a `dbus-launch` that leaves what the real one leaves
    when a program starts a session bus on demand, its address file under
    ~/.dbus, and then fails: put first on the program's PATH, it shows a bus
    started through the X server as a file in HOME."""
    script = os.path.join(folder, "dbus-launch")
    with open(script, "w") as text:
        text.write('#!/bin/sh\nmkdir -p "$HOME/.dbus/session-bus"\n'
                   'echo "$@" >>"$HOME/.dbus/session-bus/stand-in-$DISPLAY"\nexit 1\n')
    os.chmod(script, 0o755)
    return folder


# ---- the ads server ----------------------------------------------------------

class AdsServer:
    """Answers the page's ad-list request with `ads` (after `delay` seconds)
    and records the list requests, the preflights and the posted events. It
    allows any origin, since the page's origin is the program's own scheme."""

    def __init__(self, ads, delay=0.0):
        self.ads = ads
        self.delay = delay
        self.list_requests = []
        self.preflights = []
        self.events = []
        self._lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _allow(self):
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
                self.send_header("Access-Control-Allow-Headers", "content-type")

            def do_OPTIONS(self):
                with server._lock:
                    server.preflights.append(self.path)
                self.send_response(204)
                self._allow()
                self.end_headers()

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                if url.path != "/v1/ads":
                    self.send_response(404)
                    self._allow()
                    self.end_headers()
                    return
                with server._lock:
                    server.list_requests.append(url.query)
                time.sleep(server.delay)
                body = json.dumps({"ok": True, "ads": server.ads}).encode()
                self.send_response(200)
                self._allow()
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                if urllib.parse.urlsplit(self.path).path == "/v1/ads/events":
                    with server._lock:
                        server.events.append({"body": json.loads(body),
                                              "content_type": self.headers.get("Content-Type")})
                self.send_response(204)
                self._allow()
                self.end_headers()

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.url = "http://127.0.0.1:%d" % self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def event_bodies(self):
        with self._lock:
            return [event["body"] for event in self.events]

    def close(self):
        self._server.shutdown()
        self._server.server_close()


# ---- the page ------------------------------------------------------------------

# Records every toast text and every state of the scan stats as the page sets
# them, so that a test sees a toast or a progress step it polled too late for.
_RECORDERS = """
const ui = window.__uiRecord = {toasts: [], progress: []};
const toast = document.getElementById('toast');
new MutationObserver(() => ui.toasts.push(toast.textContent))
  .observe(toast, {childList: true, characterData: true, subtree: true});
const ids = ['s-phase', 's-progress', 's-found'];
const bar = document.getElementById('progress-bar');
const note = () => ui.progress.push({
  phase: document.getElementById('s-phase').textContent,
  progress: document.getElementById('s-progress').textContent,
  found: document.getElementById('s-found').textContent,
  bar: bar.style.width,
  scanning: document.getElementById('btn-stop').disabled === false});
const watch = new MutationObserver(note);
for (const id of ids) watch.observe(document.getElementById(id), {childList: true, characterData: true, subtree: true});
watch.observe(bar, {attributes: true});
"""


class Page:
    """The page of one application session, driven through its controls."""

    def __init__(self, session):
        self.session = session
        self.driver = session.driver
        # Typed paths are text for the page, not files to upload.
        from selenium.webdriver.remote.file_detector import UselessFileDetector
        self.driver.file_detector = UselessFileDetector()
        self.driver.execute_script(_RECORDERS)

    # -- reading ----------------------------------------------------------------

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def el(self, element_id):
        return self.driver.find_element(harness.By.ID, element_id)

    def text(self, element_id):
        return self.js("return document.getElementById(arguments[0]).textContent", element_id)

    def value(self, element_id):
        return self.js("return document.getElementById(arguments[0]).value", element_id)

    def shown(self, element_id):
        return self.js("const e = document.getElementById(arguments[0]);"
                       "return getComputedStyle(e).display !== 'none'", element_id)

    def disabled(self, element_id):
        return self.js("return document.getElementById(arguments[0]).disabled", element_id)

    def rows(self):
        """The table body as lists of cell texts, with the row's checkbox state
        first and its tooltip last."""
        return self.js("""
          return Array.from(document.getElementById('rows').rows).map(tr => [
            tr.cells[0].querySelector('input').checked,
            ...Array.from(tr.cells).slice(1).map(td => td.textContent),
            tr.title]);""")

    def names(self):
        return [row[1] for row in self.rows()]

    def toasts(self):
        return self.js("return window.__uiRecord.toasts.slice()")

    def progress(self):
        return self.js("return window.__uiRecord.progress.slice()")

    def forget_progress(self):
        self.js("window.__uiRecord.progress.length = 0")

    def wait(self, condition, what, timeout=harness.TIMEOUT):
        return harness.wait_until(condition, timeout=timeout, what=what)

    def expect_toast(self, action, expected, what=None, timeout=harness.TIMEOUT):
        """Runs `action` and waits for a new toast; `expected` is the text or a
        test of it. Returns the toast's text."""
        seen = len(self.toasts())
        action()
        test = expected if callable(expected) else (lambda text: text == expected)

        def found():
            return next((t for t in self.toasts()[seen:] if test(t)), None)

        try:
            return self.wait(found, what or "toast %r" % (expected,), timeout=timeout)
        except AssertionError:
            raise AssertionError("no toast %r; toasts since: %r" % (what or expected, self.toasts()[seen:]))

    # -- acting -----------------------------------------------------------------

    def click(self, element_id):
        self.el(element_id).click()

    def type(self, element_id, text):
        field = self.el(element_id)
        field.clear()
        if text:
            field.send_keys(text)

    def choose(self, element_id, value):
        from selenium.webdriver.support.ui import Select
        Select(self.el(element_id)).select_by_value(value)

    def click_header(self, key):
        """Clicks the table header that sorts by `key`, brought to the middle
        of the window first: at the window's foot a scan's toast lies over it
        for its first 3 seconds."""
        header = self.driver.find_element(harness.By.CSS_SELECTOR, "th[data-k=%s]" % key)
        self.js("arguments[0].scrollIntoView({block: 'center'})", header)
        header.click()

    def tick(self, name):
        """Ticks or unticks the checkbox of the shown row with that name (its
        whole name: a long one shows cut short)."""
        box = self.js("const row = Array.from(document.getElementById('rows').rows)"
                      "  .find(tr => tr.cells[1].textContent === arguments[0]);"
                      "return row ? row.querySelector('input[type=checkbox]') : null;", name)
        if box is None:
            raise AssertionError("no row named %r among %r" % (name, self.names()))
        # The table scrolls inside its own box, which the driver does not scroll.
        self.js("arguments[0].scrollIntoView({block: 'center'})", box)
        box.click()

    def select_only(self, name):
        """Closes an open preview and leaves only the row of that name selected."""
        if self.preview_open():
            self.click("btn-pv-close")
        self.click("btn-none")
        self.tick(name)

    def preview_open(self):
        return self.js("return document.getElementById('modal-preview').classList.contains('on')")

    def open_preview(self, name):
        """Selects only the row of that name and waits for its preview."""
        self.select_only(name)
        self.click("btn-preview")
        self.wait(self.preview_open, "the preview of " + name)

    def preview_image_size(self):
        """The natural size of the preview's image, once it has decoded."""
        self.wait(lambda: self.js("const i = document.querySelector('#pv-body img');"
                                  "return !!i && i.complete && i.naturalWidth > 0"),
                  "the preview image to decode")
        return self.js("const i = document.querySelector('#pv-body img'); return [i.naturalWidth, i.naturalHeight]")

    def scan(self, path, mode="quick", button="btn-scan", expected=None):
        """Starts a scan of `path` and waits for its end; returns its toast."""
        self.type("custom-path", path)
        self.choose("mode", mode)
        self.forget_progress()
        toast = self.expect_toast(lambda: self.click(button),
                                  expected or (lambda t: t.startswith("扫描")),
                                  what="the end of the scan of " + path, timeout=120)
        self.wait(lambda: not self.disabled("btn-scan"), "the scan buttons to come back")
        return toast

    def check_end_state(self, test, phase, settle=0.5):
        """After a scan has ended: every progress event reached the page before
        the scan's reply, and none came after it. The state the stats took
        last is the end state (`phase`, "N / N" of the scanned records, a full
        bar); the one before it is the back end's last progress step, which
        `last_progress` answers."""
        time.sleep(settle)
        states = [{key: state[key] for key in ("phase", "progress", "found", "bar")}
                  for state in self.progress()]
        records = self.text("s-records")
        test.assertEqual(states[-1], {"phase": phase, "progress": records + " / " + records,
                                      "found": self.text("s-found"), "bar": "100%"},
                         "the end state, not overwritten by a late event")
        last = self.session.invoke("last_progress")["ok"]
        test.assertIsNotNone(last)
        test.assertGreater(len(states), 1, "progress events reached the page")
        test.assertEqual({key: states[-2][key] for key in ("phase", "progress", "found")},
                         {"phase": last["phase"], "progress": "%d / %d" % (last["done"], last["total"]),
                          "found": str(last["found"])},
                         "the last progress step shown before the reply")
        # Until the first event the phase of the scan before stands; after it
        # only the end may show the end's phase.
        phases = [state["phase"] for state in states[:-1]]
        first_event = next((i for i, shown in enumerate(phases) if shown != phase), len(phases))
        test.assertNotIn(phase, set(phases[first_event:]))

    def screenshot(self, name):
        return self.session.screenshot(name)
