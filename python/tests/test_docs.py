"""The docstrings: their examples run and give what they show, and help()
reads like scipy's."""
import doctest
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
