"""halbrin.call: the module's own interface, its argument contract, the
conversion of inputs and outputs, errors, warnings and loading."""
import warnings

import numpy as np
import pytest

import halbrin
from halbrin import _halbrin

from conftest import fixture_path, run_python

# One triangle; the first query inside it, the second outside.
X = np.array([[0.0, 1.0, 0.0], [0.0, 0.0, 1.0]])
T = np.array([[1.0, 2.0, 3.0]])
XI = np.array([[0.2, 5.0], [0.2, 5.0]])


@pytest.mark.parametrize("inputs, nargout, message", [
    ((np.zeros((2, 5)), np.ones((7, 2)), np.zeros((3, 4)), 0, 0), 3, "Too many input arguments."),
    ((np.zeros((2, 5)), np.ones((7, 2)), np.zeros((3, 4))), 3, "Not enough input arguments."),
    ((), 1, "Not enough input arguments."),
    ((np.zeros((2, 5)), np.ones((7, 2)), np.zeros((3, 4)), 0), 3, "Too many output arguments."),
    ((np.zeros((2, 5)), np.ones((7, 2)), np.zeros((3, 4)), 0), 1,
     "X and XI must be in the same dimension."),
    ((np.zeros((2, 5)), np.ones((7, 4)), np.zeros((2, 4)), 0), 1, "Not a proper TRIANGLE input."),
    # The host's sparse builder refuses vertex numbers the mesh lacks.
    ((X, [[1, 2, 9]], XI, 0), 1, "sparse: column index j(3) = 9 exceeds n = 3"),
    ((X, [[1, 2, 0.5]], XI, 0), 1, "sparse: column index j(3) = 0.5 is not a positive whole number"),
], ids=["5 inputs", "3 inputs", "no inputs", "3 outputs", "dimensions", "triangle width",
        "vertex too large", "vertex not whole"])
def test_argument_contract_messages(inputs, nargout, message):
    with pytest.raises(halbrin.Error) as caught:
        halbrin.call(*inputs, nargout=nargout)
    assert str(caught.value) == message
    assert isinstance(caught.value, ValueError)


@pytest.mark.parametrize("mode, nargout, shapes", [
    (0, 0, [(2, 1)]),
    (0, 1, [(2, 1)]),
    (0, 2, [(2, 1), (3, 2)]),
    (1, 1, [(2, 1)]),
    (1, 2, [(2, 1), (2, 1)]),
    (2, 2, [(2, 1)]),        # the module sets no second output in mode 2
])
def test_outputs_per_mode(mode, nargout, shapes):
    outputs = halbrin.call(X, T, XI, mode, nargout=nargout)
    assert isinstance(outputs, tuple)
    assert [o.shape for o in outputs] == shapes
    for o in outputs:
        assert o.dtype == np.float64 and o.flags.f_contiguous
    if mode in (0, 2):
        np.testing.assert_array_equal(outputs[0], [[1.0], [np.nan]])
    else:
        np.testing.assert_array_equal(outputs[0], [[1.0], [2.0]])
    if mode == 0 and nargout == 2:
        np.testing.assert_allclose(outputs[1][:, 0], [0.6, 0.2, 0.2], rtol=0, atol=1e-15)
        assert np.isnan(outputs[1][:, 1]).all()
    if mode == 1 and nargout == 2:
        np.testing.assert_allclose(outputs[1][:, 0], [0.08, 41.0], rtol=1e-15)


def test_empty_table_gives_one_empty_output():
    outputs = halbrin.call(X, np.zeros((0, 3)), XI, 0, nargout=2)
    assert [o.shape for o in outputs] == [(0, 0)]


def test_inputs_become_column_major_matrices(use_module):
    use_module("echo")  # output k is a copy of input k
    c_ordered = np.arange(6).reshape(2, 3)
    strided = np.arange(24.0).reshape(4, 6)[::2, ::3]
    inputs = [5, [1, 2, 3], c_ordered, np.asfortranarray(c_ordered), strided, True,
              np.float32(0.5), np.zeros(0)]
    outputs = halbrin.call(*inputs, nargout=len(inputs))
    expected = [[[5.0]], [[1.0, 2.0, 3.0]], c_ordered, c_ordered, strided, [[1.0]], [[0.5]],
                np.zeros((1, 0))]
    assert len(outputs) == len(expected)
    for got, want in zip(outputs, expected):
        assert got.dtype == np.float64
        np.testing.assert_array_equal(got, want)
        assert got.shape == np.shape(want)


def test_unset_trailing_outputs_are_left_out(use_module):
    use_module("echo")  # sets only as many outputs as there are inputs
    assert [o.shape for o in halbrin.call([1.0, 2.0], nargout=3)] == [(1, 2)]
    assert [o.shape for o in halbrin.call([1.0, 2.0], 7, nargout=0)] == [(1, 2)]


@pytest.mark.parametrize("bad", [
    np.zeros((2, 2, 2)),
    "text",
    np.array(["a", "b"]),
    1 + 2j,
    None,
    [[1, 2], [3]],
    np.array([object()]),
    np.array(["2024-01-01"], dtype="datetime64[D]"),
], ids=["3-D", "str", "str array", "complex", "None", "ragged", "object", "datetime"])
def test_bad_inputs_raise_type_error_before_the_call(bad):
    # Five inputs: had the module been called, it would refuse their number.
    with pytest.raises(TypeError, match="input 2"):
        halbrin.call(X, bad, XI, 0, 0)


@pytest.mark.parametrize("nargout, error", [
    (-1, ValueError), (4097, ValueError), (1.5, TypeError), ("2", TypeError),
])
def test_bad_nargout(nargout, error):
    with pytest.raises(error, match="nargout"):
        halbrin.call(X, T, XI, 0, nargout=nargout)


def test_each_distinct_warning_once_per_call(use_module):
    use_module("warn_many")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        halbrin.call(3, 2)
        halbrin.call(0, 0)
    assert [str(w.message) for w in seen] == [
        "warn_many: first", "warn_many: again", "warn_many: last",
        "warn_many: number 0", "warn_many: number 1",
        "warn_many: first", "warn_many: last"]
    assert all(w.category is halbrin.Warning for w in seen)
    assert all(w.filename == __file__ for w in seen)  # points at the caller


def test_module_warning_does_not_converge():
    # With no coordinates every distance is 0 and the descent never moves, so
    # a simplex made of the start vertex alone uses up the walk's budget.
    with pytest.warns(halbrin.Warning, match=r"^One or more points did not converge\.$") as seen:
        index, dist = halbrin.call(np.zeros((0, 1)), [[1.0]], np.zeros((0, 3)), 1, nargout=2)
    assert len(seen) == 1
    np.testing.assert_array_equal(index, [[1.0]] * 3)
    np.testing.assert_array_equal(dist, [[0.0]] * 3)


def test_sparse_output_becomes_full():
    def m(rows):
        return np.asfortranarray(rows, dtype=np.float64)
    outputs, error, warns = _halbrin.call_builtin(
        "sparse", [m([[1, 3]]), m([[1, 2]]), m([[5, 7]]), m([[3]]), m([[2]])], 1)
    assert error is None and warns == []
    np.testing.assert_array_equal(outputs[0], [[5, 0], [0, 0], [0, 7]])
    assert outputs[0].flags.f_contiguous


@pytest.mark.parametrize("bad", [
    np.zeros((2, 2)),                           # C order
    np.zeros((2, 2), dtype=np.float32, order="F"),
    np.zeros(3),
    [[1.0]],
], ids=["C order", "float32", "1-D", "list"])
def test_extension_takes_only_fortran_float64_matrices(bad):
    square = np.zeros((2, 2), order="F")
    with pytest.raises(TypeError, match="input 2 is not a 2-D float64 Fortran-ordered array"):
        _halbrin.call_builtin("mldivide", [square, bad], 1)


def test_missing_module_file_names_it():
    with pytest.raises(OSError, match=r'cannot load module "/nonexistent/halbrin\.so": no such file'):
        _halbrin.Module("/nonexistent/halbrin.so")


def test_environment_variable_names_the_module():
    echo = fixture_path("echo")
    code = ("import halbrin; print(halbrin.call([[1.0, 2.0]])[0].tolist()); "
            "print(halbrin.module_file())")
    done = run_python(code, HALBRIN_MODULE=echo)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:2] == ["[[1.0, 2.0]]", echo]

    done = run_python("import halbrin; halbrin.call()", HALBRIN_MODULE="/nonexistent/m.so")
    assert done.returncode != 0
    assert ('LoadError: cannot load module "/nonexistent/m.so": no such file '
            "(named by HALBRIN_MODULE)") in done.stderr


def test_answers_numbers_are_read_as_the_cpp_face_reads_them(use_module):
    # odd_module numbers the queries 1, 2, ... whatever the mesh: past the
    # two simplices, a number names nothing (-1), as in the typed C++ face.
    use_module("odd_module")
    points = [[0, 0], [1, 0], [1, 1], [0, 1]]
    queries = [[0.5, 0.25], [9, 9], [0.1, 0.1], [0.2, 0.2]]
    with pytest.warns(halbrin.Warning):
        simplex = halbrin.find_simplex(points, [[0, 1, 2], [0, 2, 3]], queries, complete=False, order="input")
    assert simplex.tolist() == [0, 1, -1, -1]
