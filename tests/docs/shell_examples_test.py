#!/usr/bin/env python3
"""shell_examples.py on a document of known good and bad examples: the good
ones pass, each bad one is reported at its line, nothing is written into the
source tree, and "..." matches as documented."""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import shell_examples  # noqa: E402


def expected_failures(path):
    """The lines of the commands whose shown output says "fails:"."""
    failing, command = set(), None
    with open(path) as f:
        for number, line in enumerate(f, 1):
            if line.startswith("$ "):
                command = number
            elif line.startswith("```"):
                command = None
            elif line.startswith("fails:") and command:
                failing.add(command)
    return failing


def main(work):
    source = os.path.join(HERE, "fixture", "source")
    build = os.path.join(HERE, "fixture", "build")
    document = os.path.join(source, "examples.md")

    cases = [  # (shown, printed, match)
        ([], [], True),
        (["..."], [], True),
        (["..."], ["a", "b"], True),
        (["a", "...", "c"], ["a", "c"], True),
        (["a", "...", "c"], ["a", "b", "b", "c"], True),
        (["a", "...", "c"], ["a", "b"], False),
        (["a"], ["a", "b"], False),
        (["a", "b"], ["a"], False),
        (["...", "b", "..."], ["a", "c"], False),
        (["b"], ["a"], False),
    ]
    for shown, printed, match in cases:
        assert shell_examples.matches(shown, printed) == match, (shown, printed)

    run = subprocess.run([sys.executable, os.path.join(HERE, "shell_examples.py"), "--source", source,
                          "--build", build, "--work", work, "examples.md"],
                         capture_output=True, text=True)
    reported = {int(m) for m in re.findall(r"^examples\.md:(\d+): ", run.stdout, re.M)}
    want = expected_failures(document)
    assert len(want) == 6, want
    assert run.returncode == 1, run.stdout + run.stderr
    assert reported == want, f"reported {sorted(reported)}, expected {sorted(want)}:\n{run.stdout}"
    assert "13 shell examples in 1 documents, 6 failed" in run.stdout, run.stdout
    assert not os.path.exists(os.path.join(source, "here.txt")), "an example wrote into the source tree"
    print("ok")


if __name__ == "__main__":
    main(sys.argv[1])
