"""The step of pip's build that setuptools cannot do alone (see pyproject.toml).

The package's extension, its module file, the host libraries both of them
load and the executable that the `halbrin` command runs (halbrin/_command.py)
come from the project's CMake: a Release build of just those targets, no
tests, configured for the Python that runs the build, then installed (the
component python_wheel, cmake/PythonWheel.cmake) straight into the package
directory of the wheel, where each finds the others beside it. setuptools adds
the package's .py files.

The CMake build lives below build-python/; CMAKE_BUILD_PARALLEL_LEVEL (or
setuptools' --parallel) sets how many compile jobs it runs, default: all cores.
"""
import os
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent
# What the build needs, checked first, each missing one named with its Debian
# package (tools/build_requirements.py; pip's backend has checked already).
sys.path.insert(0, str(ROOT / "tools"))
import build_requirements  # noqa: E402

build_requirements.require()

from setuptools import Extension, setup  # noqa: E402
from setuptools.command.build_ext import build_ext  # noqa: E402
BUILD_BASE = "build-python"


def project_version():
    """The version of project(halbrin VERSION ...) in CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*halbrin\s+VERSION\s+([0-9][0-9.]*)", text)
    if not found:
        raise RuntimeError(f"{ROOT / 'CMakeLists.txt'}: no project(halbrin VERSION ...)")
    return found.group(1)


class CMakeBuild(build_ext):
    """Builds the one extension, and what it needs at run time, with CMake."""

    def build_extension(self, ext):
        cmake = os.environ.get("CMAKE", "cmake")
        build_dir = Path(self.build_temp).resolve() / "cmake"
        extension = Path(self.get_ext_fullpath(ext.name)).resolve()
        # The package directory's parent: the wheel's top, site-packages to be.
        wheel_root = extension.parent.parent
        self._run([cmake, "-S", str(ROOT), "-B", str(build_dir),
                   "-DCMAKE_BUILD_TYPE=Release",
                   f"-DPython_EXECUTABLE={sys.executable}",
                   "-DHALBRIN_BUILD_TESTS=OFF",
                   "-DHALBRIN_BUILD_BENCH=OFF",
                   "-DHALBRIN_BUILD_FUZZ=OFF",
                   "-DHALBRIN_PYTHON_WHEEL=ON"])
        build = [cmake, "--build", str(build_dir), "--target", "_halbrin", "halbrin",
                 "halbrin_cli"]
        if self.parallel:
            build += ["--parallel", str(self.parallel)]
        elif "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["--parallel", str(os.cpu_count() or 1)]
        self._run(build)
        self._run([cmake, "--install", str(build_dir), "--component", "python_wheel",
                   "--prefix", str(wheel_root)])
        if not extension.is_file():
            raise RuntimeError(f"the CMake build did not make {extension}: does CMake's "
                               f"Python ({sys.executable}) give the same extension suffix?")

    @staticmethod
    def _run(command):
        print("+", " ".join(command), flush=True)
        subprocess.run(command, check=True)


os.makedirs(ROOT / BUILD_BASE, exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[Extension("halbrin._halbrin", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
)
