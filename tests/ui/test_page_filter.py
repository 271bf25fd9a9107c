"""The page's own filter ("应用筛选") against the back end's: on an image whose
deleted files have names that tell the text rules apart (names without a dot,
a trailing dot, Greek sigmas, a dotted capital I, the Kelvin sign, a capital
sharp s), each filter of a table is applied in the page and sent, as the page
builds it for "按条件重扫", to the back end's scan_volume; both must list the
same files, and the ones the table names.

The page's lower-casing runs in the window's engine and the back end's in
ICU: the cases hold the one against the other where the two mappings could
part (a final sigma, a mapping to two characters, a sign that lower-cases to
ASCII).
"""

import os
import unittest

import harness
import page_helpers as ph
from page_helpers import Page

# folder (under the root; "" is the root), name, size
FILES = [
    ("Docs", "Makefile", 120),
    ("Docs", "README", 300),
    ("Docs", "readme.md", 700),
    ("Docs", "trailing.", 50),
    ("Docs", "archive.tar.GZ", 2048),
    ("My Docs", "Report Final.DOCX", 1536),
    ("My Docs", "empty.txt", 0),
    ("ΑΡΧΕΙΑ", "Α.Σ", 64),
    ("ΑΡΧΕΙΑ", "ΟΔΟΣ.ΤΧΤ", 80),
    ("Фото", "Отпуск.JPG", 4096),
    ("Фото", "İstanbul.png", 900),
    ("Фото", "\u212aelvin.dat", 512),
    ("Фото", "STRAẞE.txt", 1024),
    ("", "todo.txt", 333),
]
ALL = [name for _, name, _ in FILES]
DOCS = [name for folder, name, _ in FILES if "Docs" in folder]
WITH_DATA = [name for _, name, size in FILES if size]

# name, the filter form's fields, the files both filters keep
CASES = [
    ("a name without a dot is its own extension", {"f-ext": "makefile"}, ["Makefile"]),
    ("a whole name as extension, in capitals", {"f-ext": "README"}, ["README"]),
    ("the text after the last dot", {"f-ext": "gz"}, ["archive.tar.GZ"]),
    ("not the text before it", {"f-ext": "tar"}, []),
    ("a name ending in a dot has the empty extension", {"f-ext": "trailing"}, []),
    ("pieces at spaces, commas, dots and semicolons", {"f-ext": "*.GZ; docx,md"},
     ["archive.tar.GZ", "Report Final.DOCX", "readme.md"]),
    ("only * and separators", {"f-ext": "* . , ;"}, ALL),
    ("a tab stays inside its piece", {"f-ext": "txt\tmd"}, []),
    ("a no-break space stays inside its piece", {"f-ext": "txt\u00a0md"}, []),
    ("the extension is lower-cased on its own", {"f-ext": "σ"}, ["Α.Σ"]),
    ("so the sigma after a dot is not final", {"f-ext": "ς"}, []),
    ("the extension list fully lower-cased", {"f-ext": "ΤΧΤ"}, ["ΟΔΟΣ.ΤΧΤ"]),
    ("a sigma before a dot and a letter is not final", {"f-name": "οδοσ"}, ["ΟΔΟΣ.ΤΧΤ"]),
    ("a sigma at the end of the filter is", {"f-name": "ΟΔΟΣ"}, []),
    ("a dotted capital I lower-cases to two characters", {"f-name": "İST"}, ["İstanbul.png"]),
    ("so a plain i does not match it", {"f-name": "ist"}, []),
    ("the Kelvin sign lower-cases to k", {"f-name": "KEL"}, ["\u212aelvin.dat"]),
    ("a capital sharp s", {"f-name": "straße"}, ["STRAẞE.txt"]),
    ("Unicode white space trimmed", {"f-name": "\u00a0\u3000readme\u0085"}, ["README", "readme.md"]),
    ("a zero-width no-break space is not white space", {"f-name": "\ufeffreadme"}, []),
    ("a name of white space only tests nothing", {"f-name": "\u2003"}, ALL),
    ("the location, trimmed and lower-cased", {"f-parent": " docs "}, DOCS),
    ("a location in Cyrillic", {"f-parent": "фото"},
     ["Отпуск.JPG", "İstanbul.png", "\u212aelvin.dat", "STRAẞE.txt"]),
    ("sizes from half a KB to one KB, both included", {"f-min": "0.5", "f-max": "1"},
     ["readme.md", "İstanbul.png", "\u212aelvin.dat", "STRAẞE.txt"]),
    ("a lower and an upper bound of the same size", {"f-min": "1", "f-max": "1"}, ["STRAẞE.txt"]),
    ("files with data only", {"f-recoverable": True}, WITH_DATA),
    ("the method mft-empty", {"f-method": "mft-empty"}, ["empty.txt"]),
    ("the method mft", {"f-method": "mft"}, WITH_DATA),
    ("the method carve, on a quick scan", {"f-method": "carve"}, []),
    ("every test at once", {"f-name": "EMPTY", "f-ext": "TXT", "f-parent": "my", "f-method": "mft-empty"},
     ["empty.txt"]),
    ("data only against a file without", {"f-name": "empty", "f-recoverable": True}, []),
]

# The form as "清空条件" leaves it, but for the sort option, which it keeps.
CLEARED = {"f-name": "", "f-ext": "", "f-min": "", "f-max": "", "f-parent": "", "f-method": "all",
           "f-recoverable": False}


@harness.skip_unless_tools
class LocalFilterAgreesWithTheBackEnd(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.image = ph.make_listed_deleted_image(os.path.join(harness.output_dir("images"), "names.img"), FILES)
        if cls.image is None:
            raise unittest.SkipTest("needs KESTRILO_MAKE_MANY_DELETED and mkntfs")
        cls.sources = ph.SourceGuard()
        cls.sources.watch(cls.image)
        cls.session = harness.AppSession(name="page-filter").__enter__()
        cls.page = Page(cls.session)

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)
        try:
            cls.sources.check()
        finally:
            os.remove(cls.image)

    def fill(self, fields):
        """Sets the filter form's fields (their values as the user would leave
        them, some of them hard to type)."""
        for element_id, value in {**CLEARED, **fields}.items():
            if isinstance(value, bool):
                self.page.js("document.getElementById(arguments[0]).checked = arguments[1]", element_id, value)
            else:
                self.page.js("document.getElementById(arguments[0]).value = arguments[1]", element_id, value)

    def back_end_names(self):
        """The names of the files scan_volume lists with the filter the page
        sends with "按条件重扫"."""
        answer = self.page.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            window.__KESTRILO__.invoke('scan_volume', {path: arguments[0], mode: 'quick', filter: currentFilter()})
              .then(r => done(r.files.map(f => f.name)), e => done({error: String(e)}));""", self.image)
        self.assertIsInstance(answer, list, answer)
        return answer

    def test_local_filter_keeps_what_a_filtered_rescan_lists(self):
        page = self.page
        page.scan(self.image)
        self.assertEqual(sorted(page.names()), sorted(ALL), "the image holds the table's files")
        for name, fields, expected in CASES:
            with self.subTest(name):
                self.fill(fields)
                page.click("btn-apply")
                shown = sorted(page.names())
                self.assertEqual(shown, sorted(self.back_end_names()), "the page's filter and the back end's")
                self.assertEqual(shown, sorted(expected))
