"""The Dask example (python/examples/dask_locate.py): chunked results equal
one call's, except where the walk's starting point decides."""
import importlib.util
from pathlib import Path

import numpy as np
import pytest

import halbrin

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "dask_locate.py"


@pytest.fixture(scope="module")
def example():
    spec = importlib.util.spec_from_file_location("dask_locate", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("scheduler", ["threads", "processes", "sync"])
def test_chunks_give_the_answers_of_one_call(example, mesh, scheduler):
    one_simplex, one_bary = halbrin.locate(mesh.points, mesh.simplices, mesh.queries)
    simplex, bary = example.locate_in_chunks(mesh.points, mesh.simplices, mesh.queries,
                                             chunk_size=237, scheduler=scheduler)
    # On these well-shaped meshes no query is missed and none lies on a face.
    np.testing.assert_array_equal(simplex, one_simplex)
    np.testing.assert_array_equal(bary, one_bary)


def test_one_module_call_per_chunk(example, mesh2d, module_calls):
    example.locate_in_chunks(mesh2d.points, mesh2d.simplices, mesh2d.queries[:1000],
                             chunk_size=300, scheduler="sync")
    assert module_calls() == 4


def test_chunks_can_differ_on_a_shared_face(example):
    # The second query lies on the diagonal that both triangles share. In one
    # call it is tried first in the triangle where the first query was found;
    # as a chunk of its own it starts from the first triangle of the mesh.
    points = [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [1.0, 1.0]]
    simplices = [[0, 1, 3], [0, 3, 2]]
    queries = [[0.25, 0.5], [0.5, 0.5]]
    np.testing.assert_array_equal(halbrin.find_simplex(points, simplices, queries), [1, 1])
    simplex, _ = example.locate_in_chunks(points, simplices, queries, chunk_size=1)
    np.testing.assert_array_equal(simplex, [1, 0])


def test_edge_cases(example, mesh2d):
    simplex, bary = example.locate_in_chunks(mesh2d.points, mesh2d.simplices,
                                             np.zeros((0, 2)), chunk_size=10)
    assert simplex.shape == (0,) and bary.shape == (0, 3)
    with pytest.raises(ValueError, match="chunk_size"):
        example.locate_in_chunks(mesh2d.points, mesh2d.simplices, mesh2d.queries, chunk_size=0)
