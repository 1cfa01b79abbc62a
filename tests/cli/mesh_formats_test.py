"""The command reading the VTK files that meshio writes of a Gmsh mesh.

Each example mesh (.msh) is written by meshio as a .vtu in every data mode it
offers (ASCII; base64 binary, with and without zlib; UInt32 and UInt64
headers) and as a legacy .vtk (versions 4.2 and 5.1, ASCII and BINARY); the
command must give the same simplices and barycentric coordinates from each
as from the .msh, and the same interpolated point data as from a values
table. A second-order mesh is read through its corners. What the command
writes with --vtk it reads back.

Run by CTest, which sets HALBRIN_TOOL (the built tool) and HALBRIN_SOURCE_DIR.
"""

import os
import subprocess
import warnings
from pathlib import Path

import meshio
import numpy as np
import pytest
from meshio.vtk import _main as legacy_vtk

TOOL = os.environ["HALBRIN_TOOL"]
SOURCE = Path(os.environ["HALBRIN_SOURCE_DIR"])
EXAMPLES = SOURCE / "examples"
TWINS = SOURCE / "tests" / "cli" / "data" / "twins"

VTU_MODES = {
    "ascii": dict(binary=False),
    "binary-UInt32": dict(binary=True, compression=None, header_type="UInt32"),
    "binary-UInt64": dict(binary=True, compression=None, header_type="UInt64"),
    "zlib-UInt32": dict(binary=True, compression="zlib", header_type="UInt32"),
    "zlib-UInt64": dict(binary=True, compression="zlib", header_type="UInt64"),
}
VTK_MODES = {f"{v}-{'binary' if b else 'ascii'}": dict(fmt_version=v, binary=b) for v in ("4.2", "5.1")
             for b in (False, True)}


def run(*args, cwd=None, expect=0):
    done = subprocess.run([TOOL, *map(str, args)], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == expect, done.stderr
    return done


def table(text):
    lines = [line for line in text.splitlines() if line]
    return np.array([[float(x) for x in line.split(",")] for line in lines])


def write_as(mesh, path, mode):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # meshio warns of ASCII .vtu and of 2-D points
        if path.suffix == ".vtu":
            meshio.write(path, mesh, **VTU_MODES[mode])
        else:
            legacy_vtk.write(path, mesh, **VTK_MODES[mode])


def with_fields(msh):
    """The mesh of msh with two point fields, linear in the coordinates, and nothing else."""
    m = meshio.read(msh)
    p = m.points
    # Three components: meshio pads a vector of two with a third, in place.
    fields = {"f": 1 + 2 * p[:, 0] - 3 * p[:, 1], "uv": np.column_stack([p[:, 0], p[:, 1] * 0.5, p[:, 0] + p[:, 1]])}
    return meshio.Mesh(p, m.cells, point_data={k: v.copy() for k, v in fields.items()}), fields


CASES = [(mesh, ext, mode) for mesh in ("plate", "block") for ext, modes in ((".vtu", VTU_MODES), (".vtk", VTK_MODES))
         for mode in modes]


@pytest.mark.parametrize("name, ext, mode", CASES, ids=[f"{n}{e}-{m}" for n, e, m in CASES])
def test_meshio_files_give_the_answers_of_the_msh(tmp_path, name, ext, mode):
    msh = EXAMPLES / name / f"{name}.msh"
    mesh, fields = with_fields(msh)
    dim = 2 if name == "plate" else 3
    p = mesh.points[:, :dim]
    queries = tmp_path / "queries.csv"
    np.savetxt(queries, np.random.default_rng(7).uniform(p.min(axis=0), p.max(axis=0), (2000, dim)), delimiter=",")
    path = tmp_path / f"{name}{ext}"
    write_as(mesh, path, mode)
    direct = run("locate", "--mesh", msh, queries)
    want = table(direct.stdout)
    got = run("locate", "--mesh", path, queries)
    have = table(got.stdout)
    # The same simplices; coordinates as close as the ASCII files' 12 digits allow.
    np.testing.assert_array_equal(have[:, 0], want[:, 0])
    found = ~np.isnan(want[:, 0])
    assert found.sum() > 500
    np.testing.assert_allclose(have[found], want[found], rtol=0, atol=1e-9)
    # The lines and points meshio kept are skipped, and said so, as of the .msh.
    assert got.stderr.replace(str(path), str(msh)) == direct.stderr

    values = tmp_path / "values.csv"
    np.savetxt(values, np.column_stack([fields["f"], fields["uv"]]), delimiter=",", header="f,uv_1,uv_2,uv_3",
               comments="")
    plain = run("interpolate", "--mesh", msh, values, queries).stdout
    from_file = run("interpolate", "--mesh", path, "--field", "f", "--field", "uv", queries).stdout
    assert from_file.splitlines()[0] == plain.splitlines()[0] == "f,uv_1,uv_2,uv_3"
    a, b = table("\n".join(plain.splitlines()[1:])), table("\n".join(from_file.splitlines()[1:]))
    np.testing.assert_array_equal(np.isnan(a), np.isnan(b))
    np.testing.assert_allclose(b[found], a[found], rtol=0, atol=1e-9)


def test_second_order_triangles_are_read_through_their_corners(tmp_path):
    order2 = TWINS / "frame41-order2.msh"
    queries = TWINS / "queries.csv"
    m = meshio.read(order2)
    assert "triangle6" in m.cells_dict
    want = table(run("locate", "--mesh", order2, queries).stdout)
    for ext, mode in ((".vtu", "binary-UInt64"), (".vtk", "5.1-ascii")):
        path = tmp_path / f"frame{ext}"
        write_as(meshio.Mesh(m.points, m.cells), path, mode)
        got = run("locate", "--mesh", path, queries)
        np.testing.assert_allclose(table(got.stdout), want, rtol=0, atol=1e-12)
        assert "the 52 6-node triangles are used through their 3 corner nodes" in got.stderr, got.stderr


@pytest.mark.parametrize("name", ["plate", "block"])
def test_what_the_command_writes_with_vtk_it_reads(tmp_path, name):
    msh = EXAMPLES / name / f"{name}.msh"
    queries = EXAMPLES / name / "queries.csv"
    first = run("locate", "--mesh", msh, queries, "--vtk", tmp_path / "written.vtu").stdout
    again = run("locate", "--mesh", tmp_path / "written.vtu", queries).stdout
    assert again == first
    # Its point data "vertex" is a field like any other: 1, 2, ... at the vertices.
    at = run("interpolate", "--mesh", tmp_path / "written.vtu", "--field", "vertex", "--method", "nearest",
             queries).stdout
    nearest = table(run("nearest", "--mesh", msh, queries).stdout)[:, 0]
    np.testing.assert_array_equal(table("\n".join(at.splitlines()[1:]))[:, 0], nearest)
