# Copied here by CMake: build/ holds the presets' builds, and `python3 -m build` run from the
# source tree's root finds this folder before any module named build. This runs the Python
# build module (the sdist and wheel builder) when it is installed, else says in one line
# what to install.
import os
import runpy
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or os.curdir) != root]
del sys.modules["build"]
try:
    import build  # noqa: F401
except ImportError:
    sys.exit("python3 -m build: the build module is not installed for %s (pip install build; "
             "Debian: apt-get install python3-build); build/ here is krd418's CMake build folder"
             % sys.executable)
runpy.run_module("build", run_name="__main__", alter_sys=True)
