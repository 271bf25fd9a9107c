"""The page's flows in the real window, end to end on real NTFS images made by
libntfs-3g: the volume list, choosing and scanning a source, live progress and
the stop button, the diagnosis line and both cap hints, the local filter,
header sort, paging and selection, the previews, recovery with its
content-check summary, the modal's closing, and the ads panel against an ads
server on 127.0.0.1.

Each class shares one application session among its tests, or starts one
for each test where a test ends it or needs one just started; every test makes
in setUp the state it starts from (the scan it needs, the filter form cleared,
the preview closed), so that any one runs alone (-k name) and in any order.
"""

import base64
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
import page_helpers as ph
from page_helpers import Page

REFUSED_HOST = "ads.not-allowed.invalid"
ALLOWED_HOST = "offers.kestrilo-test.invalid"
OPENED_AD_URL = "https://%s/b?from=footer&n=1" % ALLOWED_HOST
PREVIEW_HINT = "若内容是一堆乱码或打不开，说明该文件的数据簇已被其它数据覆盖；恢复结果里会给出逐文件内容校验。"
PICTURE_CUT_HINT = "图片较大，这里只显示前 1 MB 的内容；恢复后可查看完整文件。"


def machine_has_ntfs_devices():
    try:
        listed = subprocess.run(["lsblk", "-rno", "FSTYPE"], capture_output=True, text=True, timeout=10)
    except (OSError, subprocess.SubprocessError):
        return False
    return "ntfs" in listed.stdout.split()


def home_env(home):
    """The environment that makes a new session use the home folder `home`,
    so that it finds what an earlier one saved there."""
    return {
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
    }


def ad(ad_id, title, url):
    return {"id": ad_id, "slot_key": "footer_text", "title": title, "target_url": url, "weight": 3}


class SourcesUnchanged(unittest.TestCase):
    """A class of page tests whose source images (named with `watch` before
    they are scanned) must be unchanged when the class ends."""

    @classmethod
    def watch(cls, path):
        if "sources" not in cls.__dict__:
            cls.sources = ph.SourceGuard()
        return cls.sources.watch(path)

    @classmethod
    def check_sources(cls):
        if "sources" in cls.__dict__:
            cls.sources.check()

    @classmethod
    def open_session(cls, name, env=None):
        """Starts the class's one session of the program and its page."""
        cls.session = harness.AppSession(name=name, env=env).__enter__()
        cls.page = Page(cls.session)

    def open_test_session(self, name, env=None):
        """Starts a session of the program and its page for this test alone,
        ended when the test ends."""
        self.session = harness.AppSession(name=name, env=env).__enter__()
        self.addCleanup(self.session.__exit__, None, None, None)
        self.page = Page(self.session)

    @classmethod
    def end_with_made_image(cls):
        """Ends the class's session (when it has one), checks its sources and
        removes the image the class made for itself, even when the check
        fails."""
        if "session" in cls.__dict__:
            cls.session.__exit__(None, None, None)
        try:
            cls.check_sources()
        finally:
            os.remove(cls.image)


def footer_ads():
    """The ads server's list for the scan pages: one ad for another slot and
    one for the footer whose title holds markup."""
    return [
        {"id": "skip-1", "slot_key": "sidebar", "title": "elsewhere", "target_url": "https://x.invalid/"},
        ad("ad-1", "<b>Kestrilo</b> & 测试", "https://%s/offer" % REFUSED_HOST),
    ]


@harness.skip_unless_tools
class BeforeAnyScan(SourcesUnchanged):
    """One session whose open dialog answers with the sample image. No test
    here starts a scan, so each finds the page as it started; setUp puts back
    the source fields that browsing changes."""

    @classmethod
    def setUpClass(cls):
        cls.image = cls.watch(ph.sample_image())
        cls.ads = ph.AdsServer(footer_ads())
        cls.open_session("page-start", env={
            "KESTRILO_ACTIVATION_URL": cls.ads.url + "/",
            "KESTRILO_TEST_OPEN_DIALOG": cls.image,
        })

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)
        cls.ads.close()
        cls.check_sources()

    def setUp(self):
        page = self.page
        page.wait(lambda: page.js("return document.getElementById('volumes').options.length") > 0,
                  "the volume list")
        page.js("document.getElementById('custom-path').value = '';"
                "document.getElementById('volumes').selectedIndex = 0;")

    def test_volume_list(self):
        page = self.page
        page.wait(lambda: page.js("return document.getElementById('volumes').options.length") > 0,
                  "the volume list")
        options = page.js("return Array.from(document.getElementById('volumes').options)"
                          ".map(o => [o.value, o.text])")
        if machine_has_ntfs_devices():
            for value, text in options:
                self.assertTrue(value)
                self.assertRegex(text, r"^.+ .* · \d+(\.\d+)? [KMG]?B（剩余 \d+(\.\d+)? [KMG]?B）$")
        else:
            self.assertEqual(options, [["", ph.NO_VOLUME_TEXT]])
        self.assertEqual(page.text("s-phase"), "就绪")
        self.assertEqual(page.text("empty"), ph.EMPTY_HINT)
        self.assertTrue(page.disabled("btn-stop"))
        self.assertTrue(page.disabled("btn-recover"))
        page.screenshot("page-start")

    def test_ad_drawn_and_reported(self):
        page = self.page
        page.wait(lambda: page.shown("footer-ad"), "the footer ad")
        # The title is text: its tags show literally and make no element.
        self.assertEqual(page.text("footer-ad"), "<b>Kestrilo</b> & 测试 广告")
        self.assertEqual(page.js("return document.querySelectorAll('#footer-ad b').length"), 0)
        self.assertEqual(self.ads.list_requests[0], "product_id=kestrilo&tier=pro")
        impression = {"ad_id": "ad-1", "type": "impression"}
        page.wait(lambda: impression in self.ads.event_bodies(), "the impression at the server")
        self.assertTrue(self.ads.preflights, "the JSON event post goes through a CORS preflight")
        self.assertEqual(next(e for e in self.ads.events if e["body"] == impression)["content_type"],
                         "application/json")

    def test_refused_ad_link(self):
        page = self.page
        page.wait(lambda: page.shown("footer-ad"), "the footer ad")
        link = page.driver.find_element(harness.By.CSS_SELECTOR, "#footer-ad a")
        page.expect_toast(link.click, "打开广告失败：广告域名不在白名单：" + REFUSED_HOST)
        page.wait(lambda: {"ad_id": "ad-1", "type": "click"} in self.ads.event_bodies(),
                  "the click at the server")
        self.assertEqual(page.js("return location.hash"), "", "the link does not navigate")

    def test_browse_then_empty_source(self):
        page = self.page
        page.click("btn-browse")
        page.wait(lambda: page.value("custom-path") == self.image, "the chosen image in the path field")
        self.assertEqual(page.value("volumes"), "")
        # After browsing no volume is selected: an emptied path leaves no source.
        page.type("custom-path", "")
        page.expect_toast(lambda: page.click("btn-scan"), "请选择磁盘或输入镜像路径")
        self.assertEqual(page.text("s-phase"), "就绪")
        self.assertFalse(page.disabled("btn-scan"))


@harness.skip_unless_tools
class ScanAndTable(SourcesUnchanged):
    """One session on the sample image. Each test starts from a quick scan of
    it made in setUp, with the filter form cleared and the preview closed."""

    @classmethod
    def setUpClass(cls):
        cls.image = cls.watch(ph.sample_image())
        cls.manifest = ph.sample_manifest()
        cls.quick = ph.dump_scan(cls.image, "quick")
        cls.ads = ph.AdsServer(footer_ads())
        cls.open_session("page-scan", env={"KESTRILO_ACTIVATION_URL": cls.ads.url + "/"})

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)
        cls.ads.close()
        cls.check_sources()

    def setUp(self):
        page = self.page
        if page.preview_open():
            page.click("btn-pv-close")
        # The fields emptied, the method "all", the header sort dropped; the
        # sort option and the page size as the page starts them.
        page.click("btn-clear")
        page.choose("f-sort", "size_desc")
        page.choose("page-size", "200")
        page.scan(self.image)

    def test_failed_scan(self):
        page = self.page
        missing = "/nonexistent/none.img"
        toast = page.scan(missing)
        self.assertTrue(toast.startswith("扫描失败：无法打开 " + missing), toast)
        self.assertEqual(page.text("s-phase"), "失败")
        self.assertTrue(page.disabled("btn-stop"))
        self.assertFalse(page.disabled("btn-rescan"))
        self.assertEqual(page.rows(), [])
        self.assertEqual(page.text("empty"), ph.EMPTY_HINT)
        page.screenshot("page-scan-failed")

    def test_quick_scan(self):
        page = self.page
        rows = self.quick["files"]
        self.assertEqual(page.scan(self.image), "扫描完成，找到 %d 条记录" % len(rows))
        seen = page.progress()
        self.assertIn("MFT", [p["phase"] for p in seen], "a progress event reached the page")
        self.assertTrue(any(p["scanning"] for p in seen))
        records = self.quick["scanned_records"]
        self.assertEqual(page.text("s-phase"), "完成")
        self.assertEqual(page.text("s-progress"), "%d / %d" % (records, records))
        self.assertEqual(page.text("s-records"), str(records))
        self.assertEqual(page.text("s-found"), str(len(rows)))
        self.assertEqual(page.js("return document.getElementById('progress-bar').style.width"), "100%")
        page.check_end_state(self, "完成")
        diag = self.quick["diag"]
        self.assertGreater(diag["no_data"], 0)
        self.assertEqual(page.text("diag"), "诊断：" + diag["text"] +
                         "。无数据项多为 SSD TRIM 清空或已被新数据覆盖，仅显示记录名，无内容可恢复。")
        self.assertFalse(page.shown("cap-hint"))
        self.assertFalse(page.shown("empty"))

        shown = page.rows()
        self.assertEqual([r[1] for r in shown], [f["name"] for f in rows], "the back end's order")
        by_name = {r[1]: r for r in shown}
        cleared = by_name["empty.txt"]
        self.assertFalse(cleared[0])
        self.assertEqual(cleared[5], "已清空")
        self.assertIn("数据簇已被清空", cleared[7])
        photo = by_name["photo.jpg"]
        self.assertEqual(photo[:6], [True, "photo.jpg", "Media", ph.fmt(41000), "2024-03-15 09:55:00", "MFT"])
        self.assertEqual(photo[6], self.image)
        with_data = sum(1 for f in rows if f["method"] != "mft-empty")
        self.assertEqual(page.text("btn-recover"), "恢复所选 (%d)" % with_data)
        self.assertEqual(page.text("page-info"), "第 1 / 1 页")
        self.assertEqual(page.text("view-count"), "筛选结果 %d 条 / 本次返回 %d 条" % (len(rows), len(rows)))
        self.assertTrue(page.disabled("btn-prev") and page.disabled("btn-next"))
        page.screenshot("page-quick-scan")

    def test_local_filter_and_sort(self):
        page = self.page
        rows = self.quick["files"]
        # Extension pieces at separators, in any case; Enter in the field applies.
        page.type("f-ext", ". TXT; log")
        from selenium.webdriver.common.keys import Keys
        page.el("f-ext").send_keys(Keys.ENTER)
        expected = [f["name"] for f in rows if f["name"].lower().rsplit(".", 1)[-1] in ("txt", "log")]
        page.wait(lambda: page.names() == expected, "the extension filter")
        self.assertEqual(page.text("view-count"), "筛选结果 %d 条 / 本次返回 %d 条" % (len(expected), len(rows)))

        page.click_header("name")
        self.assertEqual(page.names(), sorted(expected, key=str.lower))
        page.click_header("name")
        self.assertEqual(page.names(), sorted(expected, key=str.lower, reverse=True))
        page.click_header("size")
        sizes = {f["name"]: f["size"] for f in rows}
        self.assertEqual([sizes[n] for n in page.names()], sorted(sizes[n] for n in expected))

        # A half KB is 512 bytes; the method filter is exact.
        page.type("f-min", "0.5")
        page.click("btn-apply")
        self.assertTrue(all(sizes[n] >= 512 for n in page.names()))
        self.assertEqual(len(page.names()), sum(1 for n in expected if sizes[n] >= 512))
        page.click("btn-clear")
        page.choose("f-method", "mft-empty")
        page.click("btn-apply")
        self.assertEqual(page.names(), ["empty.txt"])

        page.choose("f-method", "all")
        page.type("f-name", "no such name")
        page.click("btn-apply")
        self.assertEqual(page.rows(), [])
        self.assertEqual(page.text("empty"), ph.NO_MATCH_TEXT)
        self.assertEqual(page.text("page-info"), "第 1 / 1 页")
        self.assertTrue(page.disabled("btn-prev") and page.disabled("btn-next"))
        page.screenshot("page-no-match")

        page.click("btn-clear")
        self.assertEqual(page.value("f-name"), "")
        self.assertEqual(page.value("f-method"), "all")
        self.assertEqual(page.names(), [f["name"] for f in rows], "back in the back end's order")

    def test_selection(self):
        page = self.page
        rows = self.quick["files"]
        page.click("btn-none")
        self.assertEqual(page.text("btn-recover"), "恢复所选")
        self.assertTrue(page.disabled("btn-recover"))
        page.tick("photo.jpg")
        self.assertEqual(page.text("btn-recover"), "恢复所选 (1)")
        # Select the filtered view: rows outside it keep their selection.
        page.type("f-ext", "txt")
        page.click("btn-apply")
        txt = [f for f in rows if f["name"].endswith(".txt")]
        with_data = sum(1 for f in txt if f["method"] != "mft-empty")
        page.expect_toast(lambda: page.click("btn-all"), "已选中当前筛选结果中的 %d 个文件" % with_data)
        self.assertEqual(page.text("btn-recover"), "恢复所选 (%d)" % (with_data + 1))
        page.click("btn-clear")
        checked = {r[1] for r in page.rows() if r[0]}
        self.assertEqual(checked, {f["name"] for f in txt if f["method"] != "mft-empty"} | {"photo.jpg"})
        page.screenshot("page-selection")

    def open_preview(self, name):
        self.page.open_preview(name)
        self.assertEqual(self.page.text("pv-title"), "预览 · " + name)

    def preview_open(self):
        return self.page.preview_open()

    def image_size(self):
        return self.page.preview_image_size()

    def test_preview_without_selection(self):
        page = self.page
        page.click("btn-none")
        page.expect_toast(lambda: page.click("btn-preview"), "请先勾选一个文件")
        self.assertFalse(self.preview_open())

    def preview_picture(self):
        """The preview image's type (from its data address) and bytes."""
        src = self.page.js("return document.querySelector('#pv-body img').src")
        head, _, data = src.partition(";base64,")
        return head, base64.b64decode(data)

    def planted(self, name):
        return next(p for p in self.manifest["carve_targets"] + self.manifest["pictures"]
                    if p["path"].endswith("/" + name))

    def image_bytes(self, offset, count):
        with open(self.image, "rb") as image:
            image.seek(offset)
            return image.read(count)

    def test_preview_jpg_closed_by_escape(self):
        page = self.page
        self.open_preview("photo.jpg")
        # The photo is 41,000 bytes, more than a text preview's 32,768: the
        # preview holds all of it, and the engine draws it.
        photo = self.planted("photo.jpg")
        kind, shown = self.preview_picture()
        self.assertEqual((kind, len(shown), ph.sha256(shown)), ("data:image/jpg", 41000, photo["sha256"]))
        self.assertGreater(self.image_size()[0], 0)
        page.screenshot("page-preview-jpg")
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.keys import Keys
        ActionChains(page.driver).send_keys(Keys.ESCAPE).perform()
        page.wait(lambda: not self.preview_open(), "Escape to close the preview")
        self.assertEqual(page.text("pv-body"), "")

    def test_pictures_are_previewed_whole(self):
        page = self.page
        cap = 1 << 20
        # name, the bytes the preview holds, the hint above it
        cases = [
            ("chart.png", "whole", PREVIEW_HINT),
            ("panorama.png", "first MiB", PICTURE_CUT_HINT),
            ("poster.gif", "whole", PREVIEW_HINT),
            ("sketch.bmp", "whole", PREVIEW_HINT),
        ]
        for name, held, hint in cases:
            with self.subTest(name):
                picture = self.planted(name)
                self.assertGreater(picture["carved_size"], 32768)
                self.open_preview(name)
                kind, shown = self.preview_picture()
                self.assertEqual(kind, "data:image/" + name.rsplit(".", 1)[1])
                if held == "whole":
                    self.assertEqual(ph.sha256(shown), picture["sha256"])
                else:
                    self.assertGreater(picture["carved_size"], cap)
                    self.assertEqual(ph.sha256(shown), ph.sha256(self.image_bytes(picture["offset"], cap)))
                # The engine draws it; of the cut one, its first rows.
                self.assertGreater(self.image_size()[0], 0)
                self.assertEqual(page.text("pv-hint"), hint)
        page.screenshot("page-preview-cut-png")
        page.click("btn-pv-close")

    def test_preview_bmp_closed_by_backdrop(self):
        page = self.page
        self.open_preview("scan.bmp")
        width, height = self.image_size()
        self.assertGreater(width * height, 0)
        page.screenshot("page-preview-bmp")
        # A click inside the box does not close it.
        page.click("pv-hint")
        self.assertTrue(self.preview_open())
        from selenium.webdriver.common.action_chains import ActionChains
        modal = page.el("modal-preview")
        size = modal.size
        ActionChains(page.driver).move_to_element_with_offset(
            modal, -size["width"] // 2 + 5, -size["height"] // 2 + 5).click().perform()
        page.wait(lambda: not self.preview_open(), "a backdrop click to close the preview")

    def test_preview_text_closed_by_button(self):
        page = self.page
        # A text preview holds the first 32,768 bytes only.
        dataset = next(f for f in self.manifest["deleted_files"] if f["name"] == "dataset.csv")
        self.open_preview("dataset.csv")
        head = ph.read_runs(self.image, dataset["runs"], self.manifest["cluster_size"], 32768)
        self.assertEqual(ph.sha256(page.text("pv-body").encode("utf-8")), ph.sha256(head))
        self.assertEqual(page.text("pv-hint"), PREVIEW_HINT)
        self.open_preview("meeting-notes.txt")
        notes = next(f for f in self.manifest["deleted_files"] if f["name"] == "meeting-notes.txt")
        shown = page.text("pv-body")
        self.assertEqual(ph.sha256(shown.encode("utf-8")), notes["sha256"])
        self.assertEqual(page.js("return document.querySelectorAll('#pv-body *').length"), 0)
        page.screenshot("page-preview-text")
        page.click("btn-pv-close-x")
        page.wait(lambda: not self.preview_open(), "the ✕ button to close the preview")
        self.open_preview("海边日记.txt")
        diary = next(f for f in self.manifest["deleted_files"] if f["name"] == "海边日记.txt")
        self.assertEqual(ph.sha256(page.text("pv-body").encode("utf-8")), diary["sha256"])
        page.click("btn-pv-close")
        page.wait(lambda: not self.preview_open(), "the close button to close the preview")

    def test_rescan_with_filter(self):
        page = self.page
        page.click("btn-clear")
        page.type("f-ext", "txt")
        oracle = ph.dump_scan(self.image, "quick", "--ext", "txt")
        matched = oracle["diag"]["matched"]
        self.assertEqual(page.scan(self.image, button="btn-rescan"),
                         "扫描完成，找到 %d 条记录" % len(oracle["files"]))
        self.assertEqual(page.names(), [f["name"] for f in oracle["files"]])
        self.assertTrue(page.shown("cap-hint"))
        self.assertEqual(page.text("cap-hint"), "已按条件在全部 %d 条 MFT 记录上扫描，符合条件 %d 条，全部返回。"
                         % (oracle["scanned_records"], matched))
        page.screenshot("page-rescan")
        page.click("btn-clear")

    def test_deep_scan(self):
        page = self.page
        deep = ph.dump_scan(self.image, "deep")
        carved = [f for f in deep["files"] if f["method"] == "carve"]
        self.assertTrue(carved)
        self.assertEqual(page.scan(self.image, mode="deep"), "扫描完成，找到 %d 条记录" % len(deep["files"]))
        self.assertIn("签名扫描", [p["phase"] for p in page.progress()])
        page.check_end_state(self, "完成")
        self.assertFalse(page.shown("cap-hint"), "a scan without filter whose rows were not cut")
        self.assertTrue(page.text("diag").endswith(
            "。签名扫描命中 %d 个文件，已按文件尾截断，勾选后可恢复。" % len(carved)))
        shown = {r[1]: r for r in page.rows()}
        for row in carved:
            self.assertEqual(shown[row["name"]][5], "签名·" + row["signature"])
            self.assertTrue(shown[row["name"]][0], "carved rows arrive selected")
        with_data = sum(1 for f in deep["files"] if f["method"] != "mft-empty")
        self.assertEqual(page.text("btn-recover"), "恢复所选 (%d)" % with_data)
        page.screenshot("page-deep-scan")

    def test_live_progress_and_a_stop_during_carving(self):
        page = self.page
        folder = harness.output_dir("images")
        big = ph.make_sparse_copy(self.image, os.path.join(folder, "sparse-16g.img"), 16 << 30)
        guard = ph.SourceGuard()
        guard.watch(big)
        try:
            page.type("custom-path", big)
            page.choose("mode", "deep")
            page.forget_progress()
            page.click("btn-scan")
            self.assertTrue(page.disabled("btn-scan") and page.disabled("btn-rescan"))
            self.assertFalse(page.disabled("btn-stop"))

            def carving_step():
                return next((p for p in reversed(page.progress())
                             if p["phase"] == "签名扫描" and p["bar"] not in ("0%", "100%")), None)

            first = page.wait(carving_step, "a carving step on the page")
            page.wait(lambda: carving_step()["progress"] != first["progress"], "a later carving step")
            page.screenshot("page-scanning")
            before = len(page.toasts())
            page.expect_toast(lambda: page.click("btn-stop"), "正在停止…")
            # A stop during the carving ends the scan as a stopped one (the
            # back end answers it canceled), even though the MFT walk was whole.
            page.wait(lambda: any(t.startswith("扫描") for t in page.toasts()[before:]),
                      "the end of the stopped scan", timeout=60)
            self.assertEqual(page.toasts()[before:], ["正在停止…", "扫描已停止"])
            page.wait(lambda: not page.disabled("btn-scan"), "the buttons after the stop")
            self.assertTrue(page.disabled("btn-stop"))
            last = [p for p in page.progress() if p["phase"] == "签名扫描"][-1]
            done, total = (int(n) for n in last["progress"].split(" / "))
            self.assertLess(done, total, "the carving stopped before the end of the image")
            self.assertEqual(page.text("s-phase"), "已停止")
            page.check_end_state(self, "已停止")
            guard.check()
        finally:
            os.remove(big)


@harness.skip_unless_tools
class AdsCache(SourcesUnchanged):
    """A first session fetches an ad and caches it. Each test then starts a
    session of its own on a copy of that home folder, with an ads server that
    answers late: it draws the cached ad at once and then the fresh one."""

    @classmethod
    def setUpClass(cls):
        cls.ads = ph.AdsServer([ad("cached", "缓存的广告", "https://%s/a" % REFUSED_HOST)])
        with harness.AppSession(name="page-ads-first", env={"KESTRILO_ACTIVATION_URL": cls.ads.url}) as first:
            page = Page(first)
            page.wait(lambda: page.text("footer-ad") == "缓存的广告 广告", "the fetched ad")
            page.wait(lambda: any(n == "ads-cache.json" for n in
                                  (os.path.basename(p) for p in first.files_written_to_home())),
                      "the ads cache file")
        cls.first = first

    @classmethod
    def tearDownClass(cls):
        cls.ads.close()

    def setUp(self):
        self.ads.ads = [ad("fresh", "新广告", OPENED_AD_URL)]
        self.ads.delay = 3.0
        self.events_before = len(self.ads.event_bodies())
        # The session's fetch saves the fresh ad over the cache: each test
        # gets the first session's home as it was left.
        folder = tempfile.mkdtemp(prefix="ads-home-", dir=self.first.run_dir)
        home = os.path.join(folder, "home")
        shutil.copytree(self.first.home, home)
        self.opener_dir, self.opened = ph.fake_opener(folder)
        env = home_env(home)
        env.update({"KESTRILO_ACTIVATION_URL": self.ads.url,
                    "AD_ALLOWED_HOSTS": ALLOWED_HOST,
                    "PATH": self.opener_dir + os.pathsep + os.environ.get("PATH", "")})
        self.open_test_session("page-ads-cached", env=env)

    def test_cache_first(self):
        page = self.page
        # The fetch waits 3 s at the server: the cached ad shows before it.
        page.wait(lambda: page.text("footer-ad") == "缓存的广告 广告", "the cached ad", timeout=2.5)
        page.screenshot("page-ad-cached")
        page.wait(lambda: page.text("footer-ad") == "新广告 广告", "the fresh ad")
        page.wait(lambda: len(self.ads.event_bodies()) - self.events_before >= 2, "two impressions")
        self.assertEqual(self.ads.event_bodies()[self.events_before:],
                         [{"ad_id": "cached", "type": "impression"}, {"ad_id": "fresh", "type": "impression"}])

    def test_ad_click_opens_the_link(self):
        page = self.page
        page.wait(lambda: page.text("footer-ad") == "新广告 广告", "the fresh ad")
        seen = len(page.toasts())
        page.driver.find_element(harness.By.CSS_SELECTOR, "#footer-ad a").click()
        page.wait(lambda: {"ad_id": "fresh", "type": "click"} in self.ads.event_bodies(),
                  "the click at the server")
        page.wait(lambda: os.path.exists(self.opened), "the link handed to the opener")
        page.wait(lambda: open(self.opened).read().endswith("\n"), "the opener's record")
        with open(self.opened) as record:
            self.assertEqual(record.read(), OPENED_AD_URL + "\n", "one opening, of the ad's own link")
        # A command's reply comes after those of the calls before it: once this
        # one is back, a refusal of open_ad would have shown its toast.
        self.session.invoke("home_dir")
        self.assertEqual(page.toasts()[seen:], [])
        self.assertEqual(page.js("return location.hash"), "")


@harness.skip_unless_tools
class Recovery(SourcesUnchanged):
    """One session whose open dialog answers with a folder on another file
    system than the sample image's; setUp makes that folder anew and empty."""

    @classmethod
    def setUpClass(cls):
        cls.image = cls.watch(ph.sample_image())
        cls.manifest = ph.sample_manifest()
        cls.target_parent = ph.other_device_folder(cls.image)
        cls.target = os.path.join(cls.target_parent, "restored") if cls.target_parent else None
        cls.open_session("page-recover", env={"KESTRILO_TEST_OPEN_DIALOG": cls.target or "/nonexistent-target"})

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)
        if cls.target_parent:
            shutil.rmtree(cls.target_parent, ignore_errors=True)
        cls.check_sources()

    def setUp(self):
        if self.target:
            shutil.rmtree(self.target, ignore_errors=True)
            os.makedirs(self.target)

    def test_summary_counts_from_the_report(self):
        """The summary counts from the report's structure: a cleared file for
        each "cleared" check, a failed write for each other error, whatever
        the errors' texts say; a failed write's check is "unknown"."""
        page = self.page

        def check(name, status, detail="detail"):
            return {"name": name, "status": status, "detail": detail}

        head = "内容校验：%d 个文件头正确 · %d 个疑似被覆盖 · %d 个无法判定 · %d 个簇已清零"
        # name, checks, errors, summary head, amber, items listed, the cleared and failed
        # files the recovery's toast names
        cases = [
            ("all whole", [check("a.jpg", "ok"), check("b.txt", "ok")], [],
             head % (2, 0, 0, 0), False, 0, (0, 0)),
            ("a cleared file", [check("a.jpg", "ok"), check("z.bin", "cleared")], ["x"],
             head % (1, 0, 0, 1), True, 1, (1, 0)),
            ("a failed write beside a written unknown",
             [check("u.dat", "unknown", "no signature"), check("w.txt", "unknown", "os error 28")], ["y"],
             head % (0, 0, 1, 0) + " · 1 个写入失败", True, 2, (0, 1)),
            ("cleared and failed", [check("z.bin", "cleared"), check("w.txt", "unknown"), check("c.bin", "cleared")],
             ["p", "q", "r"], head % (0, 0, 0, 2) + " · 1 个写入失败", True, 3, (2, 1)),
            ("a suspect file", [check("s.png", "suspect"), check("a.jpg", "ok")], [],
             head % (1, 1, 0, 0), True, 1, (0, 0)),
            ("more than 20 to list", [check("f%02d" % i, "unknown") for i in range(25)], [],
             head % (0, 0, 25, 0), False, 20, (0, 0)),
        ]
        for name, checks, errors, summary_head, amber, listed, lost in cases:
            with self.subTest(name):
                shown = page.js("""
                    const lost = showChecks({written: 0, bytes: 0, errors: arguments[0], checks: arguments[1]});
                    const box = document.getElementById('verify-summary');
                    return {lost: [lost.cleared, lost.failed], cls: box.className, text: box.textContent,
                            items: Array.from(box.querySelectorAll('li')).map(li => li.textContent)};""",
                                errors, checks)
                self.assertEqual(shown["text"].split("「文件头正确」")[0], summary_head)
                self.assertEqual(shown["cls"], "verify bad" if amber else "verify")
                not_ok = [c for c in checks if c["status"] != "ok"]
                self.assertEqual(shown["items"], [c["name"] + " — " + c["detail"] for c in not_ok][:listed])
                self.assertEqual(tuple(shown["lost"]), lost)

    def test_recovery_summary(self):
        if not self.target:
            self.skipTest("no file system other than the image's for a recovery target")
        page = self.page
        quick = ph.dump_scan(self.image, "quick")
        page.scan(self.image)
        chosen = [f for f in quick["files"] if f["method"] != "mft-empty"]
        # A folder in the way of one output file makes its creation fail.
        notes = next(f for f in chosen if f["name"] == "meeting-notes.txt")
        os.makedirs(os.path.join(self.target, notes["id"] + "_" + notes["name"]))
        # The user starts from the top of the page, where the scan left them.
        page.js("window.scrollTo(0, 0)")
        toast = page.expect_toast(lambda: page.click("btn-recover"), lambda t: t.startswith("已恢复 "),
                                  what="the recovery toast", timeout=60)
        box = page.el("verify-summary")
        self.assertTrue(page.shown("verify-summary"))
        # The summary is brought into the window, whole.
        top, bottom, height = page.js("const r = document.getElementById('verify-summary').getBoundingClientRect();"
                                      "return [r.top, r.bottom, window.innerHeight];")
        self.assertGreaterEqual(top, 0)
        self.assertLessEqual(bottom, height)
        self.assertEqual(box.get_attribute("class"), "verify bad")

        manifest = {f["name"]: f for f in self.manifest["deleted_files"]}
        zeroed = [f for f in chosen if manifest[f["name"]]["zeroed"]]
        written = [f for f in chosen if f not in zeroed and f is not notes]
        self.assertEqual(toast, "已恢复 %d 个文件 / %s；%d 个簇已清零；1 个写入失败"
                         % (len(written), ph.fmt(sum(f["size"] for f in written)), len(zeroed)))
        for f in written:
            with open(os.path.join(self.target, f["id"] + "_" + f["name"]), "rb") as out:
                self.assertEqual(ph.sha256(out.read()), manifest[f["name"]]["sha256"], f["name"])
        for f in zeroed:
            self.assertFalse(os.path.exists(os.path.join(self.target, f["id"] + "_" + f["name"])))

        summary = page.text("verify-summary")
        head = re.match(r"内容校验：(\d+) 个文件头正确 · (\d+) 个疑似被覆盖 · (\d+) 个无法判定 · "
                        r"(\d+) 个簇已清零 · 1 个写入失败「文件头正确」", summary)
        self.assertIsNotNone(head, summary)
        ok, suspect, unknown, cleared = (int(n) for n in head.groups())
        self.assertEqual(cleared, len(zeroed))
        # The failed write is counted once, on its own.
        self.assertEqual(ok + suspect + unknown + cleared + 1, len(chosen))
        items = page.js("return Array.from(document.querySelectorAll('#verify-summary li'))"
                        ".map(li => li.textContent)")
        # Every check that is not "ok" once, the failed write among them with
        # its reason, and nothing twice.
        self.assertEqual(len(items), suspect + unknown + cleared + 1, items)
        self.assertEqual(len(set(items)), len(items), items)
        for f in zeroed:
            self.assertIn(f["name"] + " — 前 512 字节全为 0x00/0xFF，簇内容已被清零", items)
        failed = [i for i in items if i.startswith("meeting-notes.txt")]
        self.assertEqual(len(failed), 1, items)
        self.assertIn("os error", failed[0])
        page.screenshot("page-recovered")

        # A new scan hides the summary.
        page.scan(self.image)
        self.assertFalse(page.shown("verify-summary"))


@harness.skip_unless_tools
class LongScan(SourcesUnchanged):
    """An image whose $MFT claims the most records a scan walks (16,000,000,
    mostly zeros in a sparse tail): the walk takes half a minute, so a stop or
    the closing of the window lands in it. Each test has a session of its own,
    since one of them ends it."""

    RECORDS = 16_000_000

    @classmethod
    def setUpClass(cls):
        cls.image = cls.watch(ph.make_long_mft_image(
            ph.sample_image(), os.path.join(harness.output_dir("images"), "long-mft.img"), cls.RECORDS))
        cls.quick = ph.dump_scan(ph.sample_image(), "quick")

    @classmethod
    def tearDownClass(cls):
        cls.end_with_made_image()

    def setUp(self):
        self.open_test_session("page-long")

    def start_walk(self):
        """Starts a quick scan of the image; returns once the page shows a
        step of the MFT walk past its first batch."""
        page = self.page
        page.type("custom-path", self.image)
        page.choose("mode", "quick")
        page.forget_progress()
        page.click("btn-scan")

        def walking():
            return next((p for p in reversed(page.progress())
                         if p["phase"] == "MFT" and int(p["progress"].split(" / ")[0]) > 1024), None)

        return page.wait(walking, "a step of the MFT walk")

    def test_stop_during_the_walk(self):
        page = self.page
        step = self.start_walk()
        self.assertEqual(step["progress"].split(" / ")[1], str(self.RECORDS))
        page.screenshot("page-walking")
        before = len(page.toasts())
        page.expect_toast(lambda: page.click("btn-stop"), "正在停止…")
        page.wait(lambda: "扫描已停止" in page.toasts()[before:], "the stopped scan's toast", timeout=60)
        self.assertEqual(page.toasts()[before:], ["正在停止…", "扫描已停止"])
        page.wait(lambda: not page.disabled("btn-scan"), "the buttons after the stop")
        self.assertTrue(page.disabled("btn-stop"))
        self.assertFalse(page.disabled("btn-rescan"))
        self.assertEqual(page.text("s-phase"), "已停止")
        page.check_end_state(self, "已停止")
        walked = [int(p["progress"].split(" / ")[0]) for p in page.progress() if p["phase"] == "MFT"]
        self.assertLess(max(walked), self.RECORDS, "the walk was cut short")
        # The sample's deleted files lie in the first records: all were found
        # before the stop, and they are listed.
        self.assertEqual(sorted(page.names()), sorted(f["name"] for f in self.quick["files"]))
        self.assertEqual(page.text("s-found"), str(len(self.quick["files"])))
        page.screenshot("page-stopped")

    def test_closing_the_window_during_a_scan(self):
        session = self.session
        self.start_walk()
        # The walk's pace, to tell an exit at once from one that waited.
        first = session.invoke("last_progress")["ok"]
        started = time.monotonic()
        time.sleep(0.5)
        second = session.invoke("last_progress")["ok"]
        pace = (second["done"] - first["done"]) / (time.monotonic() - started)
        self.assertGreater(pace, 0, "the walk goes on")
        left = (self.RECORDS - second["done"]) / pace
        closed = time.monotonic()
        session.driver.close()
        self.assertEqual(session.exit_status(timeout=max(5.0, left / 2)), 0)
        waited = time.monotonic() - closed
        self.assertLess(waited, left / 2, "the process waited for the scan (%.1f s of about %.1f s left)"
                        % (waited, left))
        self.assertEqual(session.stderr(), "")


@harness.skip_unless_tools
class CloseDuringARecovery(SourcesUnchanged):
    """An image with one deleted file of 2 GiB whose clusters all hold text:
    its recovery writes for a few seconds, so the window's close lands in it."""

    BYTES = 2 << 30
    # The close stops the recovery at its next piece of data and waits at
    # most a second for it; the process then ends.
    EXIT_BOUND = 2.0

    @classmethod
    def setUpClass(cls):
        cls.image = ph.make_many_deleted_image(os.path.join(harness.output_dir("images"), "large.img"), 1,
                                               "--bytes", str(cls.BYTES), size=cls.BYTES + (64 << 20))
        if cls.image is None:
            raise unittest.SkipTest("needs KESTRILO_MAKE_MANY_DELETED and mkntfs")
        cls.watch(cls.image)
        cls.target_parent = ph.other_device_folder(cls.image)
        if not cls.target_parent:
            os.remove(cls.image)
            raise unittest.SkipTest("no file system other than the image's for a recovery target")
        cls.target = os.path.join(cls.target_parent, "restored")
        os.makedirs(cls.target)
        cls.open_session("page-close-recovering", env={"KESTRILO_TEST_OPEN_DIALOG": cls.target})

    @classmethod
    def tearDownClass(cls):
        try:
            cls.end_with_made_image()
        finally:
            shutil.rmtree(cls.target_parent, ignore_errors=True)

    def written(self):
        """The target's files and their sizes."""
        return {name: os.path.getsize(os.path.join(self.target, name)) for name in os.listdir(self.target)}

    def test_closing_the_window_during_a_recovery(self):
        page = self.page
        session = self.session
        [row] = ph.dump_scan(self.image, "quick")["files"]
        self.assertEqual(row["size"], self.BYTES)
        final = row["id"] + "_" + row["name"]
        # A file that the target cannot hold is not started at all.
        self.assertGreater(shutil.disk_usage(self.target).free, self.BYTES, "room on the target for the file")
        page.scan(self.image)
        page.click("btn-recover")
        page.wait(lambda: any(size > 0 for size in self.written().values()), "the recovery to write")
        self.assertLess(sum(self.written().values()), self.BYTES, "the recovery was still writing")
        closed = time.monotonic()
        session.driver.close()
        self.assertEqual(session.exit_status(timeout=30), 0)
        took = time.monotonic() - closed
        left = self.written()
        self.assertNotIn(final, left, "a file cut short under its final name")
        self.assertEqual([name for name in left if name.startswith(".kestrilo-partial-")], [],
                         "a partial file left behind")
        self.assertLess(took, self.EXIT_BOUND, "the process ended %.1f s after the close" % took)

@harness.skip_unless_tools
class RowCapAndPaging(SourcesUnchanged):
    """An image with more deleted files than a scan returns."""

    COUNT = 20500

    @classmethod
    def setUpClass(cls):
        cls.image = ph.make_many_deleted_image(os.path.join(harness.output_dir("images"), "many.img"), cls.COUNT)
        if cls.image is None:
            raise unittest.SkipTest("needs KESTRILO_MAKE_MANY_DELETED and mkntfs")
        cls.watch(cls.image)
        cls.oracle = ph.dump_scan(cls.image, "quick")
        cls.open_session("page-many")

    @classmethod
    def tearDownClass(cls):
        cls.end_with_made_image()

    def test_cap_hint_and_paging(self):
        page = self.page
        rows = self.oracle["files"]
        diag = self.oracle["diag"]
        self.assertEqual(len(rows), 20000)
        self.assertEqual(diag["truncated"], self.COUNT - 20000)
        self.assertEqual(page.scan(self.image), "扫描完成，找到 20000 条记录")
        self.assertEqual(page.text("cap-hint"),
                         "本次返回 20000 条，另有 %d 条因结果上限未返回。列表默认大文件优先，被省略的多为旧临时文件。"
                         "要找回它们，填好文件名/扩展名/大小后点「按条件重扫」：筛选会在全部 %d 条 MFT 记录上执行，"
                         "不受 20000 条上限限制。" % (diag["truncated"], self.oracle["scanned_records"]))
        self.assertEqual(page.text("diag"), "诊断：" + diag["text"])
        page.screenshot("page-row-cap")

        names = [f["name"] for f in rows]
        self.assertEqual(page.text("page-info"), "第 1 / 100 页")
        self.assertEqual(page.names(), names[:200])
        self.assertTrue(page.disabled("btn-prev"))
        page.click("btn-next")
        self.assertEqual(page.text("page-info"), "第 2 / 100 页")
        self.assertEqual(page.names(), names[200:400])
        self.assertFalse(page.disabled("btn-prev"))
        page.click("btn-prev")
        self.assertEqual(page.text("page-info"), "第 1 / 100 页")
        page.choose("page-size", "500")
        self.assertEqual(page.text("page-info"), "第 1 / 40 页")
        self.assertEqual(len(page.rows()), 500)
        page.choose("page-size", "100")
        self.assertEqual(page.text("page-info"), "第 1 / 200 页")
        # A header sort goes back to page 1.
        page.click("btn-next")
        page.click_header("name")
        self.assertEqual(page.text("page-info"), "第 1 / 200 页")
        self.assertEqual(page.names(), sorted(names, key=str.lower)[:100])
        self.assertEqual(page.text("view-count"), "筛选结果 20000 条 / 本次返回 20000 条")
        page.screenshot("page-paging")



@harness.skip_unless_tools
class LongNames(SourcesUnchanged):
    """Deleted files whose names, and their folder's, are 255 characters long,
    the most NTFS allows, in an image kept under a long path."""

    NAME_LENGTH = 255

    @classmethod
    def setUpClass(cls):
        folder = harness.output_dir("images", "a-folder-with-a-long-name-" * 4)
        cls.image = ph.make_many_deleted_image(os.path.join(folder, "long-names.img"), 3,
                                               "--name-length", str(cls.NAME_LENGTH))
        if cls.image is None:
            raise unittest.SkipTest("needs KESTRILO_MAKE_MANY_DELETED and mkntfs")
        cls.watch(cls.image)
        cls.oracle = ph.dump_scan(cls.image, "quick")
        cls.open_session("page-long-names")

    @classmethod
    def tearDownClass(cls):
        cls.end_with_made_image()

    def test_long_texts_keep_the_table_in_the_window(self):
        page = self.page
        rows = self.oracle["files"]
        self.assertEqual({len(f["name"]) for f in rows} | {len(f["parent"]) for f in rows}, {self.NAME_LENGTH})
        page.scan(self.image)
        self.assertEqual(page.names(), [f["name"] for f in rows])
        page.js("document.querySelector('.tablewrap').scrollIntoView()")
        time.sleep(0.5)  # the engine's snapshot lags a scroll
        page.screenshot("page-long-names")
        layout = page.js("""
            const box = r => { const b = r.getBoundingClientRect(); return [b.left, b.right, b.height]; };
            const wrap = document.querySelector('.tablewrap');
            return {
              width: document.documentElement.clientWidth,
              headers: Array.from(document.querySelectorAll('thead th')).map(box),
              header: box(document.querySelector('thead tr')),
              rows: Array.from(document.getElementById('rows').rows).map(tr => ({
                height: box(tr)[2],
                titles: [1, 2, 6].map(i => tr.cells[i].title),
                cut: [1, 2, 6].map(i => tr.cells[i].scrollWidth > tr.cells[i].clientWidth)})),
              scrolls: wrap.scrollWidth > wrap.clientWidth};""")
        for left, right, _ in layout["headers"]:
            self.assertGreaterEqual(left, 0)
            self.assertLessEqual(right, layout["width"], "a column header beyond the window's width")
        self.assertFalse(layout["scrolls"], "the table is wider than its box")
        for f, row in zip(rows, layout["rows"]):
            # One line (a second would add a whole line's height, 19.5 px, to
            # the header's); the whole texts on hover.
            self.assertLess(row["height"], layout["header"][2] + 19.5 / 2, f["name"])
            self.assertEqual(row["titles"], [f["name"], f["parent"], self.image])
            self.assertEqual(row["cut"], [True, True, True], "the long texts end in the cell")

if __name__ == "__main__":
    unittest.main()
