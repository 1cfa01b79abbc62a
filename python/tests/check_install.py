"""Installs the build into a temporary prefix and uses halbrin from there.

    check_install.py --cmake CMAKE --build-dir BUILD --config CONFIG --package-dir DIR

DIR is where the package goes, relative to the prefix. The installed package
must be importable from that prefix alone: its extension must find the
installed host libraries and the installed module file, not the build tree's.
Run by CTest (python_install); exits non-zero with the reason on failure.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

CHECK = r"""
import os, sys
import numpy as np
import halbrin
from halbrin import _halbrin

prefix = os.path.realpath(sys.argv[1])
def inside(path):
    return os.path.realpath(path).startswith(prefix + os.sep)

assert inside(halbrin.__file__), halbrin.__file__
assert inside(_halbrin.__file__), _halbrin.__file__
import halbrin.dask
assert inside(halbrin.dask.__file__), halbrin.dask.__file__
points = np.array([[0., 0.], [1., 0.], [0., 1.], [1., 1.]])
simplex, bary = halbrin.locate(points, [[0, 1, 3], [0, 3, 2]], [[0.75, 0.25], [2., 2.]])
assert simplex.tolist() == [0, -1], simplex
assert np.allclose(bary[0], [0.25, 0.5, 0.25]), bary
module = os.path.realpath(halbrin.module_file())
assert inside(module), module
# Every host library in the process comes from the prefix.
with open("/proc/self/maps") as maps:
    loaded = {line.split()[-1] for line in maps if line.rstrip().endswith(".so")}
ours = [p for p in loaded if os.path.basename(p) in ("libqv.so", "libzel.so", "halbrin.so")]
assert len(ours) == 3 and all(inside(p) for p in ours), ours
print("ok", module)
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--config", default="")
    parser.add_argument("--package-dir", required=True)
    args = parser.parse_args()

    prefix = tempfile.mkdtemp(prefix="halbrin-install-")
    try:
        install = [args.cmake, "--install", args.build_dir, "--prefix", prefix]
        if args.config:
            install += ["--config", args.config]
        done = subprocess.run(install, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"cmake --install failed:\n{done.stdout}{done.stderr}")
        site = os.path.join(prefix, os.path.dirname(args.package_dir.rstrip("/")))
        env = {k: v for k, v in os.environ.items()
               if k not in ("PYTHONPATH", "HALBRIN_MODULE", "LD_LIBRARY_PATH")}
        env["PYTHONPATH"] = site
        # From the prefix, so that nothing of the build tree is on the path.
        done = subprocess.run([sys.executable, "-c", CHECK, prefix], env=env, cwd=prefix,
                              capture_output=True, text=True)
        print(done.stdout, end="")
        if done.returncode != 0:
            sys.exit(f"the installed package failed:\n{done.stderr}")
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    main()
