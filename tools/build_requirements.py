"""What pip's build of the halbrin package needs, checked before it starts.

The build (setup.py) runs the project's CMake for the Python that runs pip,
so that Python needs setuptools, wheel (for bdist_wheel) and numpy, and the
machine cmake, make, a C++ compiler, the pybind11 CMake package and that
Python's headers. On Debian each comes from one package, and Debian's
packages serve Debian's own Python, /usr/bin/python3: another python3 first
on PATH (a pyenv shim, say) has none of them, and without wheel setuptools
stops at "error: invalid command 'bdist_wheel'". So the check names what is
missing and the Debian package of each:

    require()   # SystemExit with the message, or nothing when all is there

Used by tools/pip_backend.py (pyproject.toml's build backend) and setup.py.
"""
import glob
import importlib.util
import os
import shutil
import sys
import sysconfig

DEBIAN_PYTHON = "/usr/bin/python3"


def _module(name):
    return importlib.util.find_spec(name) is not None


def _program(*names):
    return any(shutil.which(n) for n in names if n)


def _pybind11_cmake():
    """Whether CMake's find_package(pybind11 CONFIG) can find pybind11."""
    if os.environ.get("pybind11_DIR"):
        return True
    prefixes = {"/usr", "/usr/local", sys.base_prefix, sys.prefix}
    prefixes.update(p for p in os.environ.get("CMAKE_PREFIX_PATH", "").split(os.pathsep) if p)
    return any(glob.glob(os.path.join(p, pattern, "pybind11", "pybind11Config.cmake"))
               for p in prefixes for pattern in ("lib/cmake", "lib/*/cmake", "share/cmake"))


def _python_headers():
    return os.path.isfile(os.path.join(sysconfig.get_paths()["include"], "Python.h"))


# (what, Debian package, whether it is there)
def _requirements():
    generator = os.environ.get("CMAKE_GENERATOR", "")
    return [
        ("the Python module setuptools", "python3-setuptools", lambda: _module("setuptools")),
        ("the Python module wheel", "python3-wheel", lambda: _module("wheel")),
        ("the Python module numpy", "python3-numpy", lambda: _module("numpy")),
        ("cmake", "cmake", lambda: _program(os.environ.get("CMAKE"), "cmake")),
        ("make", "make", lambda: "Ninja" in generator or _program("make")),
        ("a C++ compiler", "g++", lambda: _program(os.environ.get("CXX"), "c++", "g++")),
        ("the pybind11 CMake package", "pybind11-dev", _pybind11_cmake),
        ("this Python's headers (Python.h)", "python3-dev", _python_headers),
    ]


def missing():
    """[(what, Debian package)] of what the build lacks."""
    return [(what, package) for what, package, there in _requirements() if not there()]


def message(lacking):
    """What to tell the user, lacking as missing() gives it."""
    lines = [f"halbrin: the build needs what this Python ({sys.executable}) or this machine lacks:"]
    lines += [f"  {what} (Debian package {package})" for what, package in lacking]
    packages = " ".join(package for _, package in lacking)
    install = f"apt-get install {packages}, or: bash scripts/install-deps python"
    if os.path.realpath(sys.base_prefix) == "/usr":
        lines.append(f"Install them as root ({install}).")
    else:
        lines.append(f"Debian's packages serve Debian's own Python, and this is another: build with {DEBIAN_PYTHON}, "
                     f"once they are installed (as root: {install}):")
        lines.append(f"  {DEBIAN_PYTHON} -m venv --system-site-packages ENV && "
                     "ENV/bin/pip install --no-build-isolation .")
    return "\n".join(lines)


def require():
    """Stops the build with message() when anything is missing."""
    lacking = missing()
    if lacking:
        raise SystemExit(message(lacking))
