"""The window itself: the page under its policy, the API object, the refusals,
the dialog test facility and the process's end."""

import os
import time
import unittest

import harness
import page_helpers as ph
from harness import AppSession, skip_unless_tools, wait_until
from page_helpers import Page

POLICY = ("default-src * 'unsafe-inline' 'unsafe-eval' data: blob: kestrilo:; "
          "script-src * 'unsafe-inline' 'unsafe-eval' 'self'; "
          "connect-src * 'self' http: https: kestrilo:")
PAGE = "kestrilo://localhost/index.html"
OTHER = "kestrilo://localhost/other.html"


@skip_unless_tools
class WindowTest(unittest.TestCase):

    def test_title_and_a_command_through_the_api_object(self):
        with AppSession(env={"USERPROFILE": "/home/kestrilo-test"}) as app:
            self.assertEqual(app.driver.title, "Kestrilo - Corvane")
            self.assertEqual(app.driver.current_url, PAGE)
            home = app.invoke("home_dir")
            self.assertIsInstance(home.get("ok"), str, home)
            self.assertNotEqual(home["ok"], "")
            size = app.driver.get_window_size()
            self.assertEqual((size["width"], size["height"]), (1120, 760))
            app.screenshot("window-start")
            self.assertEqual(app.files_written_to_home(), [])
        self.assertEqual(app.exit_status(), 0)
        self.assertEqual(app.files_written_to_home(), [])

    def test_failed_calls_reject_with_bare_text(self):
        with AppSession() as app:
            cases = [
                ("nope", {}, "Command nope not found"),
                ("Home_dir", {}, "Command Home_dir not found"),
                ("plugin:dialog|message", {"message": "hi"},
                 "plugin:dialog|message not allowed on window main"),
                ("plugin:dialog|ask", {}, "plugin:dialog|ask not allowed on window main"),
            ]
            for command, args, text in cases:
                with self.subTest(command=command):
                    self.assertEqual(app.invoke(command, args), {"error": text, "type": "string"})
            # The program's own commands are accepted: an argument error is the
            # command's own answer, not a refusal.
            probe = app.invoke("probe", {})
            self.assertEqual(probe.get("type"), "string", probe)
            self.assertIn("probe", probe["error"])

    def test_the_page_runs_under_the_policy(self):
        with AppSession() as app:
            result = app.driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                const seen = [];
                document.addEventListener('securitypolicyviolation',
                    (e) => seen.push([e.violatedDirective, e.originalPolicy]));
                const styled = getComputedStyle(document.body).backgroundColor;
                const evaluated = eval('6 * 7');
                const button = document.createElement('button');
                button.setAttribute('onclick', 'window.__inlineHandlerRan = true');
                document.body.appendChild(button);
                button.click();
                button.remove();
                const blocked = document.createElement('script');
                blocked.src = 'data:text/javascript,window.__dataScriptRan = true';
                blocked.onerror = () => setTimeout(() => done({styled, evaluated,
                    inline: window.__inlineHandlerRan === true,
                    dataScript: window.__dataScriptRan === true, seen}), 100);
                blocked.onload = blocked.onerror;
                document.head.appendChild(blocked);
            """)
            self.assertEqual(result["styled"], "rgb(245, 247, 250)")  # the inline style sheet
            self.assertEqual(result["evaluated"], 42)                 # 'unsafe-eval'
            self.assertTrue(result["inline"])                          # 'unsafe-inline' holds
            self.assertFalse(result["dataScript"])                     # script-src has no data:
            self.assertIn(["script-src-elem", POLICY], result["seen"])  # the policy as served

    def test_navigation_away_is_refused(self):
        with AppSession() as app:
            driver = app.driver
            driver.execute_script("window.__stay = 'here';")
            attempts = [
                "location.href = 'https://example.invalid/'",
                "location.href = 'file:///etc/hostname'",
                "location.href = 'data:text/html,<p>away</p>'",
                "window.open('kestrilo://localhost/index.html')",
                "window.open('https://example.invalid/', '_blank')",
                """const a = document.createElement('a'); a.href = 'file:///etc/hostname';
                   document.body.appendChild(a); a.click(); a.remove();""",
                """const a = document.createElement('a'); a.href = 'https://example.invalid/';
                   a.target = '_blank'; document.body.appendChild(a); a.click(); a.remove();""",
                """const f = document.createElement('iframe'); f.src = 'https://example.invalid/';
                   f.id = 'away'; document.body.appendChild(f);""",
            ]
            for script in attempts:
                driver.execute_script(script)
            time.sleep(1.0)
            self.assertEqual(driver.current_url, PAGE)
            self.assertEqual(driver.execute_script("return window.__stay"), "here")
            self.assertEqual(len(driver.window_handles), 1)
            frame = driver.execute_script(
                "const f = document.getElementById('away');"
                "try { return f.contentWindow.location.href; } catch (e) { return 'cross-origin'; }")
            self.assertNotIn("example.invalid", frame)

    def test_the_page_stays_on_navigations_within_our_scheme(self):
        image = ph.sample_image()
        with AppSession() as app:
            page = Page(app)
            page.scan(image)
            rows = page.rows()
            self.assertTrue(rows)
            app.driver.execute_script("window.__stay = 'here';")
            link = ("const a = document.createElement('a'); a.href = arguments[0];"
                    "document.body.appendChild(a); a.click(); a.remove();")
            attempts = [
                ("a script to another page", "location.href = arguments[0]", OTHER),
                ("a script to the page with a query", "location.href = arguments[0]", PAGE + "?x=1"),
                ("a script to the page itself", "location.href = arguments[0]", PAGE),
                ("a script to a fragment", "location.href = arguments[0]", PAGE + "#x"),
                ("a replace to another page", "location.replace(arguments[0])", OTHER),
                ("a reload at a fragment", "location.reload()", None),
                ("a script from a fragment to the page", "location.href = arguments[0]", PAGE),
                ("a link to another page", link, OTHER),
                ("a link to the page with a query", link, PAGE + "?x=1"),
                ("a link to a fragment", link, "#x"),
                ("a form sent to the page", "const f = document.createElement('form'); f.action = arguments[0];"
                 "document.body.appendChild(f); f.submit(); f.remove();", PAGE),
            ]
            for name, script, address in attempts:
                app.driver.execute_script(script, address)
                time.sleep(0.5)
                # A fragment alone is no new load: the engine moves to it in the page.
                self.assertEqual(app.driver.current_url.split("#")[0], PAGE, name)
                self.assertEqual(app.driver.execute_script("return window.__stay"), "here", name)
            self.assertEqual(page.rows(), rows)
            # The bridge still answers the page.
            page.open_preview("meeting-notes.txt")
            self.assertNotEqual(page.text("pv-body"), "")
            self.assertEqual(app.invoke("home_dir").keys(), {"ok"})

    def test_dialog_test_facility(self):
        chosen = "/mnt/镜像 1.img"
        with AppSession(env={"KESTRILO_TEST_OPEN_DIALOG": chosen,
                             "KESTRILO_TEST_SAVE_DIALOG": "/tmp/out.json"}) as app:
            self.assertEqual(app.invoke("plugin:dialog|open",
                                        {"options": {"title": "选择 NTFS 镜像文件", "multiple": False,
                                                     "directory": False}}), {"ok": chosen})
            self.assertEqual(app.invoke("plugin:dialog|open",
                                        {"options": {"directory": True, "multiple": True}}),
                             {"ok": [chosen]})
            opened = app.driver.execute_async_script(
                "window.__KESTRILO__.dialog.save({title: 'x'}).then(arguments[arguments.length - 1]);")
            self.assertEqual(opened, "/tmp/out.json")
            bad = app.invoke("plugin:dialog|open", {"options": {"title": 7}})
            self.assertEqual(bad.get("type"), "string", bad)
            self.assertTrue(bad["error"].startswith("invalid args `options` for command `plugin:dialog|open`"))
            self.assertIn("test dialog plugin:dialog|open", app.stderr())
        with AppSession(env={"KESTRILO_TEST_OPEN_DIALOG": ""}) as app:
            self.assertEqual(app.invoke("plugin:dialog|open", {"options": {"directory": True}}),
                             {"ok": None})
        with AppSession(env={"KESTRILO_TEST_OPEN_DIALOG": b"/tmp/\xff.img"}) as app:
            self.assertEqual(app.invoke("plugin:dialog|open", {}),
                             {"error": "the chosen path is not valid UTF-8", "type": "string"})

    def test_events_reach_listeners_and_unlisten_stops_them(self):
        with AppSession() as app:
            seen = app.driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                const api = window.__KESTRILO__;
                const got = [];
                api.event.listen('ui-test', (e) => got.push(['a', e.event, e.payload])).then((stop) => {
                  api.event.listen('ui-test', (e) => got.push(['b', e.payload.n]));
                  window.__KESTRILO_IPC__.emit('ui-test', {n: 1});
                  stop();
                  window.__KESTRILO_IPC__.emit('ui-test', {n: 2});
                  window.__KESTRILO_IPC__.emit('other', {n: 3});
                  done(got);
                });
            """)
            self.assertEqual(seen, [["a", "ui-test", {"n": 1}], ["b", 1], ["b", 2]])

    def test_closing_the_window_ends_the_program(self):
        with AppSession() as app:
            app.driver.close()
            self.assertEqual(app.exit_status(), 0)
            self.assertEqual(app.stderr(), "")


if __name__ == "__main__":
    unittest.main()
