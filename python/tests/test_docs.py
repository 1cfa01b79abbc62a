"""The docstrings and the documents: their examples run and give what they
show, and help() reads like scipy's."""
import doctest
import glob
import os
import pydoc
import re

import numpy as np
import pytest

import halbrin
import halbrin.dask


@pytest.mark.parametrize("module", [halbrin, halbrin.dask, halbrin._checks], ids=lambda m: m.__name__)
def test_examples_in_docstrings(module):
    results = doctest.testmod(module, optionflags=doctest.NORMALIZE_WHITESPACE,
                              extraglobs={"np": np})
    assert results.attempted > 0
    assert results.failed == 0


SOURCE = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
DOCUMENTS = ["README.md"] + sorted(os.path.relpath(p, SOURCE)
                                   for p in glob.glob(os.path.join(SOURCE, "docs", "*.md")))


def python_sessions(document):
    """The ```python blocks of a document that hold a session (">>> "
    lines), with the line of each block's first line."""
    blocks, block = [], None
    with open(os.path.join(SOURCE, document), encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if block is None:
                if line.rstrip() == "```python":
                    block, start = [], number + 1
            elif line.rstrip() == "```":
                if any(b.startswith(">>> ") for b in block):
                    blocks.append((start, "".join(block)))
                block = None
            else:
                block.append(line)
    return blocks


def test_the_readme_has_a_python_session():
    assert python_sessions("README.md")


@pytest.mark.parametrize("document", [d for d in DOCUMENTS if python_sessions(d)])
def test_examples_in_documents(document, monkeypatch):
    # The sessions of one document run one after another in one namespace,
    # from the top of the source tree, as a reader would type them there.
    monkeypatch.chdir(SOURCE)
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    report = []
    namespace = {}
    for start, text in python_sessions(document):
        test = parser.get_doctest(text, namespace, document, document, start - 1)
        test.globs = namespace  # shared, not copied: later blocks see earlier names
        runner.run(test, out=report.append, clear_globs=False)
    assert runner.failures == 0, "".join(report)
    assert runner.tries > 0


@pytest.mark.parametrize("function", [halbrin.locate, halbrin.find_simplex,
                                      halbrin.nearest_vertex, halbrin.call,
                                      halbrin.dask.locate, halbrin.dask.find_simplex,
                                      halbrin.dask.nearest_vertex, halbrin.interpolate,
                                      halbrin.dask.interpolate])
def test_help_has_scipy_sections(function):
    text = pydoc.render_doc(function, renderer=pydoc.plaintext)
    positions = [text.find(f"\n    {section}\n    {'-' * len(section)}\n")
                 for section in ("Parameters", "Returns", "Raises", "Examples")]
    assert -1 not in positions and positions == sorted(positions), text


def test_version_is_the_projects():
    # The version that project() in the top-level CMakeLists.txt declares.
    source = open(os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")).read()
    declared = re.search(r"project\(halbrin VERSION ([0-9.]+)", source).group(1)
    assert halbrin.__version__ == declared
