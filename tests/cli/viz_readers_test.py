"""The files of halbrin's --svg and --vtk, read back by real readers.

The SVG must parse as XML and render with rsvg-convert to a PNG of the size
it declares, with each query's marker in the colour of its outcome; the .vtu
files must load in meshio (and in VTK's own reader, when python3-vtk9 is
installed) with the mesh's points and cells and the numbers the tool printed.
A run that fails must leave every file as it was.

Run by CTest, which sets HALBRIN_TOOL (the built tool) and HALBRIN_SOURCE_DIR.
HALBRIN_UPDATE_GOLDEN=1 rewrites the committed picture docs/plate.svg from the
tool instead of comparing; look at it before committing it.
"""

import os
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import matplotlib
import matplotlib.image
import meshio
import numpy as np
import pytest

TOOL = os.environ["HALBRIN_TOOL"]
SOURCE = Path(os.environ["HALBRIN_SOURCE_DIR"])
EXAMPLES = SOURCE / "examples"
PLATE = EXAMPLES / "plate"
BLOCK = EXAMPLES / "block"
DATA = SOURCE / "tests" / "cli" / "data"
LINE = [DATA / "line-points.txt", DATA / "line-simplices.txt"]
SIMPLEX4 = [DATA / "simplex4-points.txt", DATA / "simplex4-simplices.txt"]

SVG = "{http://www.w3.org/2000/svg}"
FOUND = np.array([0x00, 0x72, 0xB2]) / 255
MISSED = np.array([0xD5, 0x5E, 0x00]) / 255


def run(*args, cwd):
    return subprocess.run([TOOL, *map(str, args)], cwd=cwd, capture_output=True, text=True)


def read_result(path):
    """The tool's CSV output (with --header) as a 2-D array, NaN included."""
    lines = Path(path).read_text().splitlines()[1:]
    return np.array([[float(x) for x in line.split(",")] for line in lines]).reshape(len(lines), -1)


def read_table(path):
    """A plain matrix file of the examples: comma-separated, '#' comments, a word header."""
    rows = []
    for line in Path(path).read_text().splitlines():
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        try:
            rows.append([float(x) for x in line.split(",")])
        except ValueError:
            continue  # the header
    return np.array(rows)


def render(svg_path):
    """The picture rendered by rsvg-convert, as an RGB array of floats in [0, 1]."""
    png = svg_path.with_suffix(".png")
    subprocess.run(["rsvg-convert", str(svg_path), "-o", str(png)], check=True)
    return matplotlib.image.imread(str(png))[:, :, :3]


def nearest_colour_distance(image, x, y, colour):
    """How close the pixels around (x, y) come to colour (largest channel difference)."""
    col, row = int(x), int(y)
    patch = image[max(row - 1, 0) : row + 2, max(col - 1, 0) : col + 2].reshape(-1, 3)
    return np.abs(patch - colour).max(axis=1).min()


def group(root, ident):
    found = [g for g in root.iter(SVG + "g") if g.get("id") == ident]
    assert len(found) == 1, ident
    return found[0]


def path_numbers(d):
    return [float(t) for t in d.replace("M", " ").replace("L", " ").replace("l", " ").replace("Z", " ").split()]


def cross_centres(root):
    """Centres of the not-found crosses: each is M a L b M c L d, a-b one stroke."""
    coloured = [p for p in group(root, "not-found").iter(SVG + "path") if p.get("stroke") == "#D55E00"]
    assert len(coloured) == 1
    n = path_numbers(coloured[0].get("d"))
    return [((n[i] + n[i + 2]) / 2, (n[i + 1] + n[i + 3]) / 2) for i in range(0, len(n), 8)]


def unique_edges(triangles):
    return {tuple(sorted((t[a], t[b]))) for t in triangles for a, b in ((0, 1), (1, 2), (2, 0))}


def check_markers(svg_path, found, missed):
    """The picture's size, and each query's marker in its outcome's colour."""
    root = ET.parse(svg_path).getroot()
    assert root.tag == SVG + "svg"
    width, height = int(root.get("width")), int(root.get("height"))
    assert root.get("viewBox") == f"0 0 {width} {height}"
    image = render(svg_path)
    assert image.shape[:2] == (height, width)

    discs = list(group(root, "found").iter(SVG + "circle"))
    assert len(discs) == found
    for c in discs:
        assert nearest_colour_distance(image, float(c.get("cx")), float(c.get("cy")), FOUND) < 0.12
    crosses = cross_centres(root) if missed else []
    assert len(crosses) == missed
    for x, y in crosses:
        assert nearest_colour_distance(image, x, y, MISSED) < 0.12
    legend = [t.text for t in group(root, "legend").iter(SVG + "text")]
    assert f"found: {found}" in legend
    assert f"not found (NaN): {missed}" in legend
    return root


@pytest.mark.parametrize("command", ["locate", "nearest", "simplex"])
def test_picture_of_the_plate_shows_each_outcome_in_its_colour(tmp_path, command):
    r = run(command, "--header", "-o", tmp_path / "result.csv", "--svg", tmp_path / "plate.svg",
            "--mesh", PLATE / "plate.msh", PLATE / "queries.csv", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    result = read_result(tmp_path / "result.csv")
    missed = int(np.isnan(result[:, 0]).sum())
    root = check_markers(tmp_path / "plate.svg", len(result) - missed, missed)

    # The mesh's edges, each once: 556 small triangles are drawn as lines.
    triangles = read_table(PLATE / "simplices.csv").astype(int)
    lines = list(group(root, "edges").iter(SVG + "line")) + list(group(root, "boundary").iter(SVG + "line"))
    assert len(lines) == len(unique_edges(triangles))
    if command == "nearest":
        links = next(group(root, "links").iter(SVG + "path"))
        assert links.get("d").count("M") == len(result)


def test_the_documented_picture_is_what_the_documented_command_makes(tmp_path):
    # The command docs/pictures.md shows for the picture, run from the top of the repository.
    r = run("locate", "--mesh", "examples/plate/plate.msh", "examples/plate/queries.csv",
            "--svg", tmp_path / "plate.svg", "--vtk", tmp_path / "plate.vtu", cwd=SOURCE)
    assert r.returncode == 0, r.stderr
    made = (tmp_path / "plate.svg").read_bytes()
    committed = SOURCE / "docs" / "plate.svg"
    if os.environ.get("HALBRIN_UPDATE_GOLDEN") == "1":
        committed.write_bytes(made)
    assert committed.read_bytes() == made, "docs/plate.svg is not what the tool draws now"


def test_picture_of_a_large_mesh_renders_with_its_edges_in_one_path(tmp_path):
    n = 120  # 28,800 triangles
    xs, ys = np.meshgrid(np.arange(n + 1), np.arange(n + 1))
    np.savetxt(tmp_path / "p.csv", np.column_stack([xs.ravel(), ys.ravel()]), fmt="%d", delimiter=",")
    v = lambda i, j: j * (n + 1) + i + 1
    tris = [(v(i, j), v(i + 1, j), v(i + 1, j + 1)) for j in range(n) for i in range(n)]
    tris += [(v(i, j), v(i + 1, j + 1), v(i, j + 1)) for j in range(n) for i in range(n)]
    np.savetxt(tmp_path / "s.csv", tris, fmt="%d", delimiter=",")
    rng = np.random.default_rng(10)
    queries = rng.uniform(-0.1 * n, 1.1 * n, size=(3000, 2))
    np.savetxt(tmp_path / "q.csv", queries, delimiter=",")

    r = run("simplex", "--header", "-o", "r.csv", "--svg", "big.svg", "p.csv", "s.csv", "q.csv", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    inside = np.all((queries >= 0) & (queries <= n), axis=1)
    result = read_result(tmp_path / "r.csv")
    np.testing.assert_array_equal(~np.isnan(result[:, 0]), inside)
    root = check_markers(tmp_path / "big.svg", int(inside.sum()), int((~inside).sum()))
    for ident in ("edges", "boundary"):
        g = group(root, ident)
        assert len(list(g.iter(SVG + "line"))) == 0
        assert len(list(g.iter(SVG + "path"))) == 1


def example_runs():
    return [
        ("locate", PLATE, "plate.msh", "triangle", {"simplex", "found", "barycentric"}),
        ("nearest", PLATE, "plate.msh", "triangle", {"vertex", "found", "squared_distance"}),
        ("simplex", PLATE, "plate.msh", "triangle", {"simplex", "found"}),
        ("locate", BLOCK, "block.msh", "tetra", {"simplex", "found", "barycentric"}),
        ("nearest", BLOCK, "block.msh", "tetra", {"vertex", "found", "squared_distance"}),
    ]


@pytest.mark.parametrize("command,folder,mesh_name,cell_type,arrays", example_runs())
def test_vtk_files_load_with_the_mesh_and_the_printed_numbers(tmp_path, command, folder, mesh_name, cell_type, arrays):
    r = run(command, "--header", "-o", "result.csv", "--vtk", "out.vtu", "--mesh", folder / mesh_name,
            folder / "queries.csv", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    result = read_result(tmp_path / "result.csv")

    # The mesh, against meshio's own reading of the source file.
    source = meshio.read(folder / mesh_name)
    mesh = meshio.read(tmp_path / "out.vtu")
    np.testing.assert_array_equal(mesh.points, source.points)
    assert [c.type for c in mesh.cells] == [cell_type]
    np.testing.assert_array_equal(mesh.cells[0].data, source.cells_dict[cell_type])
    np.testing.assert_array_equal(mesh.point_data["vertex"], np.arange(1, len(source.points) + 1))
    np.testing.assert_array_equal(mesh.cell_data["simplex"][0], np.arange(1, len(mesh.cells[0].data) + 1))

    # The queries: where they are, and what the tool printed for each.
    queries = read_table(folder / "queries.csv")
    got = meshio.read(tmp_path / "out-queries.vtu")
    dim = queries.shape[1]
    np.testing.assert_array_equal(got.points[:, :dim], queries)
    assert not got.points[:, dim:].any()
    assert [c.type for c in got.cells] == ["vertex"]
    np.testing.assert_array_equal(got.cells[0].data.ravel(), np.arange(len(queries)))
    assert set(got.point_data) == arrays
    number = got.point_data["vertex" if command == "nearest" else "simplex"]
    np.testing.assert_array_equal(number, result[:, 0])
    np.testing.assert_array_equal(got.point_data["found"], ~np.isnan(result[:, 0]))
    if command == "locate":
        np.testing.assert_array_equal(got.point_data["barycentric"], result[:, 1:])
    if command == "nearest":
        np.testing.assert_array_equal(got.point_data["squared_distance"], result[:, 1])


def interpolated(tmp_path, folder, mesh_name, *options):
    """interpolate of f = sin(3x) + x*y (+ z), gx = x and gy = -y on the mesh,
    at a grid of queries over its box and beyond: the queries, and the tool's
    table (f, gx, gy)."""
    mesh = meshio.read(folder / mesh_name)
    dim = 3 if cell_type_of(mesh) == "tetra" else 2
    points = mesh.points[:, :dim]
    x = points.T
    f = np.sin(3 * x[0]) + x[0] * x[1] + (x[2] if dim == 3 else 0)
    g = np.column_stack([x[0], -x[1]])
    np.savetxt(tmp_path / "values.csv", np.column_stack([f, g]), delimiter=",", header="f,gx,gy", comments="")
    low, high = points.min(axis=0), points.max(axis=0)
    axes = [np.linspace(a - 0.1 * (b - a), b + 0.1 * (b - a), 12 if dim == 2 else 5) for a, b in zip(low, high)]
    queries = np.column_stack([c.ravel() for c in np.meshgrid(*axes)])
    np.savetxt(tmp_path / "q.csv", queries, delimiter=",")
    r = run("interpolate", *options, "-o", "out.csv", "--mesh", folder / mesh_name, "values.csv", "q.csv",
            cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    return queries, read_result(tmp_path / "out.csv")


def cell_type_of(mesh):
    return "tetra" if "tetra" in mesh.cells_dict else "triangle"


def test_picture_of_an_interpolation_colours_each_query_by_its_value(tmp_path):
    queries, result = interpolated(tmp_path, PLATE, "plate.msh", "--svg", "f.svg")
    f = result[:, 0]
    found = ~np.isnan(f)
    assert 0 < found.sum() < len(f)
    root = ET.parse(tmp_path / "f.svg").getroot()
    image = render(tmp_path / "f.svg")
    discs = list(group(root, "found").iter(SVG + "circle"))
    assert len(discs) == found.sum()
    low, high = f[found].min(), f[found].max()
    viridis = matplotlib.colormaps["viridis"]
    for disc, value in zip(discs, f[found]):
        colour = np.array(viridis((value - low) / (high - low))[:3])
        assert nearest_colour_distance(image, float(disc.get("cx")), float(disc.get("cy")), colour) < 0.04, value
    crosses = cross_centres(root)
    assert len(crosses) == (~found).sum()
    for x, y in crosses:
        assert nearest_colour_distance(image, x, y, MISSED) < 0.12
    legend = [t.text for t in group(root, "legend").iter(SVG + "text")]
    assert f"f: {low:.6g} to {high:.6g}" in legend
    assert f"in no simplex: {(~found).sum()}" in legend


@pytest.mark.parametrize("folder,mesh_name", [(PLATE, "plate.msh"), (BLOCK, "block.msh")])
def test_vtk_file_of_an_interpolation_is_the_queries_with_their_values(tmp_path, folder, mesh_name):
    queries, result = interpolated(tmp_path, folder, mesh_name, "--vtk", "f.vtu")
    assert sorted(p.name for p in tmp_path.glob("*.vtu")) == ["f.vtu"]
    got = meshio.read(tmp_path / "f.vtu")
    dim = queries.shape[1]
    np.testing.assert_array_equal(got.points[:, :dim], queries)
    assert not got.points[:, dim:].any()
    assert [c.type for c in got.cells] == ["vertex"]
    assert set(got.point_data) == {"found", "f", "gx", "gy"}
    for k, name in enumerate(("f", "gx", "gy")):
        np.testing.assert_array_equal(got.point_data[name], result[:, k])
    np.testing.assert_array_equal(got.point_data["found"], ~np.isnan(result[:, 0]))


def test_vtk_files_load_in_the_viewer_library_reader(tmp_path):
    vtk = pytest.importorskip("vtk", reason="python3-vtk9 is not installed")
    from vtk.util.numpy_support import vtk_to_numpy

    for folder, mesh_name, cell_type in ((PLATE, "plate.msh", 5), (BLOCK, "block.msh", 10)):
        r = run("locate", "-o", "result.csv", "--vtk", "out.vtu", "--mesh", folder / mesh_name,
                folder / "queries.csv", cwd=tmp_path)
        assert r.returncode == 0, r.stderr
        source = meshio.read(folder / mesh_name)
        queries = read_table(folder / "queries.csv")
        dim = queries.shape[1]
        expected = {"out.vtu": (len(source.points), sum(len(c.data) for c in source.cells if c.dim == dim), cell_type),
                    "out-queries.vtu": (len(queries), len(queries), 1)}
        for name, (points, cells, kind) in expected.items():
            reader = vtk.vtkXMLUnstructuredGridReader()
            reader.SetFileName(str(tmp_path / name))
            reader.Update()
            assert reader.GetErrorCode() == 0, name
            grid = reader.GetOutput()
            assert (grid.GetNumberOfPoints(), grid.GetNumberOfCells()) == (points, cells), name
            assert {grid.GetCellType(i) for i in range(cells)} == {kind}, name
        data = grid.GetPointData()
        assert [data.GetArrayName(i) for i in range(data.GetNumberOfArrays())] == ["simplex", "found", "barycentric"]
        assert data.GetArray("barycentric").GetNumberOfComponents() == dim + 1
        np.testing.assert_array_equal(vtk_to_numpy(data.GetArray("simplex")), read_table(tmp_path / "result.csv")[:, 0])


def test_vtk_files_of_a_1d_mesh_hold_its_segments_as_lines(tmp_path):
    r = run("locate", "--header", "-o", "result.csv", "--vtk", "line.vtu", *LINE, DATA / "line-queries.txt",
            cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    result = read_result(tmp_path / "result.csv")
    points, queries = read_table(LINE[0]), read_table(DATA / "line-queries.txt")

    mesh = meshio.read(tmp_path / "line.vtu")
    assert [c.type for c in mesh.cells] == ["line"]
    np.testing.assert_array_equal(mesh.cells[0].data, read_table(LINE[1]) - 1)
    np.testing.assert_array_equal(mesh.points[:, :1], points)
    assert not mesh.points[:, 1:].any()
    got = meshio.read(tmp_path / "line-queries.vtu")
    np.testing.assert_array_equal(got.points[:, :1], queries)
    np.testing.assert_array_equal(got.point_data["simplex"], result[:, 0])
    np.testing.assert_array_equal(got.point_data["barycentric"], result[:, 1:])

    try:
        import vtk
    except ImportError:
        return  # python3-vtk9 is not installed: meshio's reading alone
    reader = vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(str(tmp_path / "line.vtu"))
    reader.Update()
    assert reader.GetErrorCode() == 0
    grid = reader.GetOutput()
    assert {grid.GetCellType(i) for i in range(grid.GetNumberOfCells())} == {vtk.VTK_LINE}


def test_a_mesh_without_simplices_is_refused_when_there_are_queries(tmp_path):
    (tmp_path / "none.csv").write_text("# no triangles\n")
    r = run("locate", "--svg", "p.svg", "--vtk", "p.vtu", PLATE / "points.csv", "none.csv", PLATE / "queries.csv",
            cwd=tmp_path)
    assert r.returncode == 1
    n = len(read_table(PLATE / "queries.csv"))
    assert r.stderr == f"halbrin: none.csv: no simplices, so none of the {n} queries can be found\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["none.csv"]

    # Without queries nothing is asked of it: the files show the points alone.
    (tmp_path / "q.csv").write_text("# no queries\n")
    r = run("locate", "--svg", "p.svg", "--vtk", "p.vtu", PLATE / "points.csv", "none.csv", "q.csv", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    check_markers(tmp_path / "p.svg", 0, 0)
    # (meshio reads no grid without cells.)
    assert 'NumberOfCells="0"' in (tmp_path / "p.vtu").read_text()
    assert 'NumberOfPoints="0"' in (tmp_path / "p-queries.vtu").read_text()


EARLIER = {"result.csv": "earlier result\n", "p.svg": "earlier picture\n", "m.vtu": "earlier mesh\n",
           "m-queries.vtu": "earlier queries\n"}


@pytest.mark.parametrize("name,mesh,queries,status,message", [
    ("queries of another dimension", ["--mesh", PLATE / "plate.msh"], "0.5 0.5 1\n", 1,
     f"halbrin: q.csv:1: queries of 3 coordinates, but the points of the mesh {PLATE / 'plate.msh'} have 2: "
     "each query needs one coordinate per dimension of the mesh\n"),
    ("malformed queries", ["--mesh", PLATE / "plate.msh"], "0.5,0.5\n0.1\n", 1,
     "halbrin: q.csv:2: field 2: missing (the row has 1 number, line 1 has 2)\n"),
    ("picture of a 3-D mesh", ["--mesh", BLOCK / "block.msh"], "0.5 0.5 0.5\n", 1,
     "halbrin: p.svg: a picture is drawn of 2-D meshes only, and this mesh is 3-D"
     " (--vtk writes meshes of 1 to 3 dimensions)\n"),
    ("picture of a 1-D mesh", LINE, "0.5\n", 1,
     "halbrin: p.svg: a picture is drawn of 2-D meshes only, and this mesh is 1-D"
     " (--vtk writes meshes of 1 to 3 dimensions)\n"),
    ("VTK files of a 4-D mesh", SIMPLEX4, "0.1 0.1 0.1 0.1\n", 1,
     "halbrin: m.vtu: VTK files hold meshes of 1 to 3 dimensions, and this mesh is 4-D\n"),
])
def test_a_failed_run_leaves_every_file_as_it_was(tmp_path, name, mesh, queries, status, message):
    for file, text in EARLIER.items():
        (tmp_path / file).write_text(text)
    (tmp_path / "q.csv").write_text(queries)
    r = run("locate", "-o", "result.csv", "--svg", "p.svg", "--vtk", "m.vtu", *mesh, "q.csv", cwd=tmp_path)
    assert r.returncode == status, name
    assert r.stderr.splitlines()[-1] + "\n" == message, name
    assert r.stdout == ""
    for file, text in EARLIER.items():
        assert (tmp_path / file).read_text() == text, f"{name}: {file}"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([*EARLIER, "q.csv"]), name


def test_a_place_that_cannot_be_written_fails_before_any_work(tmp_path):
    (tmp_path / "result.csv").write_text("earlier result\n")
    for option, path in (("--svg", "no/such/p.svg"), ("--vtk", "no/such/m.vtu")):
        r = run("locate", "-o", "result.csv", option, path, "--mesh", PLATE / "plate.msh", "missing.csv", cwd=tmp_path)
        assert r.returncode == 1
        assert r.stderr == f"halbrin: {path}: cannot create a temporary file beside it: No such file or directory\n"
        assert sorted(p.name for p in tmp_path.iterdir()) == ["result.csv"]


def test_names_that_cannot_work_are_bad_usage(tmp_path):
    for args, message in (
        (["--vtk", "plate"], "--vtk needs a file name ending in .vtu"),
        (["--svg", "-"], "--svg needs a file name ('-' is not one)"),
        (["--svg", "a.vtu", "--vtk", "a.vtu"], "--svg and --vtk name the same file 'a.vtu'"),
    ):
        r = run("locate", *args, "--mesh", PLATE / "plate.msh", PLATE / "queries.csv", cwd=tmp_path)
        assert r.returncode == 2, args
        assert r.stderr.startswith("halbrin: " + message), r.stderr
        assert list(tmp_path.iterdir()) == []
