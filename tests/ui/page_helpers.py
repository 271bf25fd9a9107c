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
import subprocess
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


def make_many_deleted_image(path, count):
    """An mkntfs image with `count` deleted files written by libntfs-3g."""
    program = os.environ.get("KESTRILO_MAKE_MANY_DELETED")
    mkntfs = os.environ.get("MKNTFS", "/usr/sbin/mkntfs")
    if not program or not os.path.exists(program) or not os.path.exists(mkntfs):
        return None
    if os.path.exists(path):
        os.remove(path)
    with open(path, "wb") as image:
        image.truncate(64 << 20)
    subprocess.run([mkntfs, "-F", "-f", "-q", "-T", "-c", "4096", "-s", "512", "-p", "0", "-H", "0",
                    "-S", "0", "-L", "MANY", path], check=True, capture_output=True, timeout=120)
    subprocess.run([program, path, str(count)], check=True, timeout=300)
    return path


def sha256(data):
    return hashlib.sha256(data).hexdigest()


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

    def tick(self, name):
        """Ticks or unticks the checkbox of the shown row with that name."""
        boxes = self.driver.find_elements(harness.By.CSS_SELECTOR, "#rows tr")
        for row in boxes:
            if row.find_elements(harness.By.TAG_NAME, "td")[1].text == name:
                box = row.find_element(harness.By.CSS_SELECTOR, "input[type=checkbox]")
                # The table scrolls inside its own box, which the driver does not scroll.
                self.js("arguments[0].scrollIntoView({block: 'center'})", box)
                box.click()
                return
        raise AssertionError("no row named %r among %r" % (name, self.names()))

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

    def screenshot(self, name):
        return self.session.screenshot(name)
