"""The build of the Python package krd418 (pyproject.toml): the pure Python package from
python/krd418, plus libkrd418.so.0 built by the project's own CMake build and copied into
the package, so that the installed package needs no library installed elsewhere.

The CMake build goes to build/python-library (reused by later builds); CMAKE_BUILD_PARALLEL_LEVEL
is honoured. Needs CMake and a C++20 compiler (Ninja if installed); downloads nothing.

Any setuptools from 61 on builds the wheel: with bdist_wheel from setuptools itself (70.1 on)
or from the wheel package when there is one, else with the small wheel writer below, so
that `pip install --no-build-isolation .` works with a Python whose setuptools came without
wheel (a pyenv or python.org Python's venv)."""

import base64
import email
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import zipfile

import setuptools
from setuptools import Command, setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:
    from setuptools.command.bdist_wheel import bdist_wheel
except ImportError:
    try:
        from wheel.bdist_wheel import bdist_wheel
    except ImportError:
        bdist_wheel = None

# Older setuptools read no [project] table: the package would be built as "UNKNOWN".
if tuple(int(part) for part in re.findall(r"\d+", setuptools.__version__)[:2]) < (61, 0):
    sys.exit("krd418's build needs setuptools 61 or later, not %s: pip install --upgrade "
             "'setuptools>=61' (Debian 12: python3-setuptools)" % setuptools.__version__)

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


def platform_tag():
    return sysconfig.get_platform().replace("-", "_").replace(".", "_")


commands = {"build_py": BuildWithLibrary}

if bdist_wheel is not None:
    class PlatformWheel(bdist_wheel):
        """A wheel for this platform (it holds a shared library) but any Python 3: the
        library is loaded with ctypes, so no Python ABI is involved."""

        def get_tag(self):
            return "py3", "none", platform_tag()

    commands["bdist_wheel"] = PlatformWheel
else:
    class PlainWheel(Command):
        """bdist_wheel for a setuptools without it and no wheel package: the built package
        and its metadata zipped as a py3-none-<platform> wheel, and egg2dist for the
        metadata step (dist_info) that pip runs first."""

        description = "build a wheel (without the wheel package)"
        user_options = [("dist-dir=", "d", "where to put the wheel")]

        def initialize_options(self):
            self.dist_dir = None

        def finalize_options(self):
            self.dist_dir = self.dist_dir or "dist"

        def egg2dist(self, egg_info, dist_info):
            """The .dist-info folder from the .egg-info folder: PKG-INFO, which holds the
            requirements and extras already (metadata 2.1), becomes METADATA."""
            if os.path.exists(dist_info):
                shutil.rmtree(dist_info)
            os.makedirs(dist_info)
            with open(os.path.join(egg_info, "PKG-INFO"), encoding="utf-8") as file:
                metadata = file.read()
            if not email.message_from_string(metadata).get("Name"):
                raise RuntimeError("%s holds no project name" % egg_info)
            with open(os.path.join(dist_info, "METADATA"), "w", encoding="utf-8") as file:
                file.write(metadata)
            for name in self.distribution.metadata.license_files or ():
                shutil.copy(name, os.path.join(dist_info, os.path.basename(name)))
            shutil.rmtree(egg_info)

        def run(self):
            self.run_command("build_py")
            build_lib = self.get_finalized_command("build_py").build_lib
            egg_info = self.get_finalized_command("egg_info")
            self.run_command("egg_info")
            name = "%s-%s" % (self.distribution.get_name().replace("-", "_"),
                              self.distribution.get_version())
            staging = os.path.join(os.path.dirname(build_lib), "wheel-metadata")
            dist_info = os.path.join(staging, name + ".dist-info")
            self.egg2dist(egg_info.egg_info, dist_info)
            with open(os.path.join(dist_info, "WHEEL"), "w", encoding="utf-8") as file:
                file.write("Wheel-Version: 1.0\nGenerator: krd418 setup.py\n"
                           "Root-Is-Purelib: false\nTag: py3-none-%s\n" % platform_tag())
            os.makedirs(self.dist_dir, exist_ok=True)
            wheel = os.path.join(self.dist_dir, "%s-py3-none-%s.whl" % (name, platform_tag()))
            records = []
            with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as archive:
                for root in (build_lib, staging):
                    for folder, _, files in sorted(os.walk(root)):
                        for file in sorted(files):
                            path = os.path.join(folder, file)
                            inside = os.path.relpath(path, root).replace(os.sep, "/")
                            with open(path, "rb") as handle:
                                data = handle.read()
                            archive.write(path, inside)
                            digest = base64.urlsafe_b64encode(
                                hashlib.sha256(data).digest()).rstrip(b"=").decode()
                            records.append("%s,sha256=%s,%d" % (inside, digest, len(data)))
                record = name + ".dist-info/RECORD"
                records.append(record + ",,")
                archive.writestr(record, "\n".join(records) + "\n")
            shutil.rmtree(staging)

    commands["bdist_wheel"] = PlainWheel

# egg_info's folder must exist before setuptools reads the option (a fresh clone has none).
os.makedirs(os.path.join(ROOT, "build", "python-setuptools"), exist_ok=True)

setup(
    version=project_version(),
    cmdclass=commands,
    distclass=WithLibrary,
    options={"build": {"build_base": os.path.join("build", "python-setuptools")},
             "egg_info": {"egg_base": os.path.join("build", "python-setuptools")}},
)
