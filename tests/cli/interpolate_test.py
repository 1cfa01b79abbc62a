"""`halbrin interpolate` as a user runs it: linear fields reproduced on the
example meshes with holes, matplotlib's values on the plate, the fill value
outside, $NodeData of both MSH versions equal to the same numbers in a plain
table, --onto another mesh exact at the vertices they share (and its .vtu
read back by meshio, its picture), the nearest vertex's values, and bad inputs in the
user's words.

Run by CTest, which sets HALBRIN_TOOL (the built tool) and HALBRIN_SOURCE_DIR.
"""

import os
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import matplotlib.tri as mtri
import meshio
import numpy as np
import pytest

TOOL = os.environ["HALBRIN_TOOL"]
SOURCE = Path(os.environ["HALBRIN_SOURCE_DIR"])
EXAMPLES = SOURCE / "examples"
FIELDS = SOURCE / "tests" / "cli" / "data" / "fields"
TWINS = SOURCE / "tests" / "cli" / "data" / "twins"
SEARCH = ["--complete", "--order", "spatial"]


def run(*args, cwd=None, expect=0):
    done = subprocess.run([TOOL, *map(str, args)], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == expect, done.stderr
    return done


def parse(text):
    """The tool's output: the header's names (or None) and the numbers."""
    lines = text.splitlines()
    names = None
    if lines and not lines[0][:1].isdigit() and lines[0][:1] not in "-N.I":
        names, lines = lines[0].split(","), lines[1:]
    rows = [[float(x) for x in line.split(",")] for line in lines]
    return names, np.array(rows).reshape(len(rows), -1)


def write_table(path, rows, header=None):
    with open(path, "w") as f:
        if header:
            f.write(",".join(header) + "\n")
        rows = np.asarray(rows)
        for row in rows.reshape(len(rows), -1):  # a 1-D array is one column
            f.write(",".join(repr(float(x)) for x in row) + "\n")


def mesh_of(path):
    """The points (z dropped under triangles) and 0-based simplices of an MSH file."""
    m = meshio.read(path)
    kind = "tetra" if any(c.type == "tetra" for c in m.cells) else "triangle"
    simplices = np.concatenate([c.data for c in m.cells if c.type == kind])
    return (m.points if kind == "tetra" else m.points[:, :2]), simplices


@pytest.mark.parametrize("mesh", ["plate/plate.msh", "block/block.msh"])
def test_linear_fields_come_back_on_meshes_with_holes(tmp_path, mesh):
    points, _ = mesh_of(EXAMPLES / mesh)
    rng = np.random.default_rng(18)
    queries = rng.uniform(points.min(axis=0) - 0.1, points.max(axis=0) + 0.1, (3000, points.shape[1]))
    a = np.array([[1.5, -2.0, 0.25], [0.5, 3.0, -1.0]])[:, :points.shape[1]]
    b = np.array([0.3, -7.0])
    write_table(tmp_path / "values.csv", points @ a.T + b, ["f", "g"])
    write_table(tmp_path / "queries.csv", queries)
    names, got = parse(run("interpolate", *SEARCH, "--mesh", EXAMPLES / mesh, "values.csv", "queries.csv",
                           cwd=tmp_path).stdout)
    assert names == ["f", "g"]
    _, simplex = parse(run("simplex", *SEARCH, "--mesh", EXAMPLES / mesh, "queries.csv", cwd=tmp_path).stdout)
    found = ~np.isnan(simplex[:, 0])
    assert 0.3 * len(queries) < found.sum() < 0.9 * len(queries)  # inside, outside and in the holes
    np.testing.assert_allclose(got[found], queries[found] @ a.T + b, rtol=0, atol=1e-12)
    assert np.isnan(got[~found]).all()

    # --fill for the queries in no simplex; the others as they were.
    _, filled = parse(run("interpolate", *SEARCH, "--fill", "-1e300", "--mesh", EXAMPLES / mesh, "values.csv",
                          "queries.csv", cwd=tmp_path).stdout)
    np.testing.assert_array_equal(filled[found], got[found])
    assert (filled[~found] == -1e300).all()


def test_matplotlib_gives_the_same_values_on_the_plate(tmp_path):
    points, triangles = mesh_of(EXAMPLES / "plate/plate.msh")
    values = np.sin(points[:, 0]) * points[:, 1]
    queries = np.random.default_rng(3).uniform([-0.1, -0.1], [4.1, 2.1], (2000, 2))
    write_table(tmp_path / "values.csv", values)
    write_table(tmp_path / "queries.csv", queries)
    names, got = parse(run("interpolate", *SEARCH, "--mesh", EXAMPLES / "plate/plate.msh", "values.csv",
                           "queries.csv", cwd=tmp_path).stdout)
    assert names is None
    theirs = mtri.LinearTriInterpolator(mtri.Triangulation(*points.T, triangles), values)(*queries.T)
    np.testing.assert_array_equal(np.isnan(got[:, 0]), theirs.mask)
    np.testing.assert_allclose(got[~theirs.mask, 0], theirs[~theirs.mask], rtol=0, atol=1e-12)


def test_node_data_of_both_versions_is_the_plain_tables(tmp_path):
    queries = TWINS / "queries.csv"
    table = run("interpolate", "--mesh", FIELDS / "frame-fields22.msh", FIELDS / "values.csv", queries).stdout
    names, want = parse(table)
    assert names == ["temperature", "vx", "vy", "vz"]
    assert np.isfinite(want).all(axis=1).sum() > 10
    for msh in ["frame-fields22.msh", "frame-fields22-bin.msh", "frame-fields41.msh", "frame-fields41-bin.msh"]:
        out = run("interpolate", "--mesh", FIELDS / msh, "--field", "temperature", "--field", "velocity",
                  queries).stdout
        names, got = parse(out)
        assert names == ["temperature", "velocity_1", "velocity_2", "velocity_3"], msh
        np.testing.assert_array_equal(got, want, err_msg=msh)
        # One field alone, and the fields in the other order.
        _, alone = parse(run("interpolate", "--mesh", FIELDS / msh, "--field=velocity", queries).stdout)
        np.testing.assert_array_equal(alone, want[:, 1:], err_msg=msh)


def test_time_steps(tmp_path):
    msh = FIELDS / "frame-steps22.msh"
    queries = TWINS / "queries.csv"
    _, zero = parse(run("interpolate", "--mesh", msh, "--field", "temperature", "--step", 0, queries).stdout)
    _, last = parse(run("interpolate", "--mesh", msh, "--field", "temperature", queries).stdout)
    _, one = parse(run("interpolate", "--mesh", msh, "--field", "temperature", "--step=1", queries).stdout)
    inside = ~np.isnan(zero)
    assert inside.sum() > 10
    # Step k is step 0 plus 10 k at every node, so the same inside.
    np.testing.assert_allclose(last[inside], zero[inside] + 20, rtol=0, atol=1e-12)
    np.testing.assert_allclose(one[inside], zero[inside] + 10, rtol=0, atol=1e-12)
    # The file's one field needs no --field.
    _, only = parse(run("interpolate", "--mesh", msh, queries).stdout)
    np.testing.assert_array_equal(only, last)


def test_names_with_blanks_and_commas_are_quoted_in_the_header(tmp_path):
    (tmp_path / "p.csv").write_text("0 0\n1 0\n0 1\n")
    (tmp_path / "s.csv").write_text("1 2 3\n")
    (tmp_path / "q.csv").write_text("0.25 0.25\n")
    (tmp_path / "v.csv").write_text('"Temperature (K)","a,b",c\n1,2,3\n1,2,3\n1,2,3\n')
    out = run("interpolate", "p.csv", "s.csv", "v.csv", "q.csv", cwd=tmp_path).stdout
    assert out == '"Temperature (K)","a,b",c\n1,2,3\n'
    # Unquoted, the header splits into more names than columns: an error, not names lost.
    (tmp_path / "v.csv").write_text("Temperature (K),Pressure (Pa)\n1,2\n1,2\n1,2\n")
    done = run("interpolate", "p.csv", "s.csv", "v.csv", "q.csv", cwd=tmp_path, expect=1)
    assert "v.csv:1: the header names 4 columns ('Temperature', '(K)', 'Pressure', '(Pa)') and the rows have 2" \
        in done.stderr


def test_onto_another_mesh_is_exact_at_the_vertices_they_share(tmp_path):
    # The second-order twin of the frame: its corner nodes are the frame's
    # vertices, its mid-edge nodes new points where the linear fields are
    # interpolated.
    source = meshio.read(FIELDS / "frame-fields22.msh")
    target = meshio.read(TWINS / "frame41-order2.msh")
    vtu = tmp_path / "onto.vtu"
    done = run("interpolate", "--mesh", FIELDS / "frame-fields22.msh", "--field", "temperature", "--field",
               "velocity", "--onto", TWINS / "frame41-order2.msh", "--vtk", vtu, "-o", tmp_path / "onto.csv",
               "--svg", tmp_path / "onto.svg")
    assert "6-node triangles are used through their 3 corner nodes" in done.stderr
    names, got = parse((tmp_path / "onto.csv").read_text())
    assert got.shape == (len(target.points), 4)
    values = np.column_stack([source.point_data["temperature"], source.point_data["velocity"]])
    where = {tuple(p[:2]): i for i, p in enumerate(source.points)}
    shared = [(j, where[tuple(p[:2])]) for j, p in enumerate(target.points) if tuple(p[:2]) in where]
    assert len(shared) == len(source.points)
    for j, i in shared:
        assert got[j].tolist() == values[i].tolist(), (j, i)
    x, y = target.points[:, 0], target.points[:, 1]
    np.testing.assert_allclose(got[:, 0], 1 + 2 * x + 3 * y, rtol=0, atol=1e-12)
    np.testing.assert_allclose(got[:, 1:], np.column_stack([y, -x, np.full_like(x, 0.5)]), rtol=0, atol=1e-12)

    # The .vtu is the target mesh with the fields as point data.
    back = meshio.read(vtu)
    np.testing.assert_array_equal(back.points[:, :2], target.points[:, :2])
    assert sum(len(c.data) for c in back.cells if c.type == "triangle") == 52
    np.testing.assert_array_equal(back.point_data["temperature"].ravel(), got[:, 0])
    np.testing.assert_array_equal(back.point_data["velocity"], got[:, 1:])

    # The picture is the source mesh with the target's vertices (2-D, though
    # the target file gives them a z of 0), each coloured by its temperature.
    svg = ET.parse(tmp_path / "onto.svg").getroot()
    ns = "{http://www.w3.org/2000/svg}"
    found = [g for g in svg.iter(ns + "g") if g.get("id") == "found"][0]
    assert len(list(found.iter(ns + "circle"))) == len(target.points)
    legend = [t.text for g in svg.iter(ns + "g") if g.get("id") == "legend" for t in g.iter(ns + "text")]
    assert f"temperature: {got[:, 0].min():.6g} to {got[:, 0].max():.6g}" in legend


def test_nearest_takes_the_nearest_vertexs_values(tmp_path):
    points, _ = mesh_of(EXAMPLES / "plate/plate.msh")
    values = np.column_stack([np.arange(len(points)), -np.arange(len(points))])
    queries = np.random.default_rng(4).uniform([-1, -1], [5, 3], (500, 2))
    write_table(tmp_path / "values.csv", values)
    write_table(tmp_path / "queries.csv", queries)
    names, got = parse(run("interpolate", *SEARCH, "--method", "nearest", "--header", "--mesh",
                           EXAMPLES / "plate/plate.msh", "values.csv", "queries.csv", cwd=tmp_path).stdout)
    assert names == ["v1", "v2"]
    _, vertex = parse(run("nearest", *SEARCH, "--mesh", EXAMPLES / "plate/plate.msh", "queries.csv",
                          cwd=tmp_path).stdout)
    np.testing.assert_array_equal(got, values[vertex[:, 0].astype(int) - 1])


# Each bad input: the arguments (in tmp_path, which holds the files below),
# the exit status and what standard error says.
BAD = [
    (["--mesh", "frame.msh", "short.csv", "q.csv"], 1,
     "short.csv has 3 rows of values, but frame.msh has 36 points: give one row of values per point"),
    (["p.csv", "s.csv", "short.csv", "q.csv"], 1, "short.csv has 3 rows of values, but p.csv has 4 points"),
    (["--mesh", "frame.msh", "--field", "pressure", "q.csv"], 1,
     "frame.msh: no $NodeData named 'pressure' (the file has 'temperature', 'velocity')"),
    (["--mesh", "frame.msh", "--field", "temperature", "--step", "3", "q.csv"], 1,
     "frame.msh: $NodeData 'temperature' has no time step 3 (its time steps: 0)"),
    (["p.csv", "s.csv", "words.csv", "q.csv"], 1, "words.csv:3: field 2: 'abc' is not a number"),
    (["--mesh", "bad-data.msh", "--field", "temperature", "q.csv"], 1, "field 2: 'oops' is not a number"),
    (["--mesh", "frame.msh", "--onto", "p.csv", "--field", "temperature"], 1, "p.csv:"),
    (["--mesh", "frame.msh", "--field", "temperature", "--onto", "lines.msh", "--vtk", "out.vtu"], 1,
     "lines.msh: no simplices, so --vtk has no mesh to write the fields on: give --onto a mesh of triangles or "
     "tetrahedra, or leave out --vtk"),
    (["--mesh", "frame.msh", "--field", "temperature", "--onto", "empty.msh", "--vtk", "out.vtu"], 1,
     "empty.msh: no simplices, so --vtk has no mesh to write the fields on"),
    (["--field", "temperature", "q.csv"], 2, "--field reads the $NodeData of a mesh file: give --mesh"),
    (["--mesh", "frame.msh", "--step", "1", "v.csv", "q.csv"], 2, "--step chooses the time step"),
    (["--mesh", "frame.msh", "--field", "temperature", "--step", "last", "q.csv"], 2,
     "--step must be a whole number, not 'last'"),
    (["--mesh", "frame.msh", "--fill", "none", "v.csv", "q.csv"], 2, "--fill must be a number"),
    (["--mesh", "frame.msh", "--method", "cubic", "v.csv", "q.csv"], 2, "--method must be quadratic, linear or nearest"),
    (["--mesh", "frame.msh", "q.csv"], 1,
     "frame.msh has several fields at its nodes ('temperature', 'velocity'): name those to interpolate with --field"),
    (["--mesh", "plain.msh", "q.csv"], 1,
     "plain.msh has no field at its nodes to interpolate: give a VALUES file, one row of values per point"),
    (["--mesh", "elements.msh", "--field", "e", "q.csv"], 1,
     "elements.msh: 'e' is an element field ($ElementData): its values are per element, not at the nodes"),
    (["--mesh", "elements.msh", "q.csv"], 1,
     "elements.msh has no field at its nodes to interpolate (its element fields, 'e', have values per element)"),
    (["--mesh", "frame.msh"], 2, "interpolate expected 2 files, VALUES QUERIES, got 0"),
    (["p3.csv", "s3.csv", "v3.csv", "q3.csv", "--svg", "out.svg"], 1,
     "out.svg: a picture is drawn of 2-D meshes only, and this mesh is 3-D"),
    (["--mesh", "frame.msh", "--vtk", "out", "v.csv", "q.csv"], 2, "--vtk needs a file name ending in .vtu, not 'out'"),
    (["p.csv", "s.csv", "v.csv"], 2, "interpolate expected 4 files, POINTS SIMPLICES VALUES QUERIES, got 3"),
    (["--mesh", "frame.msh", "--field", "t", "--field", "t", "q.csv"], 2, "--field t is given twice"),
]


@pytest.mark.parametrize("args, status, message", BAD, ids=[m[:40] for _, _, m in BAD])
def test_bad_inputs_in_the_users_words(tmp_path, args, status, message):
    (tmp_path / "frame.msh").write_bytes((FIELDS / "frame-fields22.msh").read_bytes())
    write_table(tmp_path / "p.csv", [[0, 0], [1, 0], [0, 1], [1, 1]])
    (tmp_path / "s.csv").write_text("1 2 4\n1 4 3\n")
    write_table(tmp_path / "q.csv", [[0.5, 0.25]])
    write_table(tmp_path / "short.csv", [[1], [2], [3]])
    write_table(tmp_path / "p3.csv", [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]])
    (tmp_path / "s3.csv").write_text("1 2 3 4\n")
    write_table(tmp_path / "v3.csv", [[1], [2], [3], [4]])
    write_table(tmp_path / "q3.csv", [[0.1, 0.1, 0.1]])
    (tmp_path / "words.csv").write_text("a,b\n1,2\n3,abc\n5,6\n7,8\n")
    text = (FIELDS / "frame-fields22.msh").read_text()
    at = text.index('"temperature"')
    at = text.index("\n", text.index("\n36\n", at) + 1) + 1
    (tmp_path / "bad-data.msh").write_text(text[:at] + "1 oops\n" + text[text.index("\n", at) + 1:])
    plain = text[:text.index("$NodeData")]
    (tmp_path / "plain.msh").write_text(plain)
    (tmp_path / "elements.msh").write_text(plain + '$ElementData\n1\n"e"\n1\n0\n3\n0\n1\n1\n1 5\n$EndElementData\n')
    msh = "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n{}$EndNodes\n$Elements\n{}$EndElements\n"
    (tmp_path / "lines.msh").write_text(msh.format("2\n1 0 0 0\n2 1 1 0\n", "1\n1 1 2 0 1 1 2\n"))
    (tmp_path / "empty.msh").write_text(msh.format("0\n", "0\n"))
    before = sorted(p.name for p in tmp_path.iterdir())
    done = run("interpolate", *args, cwd=tmp_path, expect=status)
    assert message in done.stderr, done.stderr
    assert done.stdout == ""
    assert sorted(p.name for p in tmp_path.iterdir()) == before
    if status == 2:
        assert done.stderr.endswith("Try 'halbrin --help'.\n")


def test_options_of_interpolate_are_refused_by_the_other_commands(tmp_path):
    for option in (["--fill", "0"], ["--field", "t"], ["--method", "nearest"], ["--onto", "m.msh"]):
        done = run("locate", *option, "p.csv", "s.csv", "q.csv", cwd=tmp_path, expect=2)
        assert f"{option[0]} is an option of interpolate only" in done.stderr


def test_the_python_package_gives_the_same_bits(tmp_path):
    where = os.environ.get("HALBRIN_PYTHON_PACKAGE")
    if not where:
        pytest.skip("HALBRIN_PYTHON_PACKAGE is not set (a build without the binding)")
    import sys
    sys.path.insert(0, where)
    import halbrin

    for mesh in ["plate/plate.msh", "block/block.msh"]:
        points, simplices = mesh_of(EXAMPLES / mesh)
        rng = np.random.default_rng(5)
        values = rng.standard_normal((len(points), 3)) / 3
        queries = np.vstack([rng.uniform(points.min(axis=0), points.max(axis=0), (2000, points.shape[1])),
                             points[:50]])
        write_table(tmp_path / "values.csv", values)
        write_table(tmp_path / "queries.csv", queries)
        for method in ("linear", "nearest"):
            _, tool = parse(run("interpolate", *SEARCH, "--method", method, "--mesh", EXAMPLES / mesh,
                                "values.csv", "queries.csv", cwd=tmp_path).stdout)
            package = halbrin.interpolate(points, simplices, values, queries, method=method,
                                          complete=True, order="spatial")
            assert np.isfinite(package).any()
            np.testing.assert_array_equal(tool, package, err_msg=f"{mesh} {method}")
