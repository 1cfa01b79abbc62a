"""The `halbrin` command of a pip install.

pip makes the command a small script that calls main(); main() runs the
package's own build of the command-line tool, which sits beside this file
with the module it finds there, in place of the Python process, so that
its standard streams, exit status and signals are the tool's.
"""
import os
import signal
import sys

# Python ignores these from its start, and a signal ignored stays ignored
# across exec: the tool gets their default actions back, as a shell starts it
# (a reader that has gone, `| head`, ends it quietly by SIGPIPE).
_RESTORED = (signal.SIGPIPE, signal.SIGXFSZ)


def main():
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "halbrin")
    for sig in _RESTORED:
        signal.signal(sig, signal.SIG_DFL)
    try:
        os.execv(tool, ["halbrin", *sys.argv[1:]])
    except OSError as e:
        sys.exit(f"halbrin: cannot run {tool}: {e.strerror}")
