"""Runs one test file with pytest for CTest: exit status 77 (skipped) when
pytest is missing or the file's tests skip, unless CHEB2D_REQUIRE_CLIENTS
is set, when a missing client fails instead."""
import os
import sys

required = bool(os.environ.get("CHEB2D_REQUIRE_CLIENTS"))
try:
    import pytest
except ImportError:
    print("pytest is not installed for", sys.executable, "(install python3-pytest)")
    sys.exit(1 if required else 77)


class CountSkips:
    skipped = 0

    def pytest_runtest_logreport(self, report):
        if report.skipped:
            CountSkips.skipped += 1


status = pytest.main(["-q", "-rs", "-p", "no:cacheprovider", *sys.argv[1:]], plugins=[CountSkips()])
sys.exit(77 if status == 0 and CountSkips.skipped else int(status))
