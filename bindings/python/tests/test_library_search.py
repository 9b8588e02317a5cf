"""Where the binding looks for the shared library, in which order, and what
it says when it finds none."""

import os
import shutil
import tempfile
import unittest
from unittest import mock

from tavrel import _library

VARIABLE = "TAVREL_DECOMPRESS_LIBRARY"


class SearchOrder(unittest.TestCase):
    def setUp(self):
        # Three copies of the built library, one per place the binding looks.
        built = os.environ[VARIABLE]
        self.scratch = tempfile.mkdtemp(prefix="tavrel-search-")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.root = os.path.join(self.scratch, "checkout")
        self.copies = {}
        for where, folder in (("variable", "from-variable"), ("system", "from-system"),
                              ("build", os.path.join("checkout", "build", "decompress"))):
            os.makedirs(os.path.join(self.scratch, folder))
            self.copies[where] = os.path.join(self.scratch, folder, _library.SONAME)
            shutil.copyfile(built, self.copies[where])
        self.missing = os.path.join(self.scratch, "nowhere", _library.SONAME)

    def search(self, variable, system, build_tree):
        """Loads with the variable set to `variable` (None: unset), the
        system's search answering `system`, and a checkout with or without
        a built library."""
        environ = {k: v for k, v in os.environ.items() if k != VARIABLE}
        if variable is not None:
            environ[VARIABLE] = variable
        if not build_tree and os.path.exists(self.copies["build"]):
            os.remove(self.copies["build"])
        with mock.patch.dict(os.environ, environ, clear=True), \
                mock.patch("ctypes.util.find_library", return_value=system) as find, \
                mock.patch.object(_library, "_PROJECT_ROOT", self.root):
            try:
                return _library.load_library()._name, None, find
            except OSError as error:
                return None, str(error), find

    def test_first_place_that_loads_wins(self):
        c = self.copies
        cases = [
            # what, variable, system search, build tree, loaded copy
            ("the variable before all", c["variable"], c["system"], True, c["variable"]),
            ("the system's search before the build tree", None, c["system"], True, c["system"]),
            ("the build tree last", None, None, True, c["build"]),
            ("a system answer that does not load", None, self.missing, True, c["build"]),
        ]
        for what, variable, system, build_tree, expected in cases:
            with self.subTest(what):
                loaded, error, _ = self.search(variable, system, build_tree)
                self.assertEqual(loaded, expected, error)

    def test_a_set_variable_is_not_bypassed(self):
        loaded, error, find = self.search(self.missing, self.copies["system"], True)
        self.assertIsNone(loaded)
        self.assertIn(self.missing, error)
        self.assertIn(VARIABLE, error)
        find.assert_not_called()

    def test_error_lists_what_was_tried(self):
        for what, system in (("system finds nothing", None), ("system answer fails", self.missing)):
            with self.subTest(what):
                loaded, error, find = self.search(None, system, False)
                self.assertIsNone(loaded)
                find.assert_called_once_with("TavrelDecompress")
                self.assertIn("system search", error)
                if system:
                    self.assertIn(system, error)
                self.assertIn(self.copies["build"], error)
                self.assertIn(f"Set {VARIABLE}", error)
                self.assertIn("ldconfig", error)


if __name__ == "__main__":
    unittest.main()
