// binding.cpp: _halbrin, the compiled half of the Python package halbrin.
//
// It does one thing: hand float64 column-major matrices to a module through
// the host's embedding API and hand back what the call produced. The package
// (halbrin/__init__.py) converts user data to such matrices beforehand and
// turns the result into return values, halbrin.Error and halbrin.Warning
// afterwards, so every policy about Python types lives in Python.
//
//   >>> m = _halbrin.Module("halbrin.so")
//   >>> x = numpy.asfortranarray([[0., 1., 0.], [0., 0., 1.]])
//   >>> m.call([x, numpy.asfortranarray([[1., 2., 3.]]), ...], 2)
//   ([array(...), array(...)], None, [])        # outputs, error, warnings
//
// The inputs are borrowed, not copied: the host reads the arrays' memory in
// place while the call runs. The GIL is released for the call; the host
// serialises calls across threads itself, because the module keeps its state
// in module-level memory. Ctrl-C ends a call made on the main thread at its
// next call-back, with KeyboardInterrupt (releasedAndInterruptible).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "halbrin/complete.h"
#include "halbrin/spatial_order.h"
#include "korvex/embed.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

// The only arrays the host is given: float64, column-major, two dimensions.
using HostMatrix = py::array_t<double, py::array::f_style>;

constexpr py::ssize_t kMaxExtent = std::numeric_limits<int32_t>::max();

// A full float64 copy of a host output; a sparse one is expanded to full.
HostMatrix toNumpy(const korvex::Matrix& m) {
    const py::ssize_t rows = m.rows();
    const py::ssize_t cols = m.cols();
    HostMatrix out({rows, cols});
    double* dst = out.mutable_data();
    const size_t count = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    if (!m.sparse()) {
        if (count > 0) std::memcpy(dst, m.data(), count * sizeof(double));
        return out;
    }
    std::fill(dst, dst + count, 0.0);
    const auto values = m.values();
    const auto rowsOf = m.rowIndices();
    const auto starts = m.columnStarts();
    for (size_t j = 0; j < static_cast<size_t>(cols); ++j)
        for (auto k = static_cast<size_t>(starts[j]); k < static_cast<size_t>(starts[j + 1]); ++k)
            dst[static_cast<size_t>(rowsOf[k]) + j * static_cast<size_t>(rows)] = values[k];
    return out;
}

// (outputs, error, warnings): outputs a list with None for each slot the
// module left unset, error None or the message, warnings (text, count) pairs
// in first-seen order.
py::tuple toPython(const korvex::CallResult& result) {
    py::list outputs;
    for (const auto& slot : result.outputs) {
        if (slot.has_value()) outputs.append(toNumpy(*slot));
        else outputs.append(py::none());
    }
    py::list warnings;
    for (const auto& w : result.warnings) warnings.append(py::make_tuple(w.text, w.count));
    py::object error = result.error ? py::object(py::str(*result.error)) : py::object(py::none());
    return py::make_tuple(outputs, error, warnings);
}

// ---- Ctrl-C during a call --------------------------------------------------
//
// Python runs its SIGINT handler only between bytecodes, so on its own a long
// call hears Ctrl-C only once it returns. While the main thread waits for a
// call with the GIL released, and SIGINT has Python's default handler (the one
// that raises KeyboardInterrupt), a handler of ours stands in for it and asks
// the host to end the call at its next call-back. When the call is over the
// previous handler is back and the signal is handed to Python as if it had
// just arrived, so that KeyboardInterrupt is raised the usual way. Calls on
// other threads, a handler of the program's own and an ignored SIGINT are left
// as they are.

#if !defined(_WIN32)
volatile std::sig_atomic_t sigintDuringCall = 0;

extern "C" void onSigintDuringCall(int) {
    sigintDuringCall = 1;
    korvex::requestInterrupt();
}

bool pythonHandlesSigintHere() {
    const py::module_ signal = py::module_::import("signal");
    const py::module_ threading = py::module_::import("threading");
    return threading.attr("current_thread")().is(threading.attr("main_thread")()) &&
           signal.attr("getsignal")(SIGINT).is(signal.attr("default_int_handler"));
}

// Our SIGINT handler for a scope, the previous one back at its end.
class SigintEndsCall {
public:
    SigintEndsCall() {
        struct sigaction action = {};
        action.sa_handler = onSigintDuringCall;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigintDuringCall = 0;
        sigaction(SIGINT, &action, &previous_);
    }
    ~SigintEndsCall() { sigaction(SIGINT, &previous_, nullptr); }
    SigintEndsCall(const SigintEndsCall&) = delete;
    SigintEndsCall& operator=(const SigintEndsCall&) = delete;

private:
    struct sigaction previous_ = {};
};
#endif

// Runs a call with the GIL released (the caller holds it), ending it on Ctrl-C
// as above; a SIGINT during the call becomes Python's KeyboardInterrupt.
template <typename Run>
korvex::CallResult releasedAndInterruptible(Run&& run) {
#if !defined(_WIN32)
    if (pythonHandlesSigintHere()) {
        korvex::CallResult result;
        {
            const korvex::InterruptScope scope;
            const SigintEndsCall handler;
            const py::gil_scoped_release release;
            result = run();
        }
        if (sigintDuringCall) {
            PyErr_SetInterrupt();
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
        return result;
    }
#endif
    const py::gil_scoped_release release;
    return run();
}

// Runs one call with the GIL released. `inputs` must hold 2-D float64
// Fortran-ordered arrays (the package makes them so; anything else is a
// TypeError naming the position). The arrays stay referenced by `held` for the
// whole call, since the host reads them in place.
template <typename Run>
py::tuple callWith(const py::sequence& inputs, int32_t nargout, Run&& run) {
    std::vector<HostMatrix> held;
    std::vector<korvex::MatrixView> views;
    held.reserve(inputs.size());
    views.reserve(inputs.size());
    for (size_t k = 0; k < inputs.size(); ++k) {
        py::object item = inputs[k];
        if (!py::isinstance<HostMatrix>(item) || py::cast<py::array>(item).ndim() != 2)
            throw py::type_error("input " + std::to_string(k + 1) +
                                 " is not a 2-D float64 Fortran-ordered array");
        HostMatrix a = py::cast<HostMatrix>(item);
        if (a.shape(0) > kMaxExtent || a.shape(1) > kMaxExtent)
            throw py::value_error("input " + std::to_string(k + 1) + " is " +
                                  std::to_string(a.shape(0)) + " by " +
                                  std::to_string(a.shape(1)) +
                                  "; the host takes at most 2147483647 rows and columns");
        views.push_back({static_cast<int32_t>(a.shape(0)), static_cast<int32_t>(a.shape(1)),
                         a.data()});
        held.push_back(std::move(a));
    }
    const korvex::CallResult result = releasedAndInterruptible(
        [&] { return run(std::span<const korvex::MatrixView>(views), nargout); });
    return toPython(result);
}

// The mesh and the queries of a call, as the module took them (the package
// passes its own inputs again), for the complete passes.
struct PassInputs {
    halbrin::complete::MeshView mesh;
    halbrin::complete::QueryView queries;
};

PassInputs passInputs(const HostMatrix& points, const HostMatrix& table, const HostMatrix& queries) {
    if (points.ndim() != 2 || table.ndim() != 2 || queries.ndim() != 2)
        throw py::value_error("points, table and queries must be 2-D");
    const py::ssize_t dim = points.shape(0);
    if (table.shape(1) != dim + 1 || queries.shape(0) != dim)
        throw py::value_error("the table needs dim+1 columns and the queries dim rows");
    if (points.shape(1) > kMaxExtent || table.shape(0) > kMaxExtent || dim >= kMaxExtent)
        throw py::value_error("the mesh is larger than the host takes");
    return {{static_cast<int32_t>(dim), static_cast<int32_t>(points.shape(1)), points.data(),
             static_cast<int32_t>(table.shape(0)), table.data()},
            {static_cast<int64_t>(queries.shape(1)), queries.data()}};
}

// A module output that a pass writes into: Fortran-ordered float64 with
// `values` elements, written in place (never a converted copy).
double* writable(const HostMatrix* a, py::ssize_t values, const char* name) {
    if (!a) return nullptr;
    if (!a->writeable() || a->size() != values)
        throw py::value_error(std::string(name) + " must be writable and hold " + std::to_string(values) +
                              " values");
    return const_cast<double*>(a->data());
}

}  // namespace

PYBIND11_MODULE(_halbrin, m) {
    m.doc() = "Compiled half of halbrin: calls a module through the host's embedding API.";

    py::register_exception<korvex::LoadError>(m, "LoadError", PyExc_OSError);

    py::class_<korvex::Module>(m, "Module", "A module file loaded into the host.")
        .def(py::init([](const std::string& path) {
                 return std::make_unique<korvex::Module>(korvex::Module::load(path));
             }),
             py::arg("path"),
             "Loads the module file at path; LoadError (an OSError) names the file and why.")
        .def_property_readonly("path", &korvex::Module::path, "The file the module came from.")
        .def(
            "call",
            [](const korvex::Module& self, const py::sequence& inputs, int32_t nargout) {
                return callWith(inputs, nargout,
                                [&self](std::span<const korvex::MatrixView> views, int32_t n) {
                                    return self.call(views, n);
                                });
            },
            py::arg("inputs"), py::arg("nargout"),
            "Calls the module with 2-D float64 Fortran-ordered arrays and nargout requested\n"
            "outputs; returns (outputs, error, warnings).");

    m.def(
        "call_builtin",
        [](const std::string& name, const py::sequence& inputs, int32_t nargout) {
            return callWith(inputs, nargout,
                            [&name](std::span<const korvex::MatrixView> views, int32_t n) {
                                return korvex::callBuiltin(name, views, n);
                            });
        },
        py::arg("name"), py::arg("inputs"), py::arg("nargout"),
        "Runs a host built-in (\"sparse\", \"mldivide\") as a module's call-back would;\n"
        "same arguments and result as Module.call.");

    m.def(
        "complete_locate",
        [](const HostMatrix& points, const HostMatrix& table, const HostMatrix& queries, HostMatrix index,
           std::optional<HostMatrix> coords) {
            const PassInputs in = passInputs(points, table, queries);
            const py::ssize_t count = queries.shape(1);
            double* indexData = writable(&index, count, "index");
            double* coordsData = writable(coords ? &*coords : nullptr, count * (points.shape(0) + 1), "coords");
            py::gil_scoped_release release;
            return halbrin::complete::completeLocate(in.mesh, in.queries, indexData, coordsData);
        },
        py::arg("points"), py::arg("table"), py::arg("queries"), py::arg("index").noconvert(),
        py::arg("coords").noconvert(),
        "After a mode 0 or 2 call: fills the NaN entries of index (and the coordinates\n"
        "in coords, or None) by an exact search; the module's inputs are passed again.\n"
        "Returns the number of queries it placed.");
    m.def(
        "spatial_order",
        [](const HostMatrix& queries) {
            if (queries.ndim() != 2 || queries.shape(0) >= kMaxExtent)
                throw py::value_error("queries must be a dim-by-n matrix");
            const auto dim = static_cast<int32_t>(queries.shape(0));
            const int64_t count = queries.shape(1);
            std::vector<int64_t> order;
            {
                py::gil_scoped_release release;
                order = halbrin::complete::spatialOrder(dim, queries.data(), count);
            }
            py::array_t<int64_t> result(static_cast<py::ssize_t>(order.size()));
            std::copy(order.begin(), order.end(), result.mutable_data());
            return result;
        },
        py::arg("queries"),
        "The positions of the queries (dim by n, one query per column) in the order of a\n"
        "Hilbert curve over their bounding box, as the command line's --order spatial.");
    m.def(
        "complete_nearest",
        [](const HostMatrix& points, const HostMatrix& table, const HostMatrix& queries, HostMatrix index,
           HostMatrix dist) {
            const PassInputs in = passInputs(points, table, queries);
            const py::ssize_t count = queries.shape(1);
            double* indexData = writable(&index, count, "index");
            double* distData = writable(&dist, count, "dist");
            py::gil_scoped_release release;
            return halbrin::complete::completeNearest(in.mesh, in.queries, indexData, distData);
        },
        py::arg("points"), py::arg("table"), py::arg("queries"), py::arg("index").noconvert(),
        py::arg("dist").noconvert(),
        "After a mode 1 call: replaces each vertex in index (and its squared distance in\n"
        "dist) by a strictly nearer one where some simplex names one. Returns the number\n"
        "of answers it replaced.");
}
