"""--tags against gmsh's own answers.

gmsh's Python API opens the example meshes and answers, for random queries,
the element that holds each (getElementByCoordinates) and, from its node
tags and coordinates, the nearest node by brute force; `halbrin simplex
--tags` and `halbrin nearest --tags` must give those tags. The plate's
triangles are tagged after its 102 lines and points, so a tag is not the
simplex's row number. A .node/.ele pair gives its own numbers; a VTK file has
no tags, and says so.

Run by CTest, which sets HALBRIN_TOOL (the built tool) and HALBRIN_SOURCE_DIR.
"""

import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

gmsh = pytest.importorskip("gmsh")  # Debian's python3-gmsh (scripts/install-deps test)

TOOL = os.environ["HALBRIN_TOOL"]
SOURCE = Path(os.environ["HALBRIN_SOURCE_DIR"])
EXAMPLES = SOURCE / "examples"
DATA = SOURCE / "tests" / "cli" / "data"


def run(*args, cwd=None, expect=0):
    done = subprocess.run([TOOL, *map(str, args)], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == expect, done.stderr
    return done


def column(text, header):
    lines = text.splitlines()
    assert lines[0].split(",")[0] == header
    return np.array([float(line.split(",")[0]) for line in lines[1:]])


@pytest.fixture
def model():
    gmsh.initialize(["-noenv"])
    gmsh.option.setNumber("General.Terminal", 0)
    yield gmsh.model
    gmsh.finalize()


@pytest.mark.parametrize("name, dim", [("plate", 2), ("block", 3)])
def test_tags_are_gmshs_elements_and_nearest_nodes(tmp_path, model, name, dim):
    msh = EXAMPLES / name / f"{name}.msh"
    gmsh.open(str(msh))
    tags, coords, _ = model.mesh.getNodes()
    coords = coords.reshape(-1, 3)[:, :dim]
    queries = np.random.default_rng(3).uniform(coords.min(axis=0), coords.max(axis=0), (300, dim))
    np.savetxt(tmp_path / "q.csv", queries, delimiter=",")

    element = column(run("simplex", "--tags", "--header", "--mesh", msh, "q.csv", cwd=tmp_path).stdout,
                     "element_tag")
    theirs = []
    for q in queries:
        try:
            theirs.append(model.mesh.getElementByCoordinates(*q, *([0.0] * (3 - dim)), dim, strict=True)[0])
        except Exception:  # gmsh raises for a point in no element
            theirs.append(np.nan)
    theirs = np.array(theirs, dtype=float)
    assert np.isfinite(theirs).sum() > 100
    np.testing.assert_array_equal(element, theirs)
    plain = column(run("simplex", "--header", "--mesh", msh, "q.csv", cwd=tmp_path).stdout, "simplex")
    if name == "plate":
        assert (plain[np.isfinite(plain)] != element[np.isfinite(element)]).all()

    node = column(run("nearest", "--tags", "--header", "--mesh", msh, "q.csv", cwd=tmp_path).stdout, "node_tag")
    distance = ((queries[:, None, :] - coords[None, :, :]) ** 2).sum(axis=2)
    nearest = distance.min(axis=1)
    # The tool's node is one at the least distance (ties: any of them).
    chosen = np.searchsorted(np.sort(tags), node)
    at = np.argsort(tags)[chosen]
    np.testing.assert_allclose(distance[np.arange(len(queries)), at], nearest, rtol=0, atol=1e-12)


def test_node_ele_numbers_and_vtk_files_without_tags(tmp_path):
    queries = EXAMPLES / "square" / "queries.csv"
    node = column(run("nearest", "--tags", "--header", "--mesh", DATA / "square.node", queries).stdout, "node_tag")
    plain = column(run("nearest", "--header", "--mesh", DATA / "square.node", queries).stdout, "vertex")
    base = int(open(DATA / "square.node").read().split("\n")[1].split()[0])
    np.testing.assert_array_equal(node, plain - 1 + base)
    run("locate", "--mesh", EXAMPLES / "plate" / "plate.msh", queries, "--vtk", tmp_path / "m.vtu")
    done = run("locate", "--tags", "--mesh", tmp_path / "m.vtu", queries, expect=1)
    assert done.stderr == (f"halbrin: {tmp_path / 'm.vtu'}: --tags: the file has no element tags (a VTK file "
                           "numbers its points and cells by position, as the output does without --tags, from 1)\n")
    assert "--tags writes the tags of a mesh file: give --mesh" in run(
        "locate", "--tags", queries, queries, queries, expect=2).stderr
