"""Quadratic elements used whole: a unit box with a spherical hole, meshed by
gmsh in the test at order 1 and 2, and the field f = x^2 + yz. On the 10-node
tetrahedra `halbrin interpolate` weighs all ten nodes by default, so f comes
back to rounding; --linear (the corners) and the order-1 mesh do not. The
same answers come from MSH 2.2 (ASCII), MSH 4.1 (binary) and the .vtu meshio
writes of the mesh (whose 10-node tetrahedra list two edge middles in the
other order). With the Python package built, halbrin.interpolate on the
meshio mesh gives the same numbers, and warns when it uses corners only.

Run by CTest, which sets HALBRIN_TOOL, HALBRIN_SOURCE_DIR and (with the
binding) HALBRIN_PYTHON_PACKAGE.
"""

import os
import subprocess
import sys
import warnings

import meshio
import numpy as np
import pytest

gmsh = pytest.importorskip("gmsh")  # Debian's python3-gmsh (scripts/install-deps test)

TOOL = os.environ["HALBRIN_TOOL"]


def run(*args, expect=0):
    done = subprocess.run([TOOL, *map(str, args)], capture_output=True, text=True)
    assert done.returncode == expect, done.stderr
    return done


def f(x):
    return x[:, 0] ** 2 + x[:, 1] * x[:, 2]


def box_with_hole(path, order, straight=True, binary=False, version=4.1):
    """The box [0,1]^3 less a ball of radius 0.25 at its centre, meshed at
    order; straight: the middle nodes on the straight edges, not on the
    sphere, so that every element is affine (and a quadratic field exact)."""
    gmsh.initialize(["-noenv"])
    try:
        gmsh.option.setNumber("General.Terminal", 0)
        gmsh.model.occ.addBox(0, 0, 0, 1, 1, 1, 1)
        gmsh.model.occ.addSphere(0.5, 0.5, 0.5, 0.25, 2)
        gmsh.model.occ.cut([(3, 1)], [(3, 2)])
        gmsh.model.occ.synchronize()
        gmsh.model.addPhysicalGroup(3, [v for _, v in gmsh.model.getEntities(3)])
        gmsh.option.setNumber("Mesh.MeshSizeMax", 0.3)
        gmsh.option.setNumber("Mesh.SecondOrderLinear", 1 if straight else 0)
        gmsh.option.setNumber("Mesh.MshFileVersion", version)
        gmsh.option.setNumber("Mesh.Binary", 1 if binary else 0)
        gmsh.model.mesh.generate(3)
        gmsh.model.mesh.setOrder(order)
        gmsh.write(str(path))
    finally:
        gmsh.finalize()
    return path


@pytest.fixture(scope="module")
def meshes(tmp_path_factory):
    d = tmp_path_factory.mktemp("box")
    m = {
        "p2_22": box_with_hole(d / "p2_22.msh", 2, version=2.2),
        "p2_41": box_with_hole(d / "p2_41.msh", 2, binary=True),
        "p2_curved": box_with_hole(d / "p2_curved.msh", 2, straight=False),
        "p1": box_with_hole(d / "p1.msh", 1),
    }
    m["p2_vtu"] = d / "p2.vtu"
    meshio.write(m["p2_vtu"], meshio.read(m["p2_41"]))
    queries = np.random.default_rng(7).random((3000, 3))
    queries = queries[np.linalg.norm(queries - 0.5, axis=1) > 0.3]  # clear of the hole
    np.savetxt(d / "q.csv", queries, delimiter=",")
    m["queries"] = queries
    m["dir"] = d
    return m


def interpolated(meshes, name, *options):
    mesh = meshio.read(meshes[name])
    values = meshes["dir"] / f"{name}-f.csv"
    np.savetxt(values, f(mesh.points))
    done = run("interpolate", "--mesh", meshes[name], *options, values, meshes["dir"] / "q.csv")
    return np.loadtxt(done.stdout.splitlines()), done.stderr


def test_a_quadratic_field_is_exact_on_10_node_tetrahedra_and_not_on_their_corners(meshes):
    exact = f(meshes["queries"])
    got, err = interpolated(meshes, "p2_41")
    assert err == ""  # the 10-node tetrahedra are used whole: nothing to say
    found = ~np.isnan(got)
    assert found.mean() > 0.99
    assert np.abs(got[found] - exact[found]).max() < 1e-12
    for name, options in [("p2_41", ["--linear"]), ("p2_41", ["--method", "linear"]), ("p1", [])]:
        got, err = interpolated(meshes, name, *options)
        assert np.abs(got[found] - exact[found]).max() > 1e-3, (name, options)
    assert "10-node tetrahedra are used through their 4 corner nodes" in \
        interpolated(meshes, "p2_41", "--linear")[1]
    run("interpolate", "--mesh", meshes["p1"], "--method", "quadratic", meshes["dir"] / "p1-f.csv",
        meshes["dir"] / "q.csv", expect=1)


def test_a_query_at_a_node_gets_its_value_as_it_is(meshes):
    mesh = meshio.read(meshes["p2_41"])
    values = np.random.default_rng(2).standard_normal(len(mesh.points))
    np.savetxt(meshes["dir"] / "noise.csv", values)
    np.savetxt(meshes["dir"] / "nodes.csv", mesh.points, delimiter=",")
    done = run("interpolate", "--mesh", meshes["p2_41"], meshes["dir"] / "noise.csv", meshes["dir"] / "nodes.csv")
    assert np.array_equal(np.loadtxt(done.stdout.splitlines()), values)


def test_every_file_of_the_mesh_gives_the_same_numbers(meshes):
    # Each file numbers the nodes its own way: the values go with the points.
    first, _ = interpolated(meshes, "p2_41")
    for name in ["p2_22", "p2_vtu"]:
        got, _ = interpolated(meshes, name)
        np.testing.assert_allclose(got, first, rtol=0, atol=1e-14, err_msg=name)


def test_curved_elements_are_searched_and_weighed_on_their_corner_simplices(meshes):
    # Away from the sphere the elements are straight and f comes back; on
    # the curved ones the straight-sided corner simplex is an approximation.
    exact = f(meshes["queries"])
    got, _ = interpolated(meshes, "p2_curved")
    far = np.linalg.norm(meshes["queries"] - 0.5, axis=1) > 0.6
    found = ~np.isnan(got)
    assert np.abs(got[far & found] - exact[far & found]).max() < 1e-12
    assert np.abs(got[found] - exact[found]).max() < 0.05


@pytest.fixture(scope="module")
def package():
    where = os.environ.get("HALBRIN_PYTHON_PACKAGE")
    if not where:
        pytest.skip("HALBRIN_PYTHON_PACKAGE is not set (a build without the binding)")
    sys.path.insert(0, where)
    import halbrin
    return halbrin


def test_python_weighs_the_meshio_mesh_s_order_2_cells_as_the_command(meshes, package):
    halbrin = package
    queries = meshes["queries"]
    tool, _ = interpolated(meshes, "p2_41")
    for name in ["p2_41", "p2_vtu"]:  # tetra10 in meshio's (VTK's) order, read from either file
        mesh = meshio.read(meshes[name])
        values = f(mesh.points)
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # the quadratic form says nothing
            got = halbrin.interpolate(mesh, values, queries)
            kept = halbrin.LinearInterpolator(mesh, values)(queries)
            prepared = halbrin.Mesh(mesh).interpolate(values, queries)
        np.testing.assert_allclose(got, tool, rtol=0, atol=1e-14, err_msg=name)
        np.testing.assert_array_equal(kept, got)
        np.testing.assert_array_equal(prepared, got)
    # Corners only: said, and the order-1 error.
    with pytest.warns(halbrin.Warning, match="tetra10 cells are used through their corners only"):
        linear = halbrin.interpolate(mesh, values, queries, method="linear")
    with pytest.warns(halbrin.Warning, match="through their corners only"):
        halbrin.LinearInterpolator(mesh, values, method="linear")(queries)
    found = ~np.isnan(got)
    assert np.abs(linear[found] - f(queries)[found]).max() > 1e-3
    np.testing.assert_array_equal(linear, interpolated(meshes, "p2_41", "--linear")[0])
    # An order-1 mesh has no quadratic form to ask for.
    p1 = meshio.read(meshes["p1"])
    with pytest.raises(halbrin.Error, match="method='quadratic'.*has none"):
        halbrin.interpolate(p1, f(p1.points), queries, method="quadratic")
