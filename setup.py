"""The build of the Python package krd418 (pyproject.toml): the pure Python package from
python/krd418, plus libkrd418.so.0 built by the project's own CMake build and copied into
the package, so that the installed package needs no library installed elsewhere.

The CMake build goes to build/python-library (reused by later builds); CMAKE_BUILD_PARALLEL_LEVEL
is honoured. Needs CMake and a C++20 compiler (Ninja if installed); downloads nothing."""

import os
import re
import shutil
import subprocess
import sysconfig

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel: pip's legacy paths still work
    bdist_wheel = None

ROOT = os.path.dirname(os.path.abspath(__file__))
LIBRARY = "libkrd418.so.0"


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as file:
        found = re.search(r"project\(krd418 VERSION (\d+\.\d+\.\d+)", file.read())
    if not found:
        raise RuntimeError("CMakeLists.txt names no project version")
    return found.group(1)


class BuildWithLibrary(build_py):
    """build_py, then libkrd418 built by CMake and copied into the built package."""

    def run(self):
        super().run()
        cmake = shutil.which("cmake")
        if cmake is None:
            raise RuntimeError("building krd418 needs CMake (Debian: apt-get install cmake "
                               "ninja-build g++)")
        folder = os.path.join(ROOT, "build", "python-library")
        configure = [cmake, "-S", ROOT, "-B", folder, "-DCMAKE_BUILD_TYPE=Release",
                     "-DBUILD_TESTING=OFF"]
        if not os.path.exists(os.path.join(folder, "CMakeCache.txt")) and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        subprocess.check_call(configure)
        subprocess.check_call([cmake, "--build", folder, "--target", "krd418_shared"])
        built = os.path.realpath(os.path.join(folder, "library", LIBRARY))
        target = os.path.join(self.build_lib, "krd418", LIBRARY)
        shutil.copyfile(built, target)
        os.chmod(target, 0o755)


class WithLibrary(Distribution):
    """A distribution that holds a compiled file: installed as platform-specific."""

    def has_ext_modules(self):
        return True


commands = {"build_py": BuildWithLibrary}

if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """A wheel for this platform (it holds a shared library) but any Python 3: the
        library is loaded with ctypes, so no Python ABI is involved."""

        def get_tag(self):
            return "py3", "none", sysconfig.get_platform().replace("-", "_").replace(".", "_")

    commands["bdist_wheel"] = PlatformWheel

setup(
    version=project_version(),
    cmdclass=commands,
    distclass=WithLibrary,
    options={"build": {"build_base": os.path.join("build", "python-setuptools")},
             "egg_info": {"egg_base": os.path.join("build", "python-setuptools")}},
)
