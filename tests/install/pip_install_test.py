"""pip install of the Python package into a fresh virtual environment.

    pip_install_test.py --python PYTHON --source DIR --work DIR [--jobs N]

Copies the source tree DIR (without build folders and version control) to
WORK/src, makes WORK/venv with PYTHON's venv module (system site packages, for
numpy), runs `pip install --no-build-isolation --no-index` there on the copy,
and from WORK, with nothing of the source or build tree on any path:
checks that the package, its extension, the module file and the host libraries
all come from the environment's site-packages and runs the package's doctests;
that the `halbrin` command pip made runs the package's tool on the package's
module, and ends as the tool itself does when its reader has gone (SIGPIPE)
or its file grows past the limit (SIGXFSZ), signals Python ignores. Then
`pip uninstall` must remove every file the install made. N: compile jobs
of the build. Run by CTest (install_pip); exits non-zero with the reason.
"""
import argparse
import os
import resource
import shutil
import signal
import subprocess
import sys

CHECK = r"""
import doctest, glob, importlib, os, sys, sysconfig
import numpy as np
import halbrin
from halbrin import _halbrin

site = os.path.realpath(sysconfig.get_paths()["platlib"])
def inside(path):
    return os.path.realpath(path).startswith(site + os.sep)

assert sys.prefix != sys.base_prefix, "not running in the virtual environment"
# The package's Python modules: halbrin and its public submodules.
modules = [halbrin] + [
    importlib.import_module("halbrin." + os.path.basename(path)[:-3])
    for path in sorted(glob.glob(os.path.join(os.path.dirname(halbrin.__file__), "[!_]*.py")))]
for path in [m.__file__ for m in modules] + [_halbrin.__file__, halbrin.module_file()]:
    assert inside(path), f"{path} is not below {site}"
attempted = 0
for module in modules:
    results = doctest.testmod(module, optionflags=doctest.NORMALIZE_WHITESPACE,
                              extraglobs={"np": np})
    assert results.attempted > 0, f"no doctests found in {module.__name__}"
    assert results.failed == 0, \
        f"{module.__name__}: {results.failed} of {results.attempted} doctests failed"
    attempted += results.attempted
# The doctests have called the module: the host libraries it and the
# extension loaded are the environment's own.
with open("/proc/self/maps") as maps:
    loaded = {line.split()[-1] for line in maps if line.rstrip().endswith(".so")}
ours = sorted(p for p in loaded if os.path.basename(p) in ("libqv.so", "libzel.so", "halbrin.so"))
assert len(ours) == 3 and all(inside(p) for p in ours), ours
names = ", ".join(m.__name__ for m in modules)
print(f"ok: {attempted} doctests of {names}, from {os.path.dirname(halbrin.__file__)}")
"""

GONE = r"""
import importlib.util, sys
spec = importlib.util.find_spec("halbrin")
sys.exit(f"halbrin is still importable, from {spec.origin}" if spec else 0)
"""


def source_filter(top):
    """What the copy leaves behind: the build folders at the top (build*/),
    version control and Python's and setuptools' leftovers anywhere."""
    def ignore(directory, names):
        at_top = os.path.samefile(directory, top)
        return [n for n in names
                if (at_top and n.startswith("build")) or n in (".git", "__pycache__")
                or n.endswith(".egg-info")]
    return ignore


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--python", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()

    work = os.path.abspath(args.work)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    source = os.path.join(work, "src")
    venv = os.path.join(work, "venv")
    shutil.copytree(args.source, source, symlinks=True, ignore=source_filter(args.source))

    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "HALBRIN_MODULE", "LD_LIBRARY_PATH", "VIRTUAL_ENV",
                        "PIP_REQUIRE_VIRTUALENV")}
    env.update(CMAKE_BUILD_PARALLEL_LEVEL=str(args.jobs), PIP_DISABLE_PIP_VERSION_CHECK="1",
               PYTHONDONTWRITEBYTECODE="1")

    def run(what, command, expect_success=True):
        done = subprocess.run(command, cwd=work, env=env, capture_output=True, text=True)
        if (done.returncode == 0) != expect_success:
            sys.exit(f"{what}: exit status {done.returncode}\n$ {' '.join(command)}\n"
                     f"{done.stdout}{done.stderr}")
        return done

    run("making the virtual environment",
        [args.python, "-m", "venv", "--system-site-packages", venv])
    python = os.path.join(venv, "bin", "python")
    pip = [python, "-m", "pip"]
    run("pip install", pip + ["install", "--no-build-isolation", "--no-index", "--no-cache-dir",
                              source])
    files = run("pip show", pip + ["show", "--files", "halbrin"]).stdout
    site = run("site-packages", [python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"]).stdout.strip()
    package = os.path.join(site, "halbrin")
    for name in ("__init__.py", "halbrin.so", "libqv.so", "libzel.so"):
        if not os.path.isfile(os.path.join(package, name)):
            sys.exit(f"pip install left no {name} in {package}; pip show --files:\n{files}")
    # Each library loaded first and alone finds what it needs by its own run path.
    for name in ("halbrin.so", "libzel.so"):
        run(f"loading {name} alone", [python, "-c", "import ctypes, sys; ctypes.CDLL(sys.argv[1])",
                                      os.path.join(package, name)])
    print(run("the installed package", [python, "-c", CHECK]).stdout, end="")
    # The command pip made runs the package's tool, which uses the package's module.
    command = os.path.join(venv, "bin", "halbrin")
    version = run("halbrin --version", [command, "--version"]).stdout
    if os.path.join(package, "halbrin.so") not in version:
        sys.exit(f"halbrin --version does not name the module in {package}:\n{version}")
    square = os.path.join(source, "examples", "square")
    located = run("halbrin locate", [command, "locate", *(os.path.join(square, f + ".csv")
                                                          for f in ("points", "simplices", "queries"))])
    with open(os.path.join(square, "expected", "locate.csv")) as f:
        if located.stdout != f.read():
            sys.exit(f"halbrin locate on examples/square gave\n{located.stdout}")
    run("halbrin with bad usage", [command, "locate"], expect_success=False)
    print(f"ok: {command} runs the tool in {package}")

    # The command ends as the tool run directly does, with the signal's
    # default action: Python ignores SIGPIPE and SIGXFSZ, and a signal ignored
    # stays ignored across exec unless the launcher restores it.
    args = ["locate", *(os.path.join(square, f + ".csv") for f in ("points", "simplices", "queries"))]
    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))
    for sig, how in ((signal.SIGPIPE, "a reader that has gone"), (signal.SIGXFSZ, "a file past the size limit")):
        ends = []
        for program in (os.path.join(package, "halbrin"), command):
            reader, writer = os.pipe()
            os.close(reader)  # the output's reader has gone before anything is written
            extra = ["-o", os.path.join(work, "big.csv")] if sig == signal.SIGXFSZ else []
            done = subprocess.run([program, *args, *extra], cwd=work, env=env, stdout=writer, stderr=subprocess.PIPE,
                                  text=True, preexec_fn=small_files if sig == signal.SIGXFSZ else None)
            os.close(writer)
            ends.append((done.returncode, done.stderr))
        if ends[0] != (-sig, "") or ends[1] != ends[0]:
            sys.exit(f"with {how}: the tool ended with {ends[0]}, the command with {ends[1]}; "
                     f"both should end by {signal.Signals(sig).name}, quietly")
    print(f"ok: {command} ends by SIGPIPE and SIGXFSZ as the tool does")

    run("pip uninstall", pip + ["uninstall", "--yes", "halbrin"])
    run("halbrin after pip uninstall", [python, "-c", GONE])
    run("pip show after pip uninstall", pip + ["show", "halbrin"], expect_success=False)
    if os.path.exists(package):
        sys.exit(f"pip uninstall left {package}: {sorted(os.listdir(package))}")
    if os.path.exists(command):
        sys.exit(f"pip uninstall left {command}")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
