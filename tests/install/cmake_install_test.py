"""cmake --install by the commands docs/install.md gives, then the README's
C++ example built against what they installed, as the README shows it.

    cmake_install_test.py --source DIR --work DIR

Copies the source tree DIR (without build folders and version control) to
WORK/src and, with HOME at WORK/home, runs there the lines of docs/install.md's
CMake block as they are written (the README's CMake line is one of them): a
build of the defaults without the tests, installed into ~/halbrin. The
installed tool must then answer examples/square as the golden file says, and
the README's C++ block, run as it is written, must build the example both
ways (CMake, pkg-config) and each must print what the README shows. Run by
CTest (install_docs_cmake); exits non-zero with the reason.
"""
import argparse
import os
import shutil
import sys

from install_docs import Scratch, block, run, run_shell


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    scratch = Scratch(args.source, args.work, 4)
    work, home, source, env = scratch.work, scratch.home, scratch.source, scratch.env

    for line in block(os.path.join(source, "docs", "install.md"), "## C++: cmake --install"):
        run_shell("docs/install.md", line, source, env)
    square = os.path.join(source, "examples", "square")
    located = run("the installed halbrin locate",
                  [os.path.join(home, "halbrin", "bin", "halbrin"), "locate",
                   *(os.path.join(square, f + ".csv") for f in ("points", "simplices", "queries"))], work, env)
    with open(os.path.join(square, "expected", "locate.csv")) as f:
        if located.stdout != f.read():
            sys.exit(f"the installed halbrin locate on examples/square gave\n{located.stdout}")
    print(f"ok: docs/install.md's CMake commands installed a working tool into {home}/halbrin")

    readme = block(os.path.join(source, "README.md"), "## C++")
    built = run_shell("the README's C++ block", "\n".join(readme), source, env)
    with open(os.path.join(source, "examples", "cpp", "expected.txt")) as f:
        expected = f.read()
    if built.stdout.count(expected) != 2:
        sys.exit(f"the README's C++ block did not print the example's output twice (CMake, pkg-config):\n"
                 f"{built.stdout}{built.stderr}")
    print("ok: the README's C++ example builds both ways against them and prints what the README shows")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
