"""Runs every UI test module (tests/ui/test_*.py); exits 77, which CTest
reports as skipped, on a machine without the tools the window needs."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

missing = harness.missing_tools()
if missing:
    print("skipped: the UI tests need " + missing)
    sys.exit(77)
suite = unittest.defaultTestLoader.discover(os.path.dirname(os.path.abspath(__file__)), pattern="test_*.py")
result = unittest.TextTestRunner(verbosity=2).run(suite)
sys.exit(0 if result.wasSuccessful() else 1)
