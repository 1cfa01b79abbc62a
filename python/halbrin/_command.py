"""The `halbrin` command of a pip install.

pip makes the command a small script that calls main(); main() runs the
package's own build of the command-line tool, which sits beside this file
with the module it finds there, in place of the Python process, so that
its standard streams, exit status and signals are the tool's.
"""
import os
import sys


def main():
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "halbrin")
    try:
        os.execv(tool, ["halbrin", *sys.argv[1:]])
    except OSError as e:
        sys.exit(f"halbrin: cannot run {tool}: {e.strerror}")
