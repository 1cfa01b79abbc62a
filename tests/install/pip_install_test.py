"""pip install of the Python package into a fresh virtual environment, by
the commands docs/install.md gives.

    pip_install_test.py --python PYTHON --source DIR --work DIR [--jobs N]

Copies the source tree DIR (without build folders and version control) to
WORK/src. First a virtual environment of PYTHON without the system's site
packages, so without numpy and wheel, must be told which Debian packages to
install instead of failing in the build. Then, with HOME at WORK/home and
nothing fetched from an index, it runs the lines of docs/install.md's pip
block as they are written, from the copy (the README's pip line is one of
them), and before the uninstall line, from WORK, with nothing of the source
or build tree on any path, checks that the package, its extension, the module
file and the host libraries all come from the environment's site-packages and
runs the package's doctests; that the `halbrin` command pip made runs the
package's tool on the package's module, and ends as the tool itself does when
its reader has gone (SIGPIPE) or its file grows past the limit (SIGXFSZ),
signals Python ignores. The uninstall must remove every file the install
made. N: compile jobs of the build. Run by CTest (install_pip); exits
non-zero with the reason.
"""
import argparse
import os
import resource
import shutil
import signal
import subprocess
import sys

from install_docs import Scratch, block, run, run_shell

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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--python", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()

    scratch = Scratch(args.source, args.work, args.jobs)
    work, home, source, env = scratch.work, scratch.home, scratch.source, scratch.env

    # A Python without numpy and wheel: the build names what to install.
    bare = os.path.join(work, "bare")
    run("making a virtual environment without the system's packages", [args.python, "-m", "venv", bare], work, env)
    refused = run("pip install without numpy and wheel",
                  [os.path.join(bare, "bin", "python"), "-m", "pip", "install", "--no-build-isolation", source],
                  work, env, expect_success=False)
    for needed in ("the Python module wheel (Debian package python3-wheel)",
                   "the Python module numpy (Debian package python3-numpy)"):
        if needed not in refused.stdout + refused.stderr:
            sys.exit(f"pip install with a Python that lacks {needed.split(' (')[0]} does not name it:\n"
                     f"{refused.stdout}{refused.stderr}")
    print("ok: a Python without numpy and wheel is told which Debian packages to install")

    commands = block(os.path.join(source, "docs", "install.md"), "## Python: pip")
    uninstall = next((i for i, line in enumerate(commands) if "pip uninstall" in line), None)
    if uninstall is None:
        sys.exit("docs/install.md's pip block has no 'pip uninstall' line:\n" + "\n".join(commands))
    for line in commands[:uninstall]:
        run_shell("docs/install.md", line, source, env)

    venv = os.path.join(home, "halbrin-env")
    python = os.path.join(venv, "bin", "python")
    pip = [python, "-m", "pip"]
    files = run("pip show", pip + ["show", "--files", "halbrin"], work, env).stdout
    site = run("site-packages", [python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])"],
               work, env).stdout.strip()
    package = os.path.join(site, "halbrin")
    for name in ("__init__.py", "halbrin.so", "libqv.so", "libzel.so"):
        if not os.path.isfile(os.path.join(package, name)):
            sys.exit(f"pip install left no {name} in {package}; pip show --files:\n{files}")
    # Each library loaded first and alone finds what it needs by its own run path.
    for name in ("halbrin.so", "libzel.so"):
        run(f"loading {name} alone", [python, "-c", "import ctypes, sys; ctypes.CDLL(sys.argv[1])",
                                      os.path.join(package, name)], work, env)
    print(run("the installed package", [python, "-c", CHECK], work, env).stdout, end="")
    # The command pip made runs the package's tool, which uses the package's module.
    command = os.path.join(venv, "bin", "halbrin")
    version = run("halbrin --version", [command, "--version"], work, env).stdout
    if os.path.join(package, "halbrin.so") not in version:
        sys.exit(f"halbrin --version does not name the module in {package}:\n{version}")
    square = os.path.join(source, "examples", "square")
    args = ["locate", *(os.path.join(square, f + ".csv") for f in ("points", "simplices", "queries"))]
    located = run("halbrin locate", [command, *args], work, env)
    with open(os.path.join(square, "expected", "locate.csv")) as f:
        if located.stdout != f.read():
            sys.exit(f"halbrin locate on examples/square gave\n{located.stdout}")
    run("halbrin with bad usage", [command, "locate"], work, env, expect_success=False)
    print(f"ok: {command} runs the tool in {package}")

    # The command ends as the tool run directly does, with the signal's
    # default action: Python ignores SIGPIPE and SIGXFSZ, and a signal ignored
    # stays ignored across exec unless the launcher restores it.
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

    for line in commands[uninstall:]:
        run_shell("docs/install.md", line, source, env)
    run("halbrin after pip uninstall", [python, "-c", GONE], work, env)
    run("pip show after pip uninstall", pip + ["show", "halbrin"], work, env, expect_success=False)
    if os.path.exists(package):
        sys.exit(f"pip uninstall left {package}: {sorted(os.listdir(package))}")
    if os.path.exists(command):
        sys.exit(f"pip uninstall left {command}")
    print("ok: the commands of docs/install.md install, run and uninstall the package")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
