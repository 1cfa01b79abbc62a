#!/usr/bin/env python3
"""Runs the shell examples of the documentation and compares what they print
with what the documentation shows.

An example is a fenced block of the language "console", at the start of a
line in README.md or docs/*.md:

    ```console
    $ build/cli/halbrin simplex --mesh examples/square/square.msh examples/square/queries.csv
    1
    ...
    [1]
    ```

- A line starting with "$ " is a command, as a user types it at the top of the
  source tree after `bash scripts/example`; a command line ending with a
  backslash continues on the next line.
- The lines after a command, up to the next command or the end of the block,
  are what it prints: its standard output, then its standard error.
- A line "..." stands for any number of lines, none included.
- A last line "[N]" is the command's exit status N; without one the command
  must exit with status 0.

The commands of one document run one after another in one bash process (an
`export` or `cd` holds for the commands after it), from the top of a copy of
the source tree with `build` leading to the build tree, so that files the
examples write land in the copy, and `build/cli/halbrin` is the build's tool
whatever the build directory is called. Standard input is empty; the
environment is the test's without the HALBRIN_* variables, in the C locale.

Usage: shell_examples.py --source DIR --build DIR --work DIR [DOCUMENT...]
Exit status 0 when every example printed what its document shows, 1 otherwise.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys

FENCE_OPEN = re.compile(r"^```console\s*$")
FENCE_CLOSE = re.compile(r"^```\s*$")
STATUS = re.compile(r"^\[(\d+)\]$")


class Example:
    def __init__(self, document, line, command):
        self.document, self.line, self.command = document, line, command
        self.expected = []

    def where(self):
        return f"{self.document}:{self.line}"


def parse(path, name):
    """The examples of one document, in order."""
    examples = []
    inside = False
    continued = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, text in enumerate(lines, 1):
        text = text.rstrip()
        if not inside:
            if FENCE_OPEN.match(text):
                inside, opened, block = True, number, []
            continue
        if FENCE_CLOSE.match(text):
            if continued is not None:
                raise SystemExit(f"{name}:{number}: the block ends in the middle of a command")
            if not block:
                raise SystemExit(f"{name}:{opened}: a console block without a command")
            examples += block
            inside = False
            continue
        if continued is not None:
            continued.command += "\n" + text
            if not text.endswith("\\"):
                continued = None
        elif text.startswith("$ "):
            block.append(Example(name, number, text[2:]))
            if text.endswith("\\"):
                continued = block[-1]
        elif not block:
            raise SystemExit(f"{name}:{number}: a console block must start with a command ('$ ...')")
        else:
            block[-1].expected.append(text)
    if inside:
        raise SystemExit(f"{name}:{opened}: a console block that does not end")
    return examples


def matches(expected, actual):
    """Whether the lines match, "..." standing for any number of lines."""
    # reach[j]: the first i expected lines can match the first j actual ones.
    reach = [True] + [False] * len(actual)
    for line in expected:
        if line == "...":
            for j in range(1, len(actual) + 1):
                reach[j] = reach[j] or reach[j - 1]
        else:
            reach = [False] + [reach[j] and actual[j] == line for j in range(len(actual))]
    return reach[-1]


def lines_of(data):
    text = data.decode("utf-8", errors="replace")
    lines = [line.rstrip() for line in text.split("\n")]
    while lines and lines[-1] == "":
        lines.pop()
    return lines


def copy_tree(source, target, build):
    """The source tree without its version control, build trees and fuzzing
    findings."""
    def ignore(directory, names):
        skipped = {n for n in names if n in (".git", "__pycache__")}
        if os.path.realpath(directory) == os.path.join(source, "fuzz"):
            skipped.add("findings")
        for n in names:
            full = os.path.join(directory, n)
            if os.path.isdir(full) and (os.path.exists(os.path.join(full, "CMakeCache.txt"))
                                        or os.path.realpath(full) == os.path.realpath(build)):
                skipped.add(n)
        return skipped
    shutil.copytree(source, target, symlinks=True, ignore=ignore)
    link = os.path.join(target, "build")
    if os.path.lexists(link):
        raise SystemExit(f"{source}/build is not a build tree (no CMakeCache.txt) and would hide the build")
    os.symlink(os.path.realpath(build), link)


def run_document(name, examples, tree, results):
    """Runs a document's commands in one bash process; returns each one's
    (status, stdout, stderr), None for a command the shell did not get to."""
    script = ["cd " + shlex_quote(tree)]
    for i, example in enumerate(examples):
        stem = shlex_quote(os.path.join(results, str(i)))
        script.append(f"{{ {example.command}\n}} </dev/null >{stem}.out 2>{stem}.err; echo $? >{stem}.rc")
    env = {k: v for k, v in os.environ.items() if not k.startswith("HALBRIN_")}
    env["PWD"] = tree
    env["LC_ALL"] = "C"  # the messages of the shell and of tools such as ls as the documents show them
    subprocess.run(["bash", "-c", "\n".join(script)], env=env, cwd=tree, stdin=subprocess.DEVNULL,
                   timeout=600)
    outcomes = []
    for i in range(len(examples)):
        stem = os.path.join(results, str(i))
        if not os.path.exists(stem + ".rc"):
            outcomes.append(None)
            continue
        with open(stem + ".rc") as f:
            status = int(f.read())
        with open(stem + ".out", "rb") as f:
            out = f.read()
        with open(stem + ".err", "rb") as f:
            err = f.read()
        outcomes.append((status, out, err))
    return outcomes


def shlex_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("documents", nargs="*",
                        help="documents relative to --source (default: README.md and docs/*.md)")
    args = parser.parse_args()
    source = os.path.realpath(args.source)
    documents = args.documents or ["README.md"] + sorted(
        os.path.relpath(p, source) for p in glob.glob(os.path.join(source, "docs", "*.md")))
    shutil.rmtree(args.work, ignore_errors=True)
    failures = checked = 0
    for name in documents:
        examples = parse(os.path.join(source, name), name)
        if name == "README.md" and not examples:
            print("README.md: no console examples found")
            failures += 1
        if not examples:
            continue
        work = os.path.join(os.path.realpath(args.work), name.replace("/", "_"))
        tree, results = os.path.join(work, "tree"), os.path.join(work, "results")
        os.makedirs(results)
        copy_tree(source, tree, args.build)
        for example, outcome in zip(examples, run_document(name, examples, tree, results)):
            checked += 1
            if outcome is None:
                print(f"{example.where()}: not run (the shell stopped before it)\n  $ {example.command}")
                failures += 1
                continue
            status, out, err = outcome
            actual = lines_of(out) + lines_of(err) + ([f"[{status}]"] if status else [])
            expected = list(example.expected)
            while expected and expected[-1] == "":
                expected.pop()
            if not matches(expected, actual):
                failures += 1
                print(f"{example.where()}: the output differs from the document's\n  $ {example.command}")
                print("  shown:\n" + "".join(f"    {line}\n" for line in expected), end="")
                print("  printed (standard output, then standard error, then [status] unless 0):\n"
                      + "".join(f"    {line}\n" for line in actual), end="")
    print(f"{checked} shell examples in {len(documents)} documents, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
