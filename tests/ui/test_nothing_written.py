"""The window writes nothing to disk: a whole session of a user (a scan, two
previews, a recovery, the close) leaves no file in the home folder, the XDG
folders, the runtime folder or TMPDIR, only the recovered files in the target.

The program may run on the disk it recovers from, and as root under sudo,
where there is no runtime folder and no session bus; both settings are cases
of one test. In the second, a stand-in dbus-launch on the PATH leaves in HOME
the address file the real one writes, so a bus started on demand shows too.
No ads server answers: the ads cache the back end keeps on purpose is not
written.
"""

import os
import shutil
import unittest

import harness
import page_helpers as ph
from page_helpers import Page


@harness.skip_unless_tools
class NothingWritten(unittest.TestCase):

    CASES = [
        # name, session bus, environment
        ("desktop session", True, {}),
        ("a user's own settings backend and shader cache", True,
         {"GSETTINGS_BACKEND": "dconf", "MESA_SHADER_CACHE_DISABLE": "false"}),
        ("as under sudo", False, {"XDG_RUNTIME_DIR": None, "NO_AT_BRIDGE": None}),
    ]

    def setUp(self):
        self.image = ph.sample_image()
        self.sources = ph.SourceGuard()
        self.sources.watch(self.image)
        self.target_parent = ph.other_device_folder(self.image)
        if not self.target_parent:
            self.skipTest("no file system other than the image's for a recovery target")
        self.addCleanup(shutil.rmtree, self.target_parent, True)

    def test_a_session_writes_only_the_recovered_files(self):
        # Every deleted file with data but the zeroed one, which is not written.
        recovered = sorted("mft-%d_%s" % (f["record"], f["name"]) for f in ph.sample_manifest()["deleted_files"]
                           if f["size"] > 0 and not f["zeroed"])
        for name, session_bus, extra in self.CASES:
            with self.subTest(name):
                target = os.path.join(self.target_parent, "target-%d" % len(os.listdir(self.target_parent)))
                os.makedirs(target)
                session = harness.AppSession(name="nothing-written", session_bus=session_bus)
                env = {"KESTRILO_TEST_OPEN_DIALOG": target,
                       "KESTRILO_ACTIVATION_URL": "http://127.0.0.1:%d" % harness.free_port(),
                       "PATH": ph.stand_in_dbus_launch(session.run_dir) + os.pathsep + os.environ["PATH"]}
                env.update(extra)
                session.extra_env.update(env)
                with session:
                    self.use_the_window(Page(session))
                    session.driver.close()
                    self.assertEqual(session.exit_status(), 0)
                self.assertEqual(session.files_written(), [])
                self.assertEqual(sorted(os.listdir(target)), recovered)
        self.sources.check()

    def use_the_window(self, page):
        page.scan(self.image)
        page.open_preview("scan.bmp")
        self.assertGreater(page.preview_image_size()[0], 0)
        page.open_preview("meeting-notes.txt")
        self.assertNotEqual(page.text("pv-body"), "")
        page.click("btn-pv-close")
        page.click("btn-all")
        page.expect_toast(lambda: page.click("btn-recover"), lambda t: t.startswith("已恢复 "),
                          what="the recovery toast", timeout=60)


if __name__ == "__main__":
    unittest.main()
