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
// in module-level memory.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "korvex/embed.h"

#include <algorithm>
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
    korvex::CallResult result;
    {
        py::gil_scoped_release release;
        result = run(std::span<const korvex::MatrixView>(views), nargout);
    }
    return toPython(result);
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
}
