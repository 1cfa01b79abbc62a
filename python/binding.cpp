// binding.cpp: _halbrin, the compiled half of the Python package halbrin.
//
// It does one thing: hand float64 column-major matrices to a module through
// the host's embedding API, either as one plain call or as one search of the
// front ends' pipeline (face/search.h: query order, call, complete
// search), and hand back what that produced. The package
// (halbrin/__init__.py) converts user data to such matrices beforehand and
// turns the result into return values, halbrin.Error and halbrin.Warning
// afterwards, so every policy about Python types lives in Python.
//
//   >>> m = _halbrin.Module("halbrin.so")
//   >>> x = numpy.asfortranarray([[0., 1., 0.], [0., 0., 1.]])
//   >>> m.call([x, numpy.asfortranarray([[1., 2., 3.]]), ...], 2)
//   ([array(...), array(...)], None, [])        # outputs, error, warnings
//   >>> m.search(x, table, queries, "locate", True, "spatial", True)
//   (array(...), array(...), 0, None, [])      # index, second, completed, error, warnings
//
// The inputs are borrowed, not copied: the host reads the arrays' memory in
// place while the call runs. The GIL is released for the call; the host
// serialises calls across threads itself, because the module keeps its state
// in module-level memory. Ctrl-C ends a call made on the main thread at its
// next call-back, with KeyboardInterrupt (releasedAndInterruptible).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "face/interpolate.h"
#include "face/mesh_checks.h"
#include "face/search.h"
#include "korvex/embed.h"
#include "modules/module_choice.h"

#include <algorithm>
#include <atomic>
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

// A rows-by-cols Fortran-ordered array that takes over values, without a copy.
template <typename Values>
HostMatrix ownedMatrix(Values&& values, py::ssize_t rows, py::ssize_t cols) {
    using Owned = std::remove_reference_t<Values>;
    auto owner = std::make_unique<Owned>(std::move(values));
    const double* data = owner->data();
    py::capsule release(owner.get(), [](void* p) { delete static_cast<Owned*>(p); });
    owner.release();  // the capsule owns it now
    return HostMatrix({rows, cols}, {py::ssize_t{sizeof(double)}, py::ssize_t{sizeof(double)} * rows}, data, release);
}

// The same for 0-based indices, one per query.
template <typename Values>
py::array_t<int64_t> ownedIndices(Values&& values) {
    using Owned = std::remove_reference_t<Values>;
    const auto count = static_cast<py::ssize_t>(values.size());
    auto owner = std::make_unique<Owned>(std::move(values));
    const int64_t* data = owner->data();
    py::capsule release(owner.get(), [](void* p) { delete static_cast<Owned*>(p); });
    owner.release();
    return py::array_t<int64_t>({count}, {py::ssize_t{sizeof(int64_t)}}, data, release);
}

py::list warningsOf(const std::vector<korvex::Warning>& warnings) {
    py::list list;
    for (const auto& w : warnings) list.append(py::make_tuple(w.text, w.count));
    return list;
}

py::object errorOf(const std::optional<std::string>& error) {
    return error ? py::object(py::str(*error)) : py::object(py::none());
}

// (outputs, error, warnings): outputs a list with None for each slot the
// module left unset, error None or the message, warnings (text, count) pairs
// in first-seen order.
py::tuple toPython(const korvex::CallResult& result) {
    py::list outputs;
    for (const auto& slot : result.outputs) {
        if (slot.has_value())
            outputs.append(toNumpy(*slot));
        else
            outputs.append(py::none());
    }
    return py::make_tuple(outputs, errorOf(result.error), warningsOf(result.warnings));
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

// The flag of the exact search the main thread runs, if any, which Ctrl-C
// sets; the search looks at it every few thousand queries.
std::atomic<std::atomic<bool>*> mainSearchCancel{nullptr};

#if !defined(_WIN32)
volatile std::sig_atomic_t sigintDuringCall = 0;

extern "C" void onSigintDuringCall(int) {
    sigintDuringCall = 1;
    if (std::atomic<bool>* cancel = mainSearchCancel.load()) cancel->store(true, std::memory_order_relaxed);
    korvex::requestInterrupt();
}

// The functions pythonHandlesSigintHere asks, looked up once when the module
// is imported (a call costs microseconds less) and kept for the life of the
// interpreter.
struct SigintLookups {
    py::handle currentThread, mainThread, getsignal, defaultHandler;
};
SigintLookups sigintLookups;

void lookUpSigint() {
    // The built-in half of "signal": its getsignal returns the handler as it
    // is, where signal.getsignal first tries (and fails, raising inside) to
    // make it an enum member.
    const py::module_ signal = py::module_::import("_signal");
    const py::module_ threading = py::module_::import("threading");
    auto kept = [](py::object o) { return o.release(); };
    sigintLookups = {kept(threading.attr("current_thread")), kept(threading.attr("main_thread")),
                     kept(signal.attr("getsignal")), kept(signal.attr("default_int_handler"))};
}

bool pythonHandlesSigintHere() {
    const SigintLookups& l = sigintLookups;
    return l.currentThread().is(l.mainThread()) && l.getsignal(SIGINT).is(l.defaultHandler);
}

// Our SIGINT handler for a scope, the previous one back at its end.
class SigintEndsCall {
public:
    explicit SigintEndsCall(std::atomic<bool>* cancel) {
        struct sigaction action = {};
        action.sa_handler = onSigintDuringCall;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigintDuringCall = 0;
        mainSearchCancel = cancel;
        sigaction(SIGINT, &action, &previous_);
    }
    ~SigintEndsCall() {
        sigaction(SIGINT, &previous_, nullptr);
        mainSearchCancel = nullptr;
    }
    SigintEndsCall(const SigintEndsCall&) = delete;
    SigintEndsCall& operator=(const SigintEndsCall&) = delete;

private:
    struct sigaction previous_ = {};
};
#endif

// Runs a call with the GIL released (the caller holds it), ending it on Ctrl-C
// as above (an exact search through cancel, when given); a SIGINT during the
// call becomes Python's KeyboardInterrupt.
template <typename Run>
auto releasedAndInterruptible(Run&& run, std::atomic<bool>* cancel = nullptr) -> decltype(run()) {
#if !defined(_WIN32)
    if (pythonHandlesSigintHere()) {
        decltype(run()) result;
        {
            const korvex::InterruptScope scope;
            const SigintEndsCall handler(cancel);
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

// Input k (0-based) as the host takes it: a 2-D float64 Fortran-ordered array
// (the package makes them so; anything else is a TypeError naming the
// position) of at most kMaxExtent rows and columns.
HostMatrix hostMatrix(const py::handle& item, size_t k) {
    if (!py::isinstance<HostMatrix>(item) || py::cast<py::array>(item).ndim() != 2)
        throw py::type_error("input " + std::to_string(k + 1) + " is not a 2-D float64 Fortran-ordered array");
    HostMatrix a = py::cast<HostMatrix>(item);
    if (a.shape(0) > kMaxExtent || a.shape(1) > kMaxExtent)
        throw py::value_error("input " + std::to_string(k + 1) + " is " + std::to_string(a.shape(0)) + " by " +
                              std::to_string(a.shape(1)) + "; the host takes at most 2147483647 rows and columns");
    return a;
}

korvex::MatrixView viewOf(const HostMatrix& a) {
    return {static_cast<int32_t>(a.shape(0)), static_cast<int32_t>(a.shape(1)), a.data()};
}

// Runs one call with the GIL released. The arrays stay referenced by `held`
// for the whole call, since the host reads them in place.
template <typename Run>
py::tuple callWith(const py::sequence& inputs, int32_t nargout, Run&& run) {
    std::vector<HostMatrix> held;
    std::vector<korvex::MatrixView> views;
    held.reserve(inputs.size());
    views.reserve(inputs.size());
    for (size_t k = 0; k < inputs.size(); ++k) {
        held.push_back(hostMatrix(inputs[k], k));
        views.push_back(viewOf(held.back()));
    }
    const korvex::CallResult result =
        releasedAndInterruptible([&] { return run(std::span<const korvex::MatrixView>(views), nargout); });
    return toPython(result);
}

halbrin::SearchMode modeNamed(const std::string& name) {
    if (name == "locate") return halbrin::SearchMode::locate;
    if (name == "nearest") return halbrin::SearchMode::nearest;
    if (name == "simplex") return halbrin::SearchMode::simplex;
    throw py::value_error("mode must be 'locate', 'nearest' or 'simplex', not '" + name + "'");
}

// (index, second, completed, error, warnings) of a search's answers: index
// the n-by-1 1-based numbers, second the (ndim+1)-by-n coordinates or the
// n-by-1 distances, None where the search gave none; completed the number of
// queries the exact search found, None without it.
py::tuple resultOf(halbrin::Answers&& answers, halbrin::SearchMode mode) {
    const auto count = static_cast<py::ssize_t>(std::max(answers.index.size(), answers.found.size()));
    py::object index = py::none(), rest = py::none();
    if (!answers.index.empty()) index = ownedMatrix(std::move(answers.index), count, 1);
    if (!answers.found.empty()) index = ownedIndices(std::move(answers.found));
    if (!answers.second.empty())
        rest = mode == halbrin::SearchMode::locate ? ownedMatrix(std::move(answers.second), answers.width, count)
                                                   : ownedMatrix(std::move(answers.second), count, 1);
    py::object completed = answers.exact ? py::object(py::int_(answers.exact->found)) : py::object(py::none());
    return py::make_tuple(index, rest, completed, errorOf(answers.error), warningsOf(answers.warnings));
}

halbrin::QueryOrder orderNamed(const std::string& name) {
    if (name == "input") return halbrin::QueryOrder::input;
    if (name == "spatial") return halbrin::QueryOrder::spatial;
    throw py::value_error("order must be 'input' or 'spatial', not '" + name + "'");
}

// One search (face/search.h) with the GIL released, ended by Ctrl-C as a
// call is: (index, second,
// completed, error, warnings). index is the module's first output (n-by-1),
// second its second ((ndim+1)-by-n coordinates, n-by-1 distances), both in
// input order and None where the search gave none; completed the number of
// queries the exact search found, None without it.
py::tuple searchWith(const korvex::Module& module, const py::handle& points, const py::handle& table,
                     const py::handle& queries, const std::string& mode, bool second, const std::string& order,
                     bool complete, int32_t jobs) {
    const HostMatrix held[] = {hostMatrix(points, 0), hostMatrix(table, 1), hostMatrix(queries, 2)};
    if (jobs < 0) throw py::value_error("jobs must be 0 (as the machine allows) or more, not " + std::to_string(jobs));
    halbrin::SearchOptions options{modeNamed(mode), second, orderNamed(order), complete};
    options.jobs = jobs;
    std::atomic<bool> cancel{false};
    options.cancel = &cancel;
    halbrin::Answers answers = releasedAndInterruptible(
        [&] {
            return halbrin::search(module, {viewOf(held[0]), viewOf(held[1])}, viewOf(held[2]), options);
        },
        &cancel);
    return resultOf(std::move(answers), options.mode);
}

// The values at n queries of a search's answers (face/interpolate.h), a
// C-ordered n-by-k table: points (dim-by-npoints) and nodes (nsimplex-by-w,
// 1-based: the simplices, or with w the nodes of a quadratic element, the
// quadratic elements) as the module takes them, queries dim-by-n; index the n
// answers' 1-based numbers (NaN, 0: none), second locate's coordinates (dim+1
// a query, query i's at i*(dim+1)) or nearest's squared distances; values a C-ordered table with a
// row per point. nearest reads neither the mesh nor the queries.
using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

py::array_t<double> interpolateWith(const py::handle& points, const py::handle& nodes, const py::handle& queries,
                                    const Doubles& index, const Doubles& second, const Doubles& values, double fill,
                                    bool nearest) {
    const HostMatrix held[] = {hostMatrix(points, 0), hostMatrix(nodes, 1), hostMatrix(queries, 2)};
    const auto dim = static_cast<int32_t>(held[0].shape(0));
    const int64_t count = index.size();
    const int64_t width = held[1].shape(1);
    if (!nearest && (held[2].shape(0) != dim || held[2].shape(1) != count))
        throw py::value_error("the queries need as many rows as the points, a column per answer");
    if (!nearest && width != dim + 1 && width != halbrin::quadraticNodes(dim))
        throw py::value_error("the nodes need dim+1 columns, or those of a quadratic element");
    if (second.size() != count * (nearest ? 1 : dim + 1)) throw py::value_error("the answers need one row per query");
    if (values.ndim() != 2) throw py::value_error("values is a table");
    py::array_t<double> out({static_cast<py::ssize_t>(count), values.shape(1)});
    const halbrin::engine::MeshView mesh{dim, static_cast<int32_t>(held[0].shape(1)), held[0].data(),
                                         static_cast<int32_t>(held[1].shape(0)), held[1].data()};
    const auto table = halbrin::TableView::rowMajor(values.data(), values.shape(0), values.shape(1));
    const auto span = halbrin::TableSpan::rowMajor(out.mutable_data(), count, values.shape(1));
    const py::gil_scoped_release release;
    if (nearest)
        halbrin::interpolateNearest(index.data(), second.data(), table, span, fill);
    else if (width == dim + 1)
        halbrin::interpolateLinear(mesh, {count, held[2].data()}, index.data(), second.data(), table, span, fill);
    else
        halbrin::interpolateQuadratic(mesh, {count, held[2].data()}, index.data(), second.data(), held[1].data(), table,
                                      span, fill);
    return out;
}

using Hints = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

// A mesh prepared once for the exact search (face/search.h), from the
// module's inputs: searched from any thread, with the GIL released.
class Prepared {
public:
    Prepared(const py::handle& points, const py::handle& table) {
        const HostMatrix held[] = {hostMatrix(points, 0), hostMatrix(table, 1)};
        const halbrin::MeshMatrices mesh{viewOf(held[0]), viewOf(held[1])};
        numSimplices_ = held[1].shape(0);
        {
            const py::gil_scoped_release release;
            prepared_ = halbrin::prepare(mesh);
        }
        if (!prepared_) throw py::value_error("the simplex table needs one column more than the points have rows");
    }

    py::tuple search(const py::handle& queries, const std::string& mode, bool second, int32_t jobs,
                     const std::optional<Hints>& hint, const std::string& func) const {
        const HostMatrix q = hostMatrix(queries, 0);
        if (jobs < 0)
            throw py::value_error("jobs must be 0 (as the machine allows) or more, not " + std::to_string(jobs));
        halbrin::SearchOptions options{modeNamed(mode), second, halbrin::QueryOrder::input, true};
        options.jobs = jobs;
        options.hostNumbers = false;
        if (hint) {
            options.hint = {hint->data(), static_cast<size_t>(hint->size())};
            halbrin::checks::hints(func.c_str(), options.hint, q.shape(1), numSimplices_);
        }
        std::atomic<bool> cancel{false};
        options.cancel = &cancel;
        halbrin::Answers answers =
            releasedAndInterruptible([&] { return halbrin::search(*prepared_, viewOf(q), options); }, &cancel);
        return resultOf(std::move(answers), options.mode);
    }

    py::tuple bytes() const {
        const halbrin::PreparedBytes b = halbrin::preparedBytes(*prepared_);
        return py::make_tuple(b.mesh, b.index);
    }

private:
    std::shared_ptr<const halbrin::PreparedMesh> prepared_;
    int64_t numSimplices_ = 0;
};

}  // namespace

PYBIND11_MODULE(_halbrin, m) {
    m.doc() = "Compiled half of halbrin: calls a module through the host's embedding API.";
#if !defined(_WIN32)
    lookUpSigint();
#endif

    py::register_exception<korvex::LoadError>(m, "LoadError", PyExc_OSError);

    // Modules are the process's (module_choice.h): loaded once each, never unloaded.
    py::class_<korvex::Module, std::unique_ptr<korvex::Module, py::nodelete>>(m, "Module",
                                                                              "A module file loaded into the host.")
        .def(py::init([](const std::string& path, bool byVariable) {
                 // Only called, which is const; pybind11 holds no pointer to const.
                 return const_cast<korvex::Module*>(&halbrin::modules::loadedModule({path, byVariable}));
             }),
             py::arg("path"), py::arg("by_variable") = false,
             "The module file at path, loaded at its first use and kept for the life of the\n"
             "process; LoadError (an OSError) names the file, why, and HALBRIN_MODULE when\n"
             "by_variable.")
        .def_property_readonly("path", &korvex::Module::path, "The file the module came from.")
        .def(
            "call",
            [](const korvex::Module& self, const py::sequence& inputs, int32_t nargout) {
                return callWith(inputs, nargout, [&self](std::span<const korvex::MatrixView> views, int32_t n) {
                    return self.call(views, n);
                });
            },
            py::arg("inputs"), py::arg("nargout"),
            "Calls the module with 2-D float64 Fortran-ordered arrays and nargout requested\n"
            "outputs; returns (outputs, error, warnings).")
        .def("search", &searchWith, py::arg("points"), py::arg("table"), py::arg("queries"), py::arg("mode"),
             py::arg("second"), py::arg("order"), py::arg("complete"), py::arg("jobs") = 0,
             "One search as the command line runs it: the module's inputs (2-D float64\n"
             "Fortran-ordered), mode 'locate', 'nearest' or 'simplex', whether to ask for\n"
             "the second output, order 'input' or 'spatial', whether to run the exact search\n"
             "in place of the module's call, and the number of threads (0: the cores).\n"
             "Returns (index, second, completed, error, warnings), the outputs in input\n"
             "order (None where there are none), completed the number of queries the\n"
             "exact search found (None without it).");

    m.def(
        "choose_module",
        [](const std::string& fallback) {
            const halbrin::modules::ModuleChoice choice = halbrin::modules::chooseModule("", [&] { return fallback; });
            return py::make_tuple(choice.path, choice.byVariable);
        },
        py::arg("fallback"),
        "(path, by_variable): the module file HALBRIN_MODULE names when set and not\n"
        "empty, else fallback; by_variable whether the variable named it.");
    py::class_<Prepared>(m, "Prepared", "A mesh prepared once for the exact search.")
        .def(py::init<const py::handle&, const py::handle&>(), py::arg("points"), py::arg("table"),
             "From the module's first two inputs (2-D float64 Fortran-ordered).")
        .def("search", &Prepared::search, py::arg("queries"), py::arg("mode"), py::arg("second"), py::arg("jobs") = 0,
             py::arg("hint") = py::none(), py::arg("func") = "search",
             "The exact search of queries (ndim-by-n float64 Fortran-ordered), mode 'locate',\n"
             "'nearest' or 'simplex', on jobs threads (0: the cores), each query's search\n"
             "started from hint (int64, a 0-based simplex or -1 per query; None: none),\n"
             "which when wrong raises CheckError naming func; returns as Module.search, but\n"
             "index as 0-based int64 indices, -1 for none.")
        .def("bytes", &Prepared::bytes, "(mesh, index): the bytes of its copy of the mesh and of its index.");

    // The mesh and query checks of the C++ face, worded as it words them, for
    // the package's own calls (halbrin/_checks.py).
    py::register_exception<halbrin::Error>(m, "CheckError", PyExc_ValueError);
    m.def(
        "check_mesh",
        [](const std::string& func, py::array_t<double, py::array::c_style | py::array::forcecast> points,
           py::array_t<int64_t, py::array::c_style | py::array::forcecast> simplices) {
            if (points.ndim() != 2 || simplices.ndim() != 2) throw py::value_error("points and simplices are tables");
            const int dim = static_cast<int>(points.shape(1));
            halbrin::checks::meshRows(func.c_str(), dim, simplices.shape(0), simplices.shape(1));
            if (dim < 1) return;
            const std::span<const int64_t> rows(simplices.data(), static_cast<size_t>(simplices.size()));
            halbrin::checks::meshContent(func.c_str(), {points.data(), static_cast<size_t>(points.size())}, rows, dim);
        },
        py::arg("func"), py::arg("points"), py::arg("simplices"),
        "Raises CheckError (the message) for simplices of the wrong width, a vertex index\n"
        "outside the points, or a vertex with a coordinate that is not finite.");
    m.def(
        "check_indices",
        [](const std::string& func, py::array_t<int64_t, py::array::c_style | py::array::forcecast> simplices,
           int64_t npoints) {
            if (simplices.ndim() != 2) throw py::value_error("simplices is a table");
            const std::span<const int64_t> rows(simplices.data(), static_cast<size_t>(simplices.size()));
            halbrin::checks::vertexIndices(func.c_str(), rows, npoints, simplices.shape(1));
        },
        py::arg("func"), py::arg("simplices"), py::arg("npoints"),
        "Raises CheckError for a vertex index outside 0 to npoints-1.");
    m.def("flat_points", &halbrin::checks::flatPoints, py::arg("width"), py::arg("simplex_width"), py::arg("rows"),
          py::arg("third_is_zero"),
          "Whether points of width coordinates, under simplices of simplex_width vertices,\n"
          "are a 2-D mesh written with z = 0 (the third column 0 everywhere).");
    m.def("flat_queries", &halbrin::checks::flatQueries, py::arg("width"), py::arg("dim"), py::arg("simplex_width"),
          py::arg("rows"), py::arg("third_is_zero"),
          "Whether queries of width coordinates are 2-D ones with z = 0, against dim-D\n"
          "points under simplices of simplex_width vertices.");
    m.def(
        "check_queries",
        [](const std::string& func, int64_t count, int64_t width, int dim, int64_t nsimplices) {
            halbrin::checks::queryRows(func.c_str(), count, width, dim, nsimplices);
        },
        py::arg("func"), py::arg("count"), py::arg("width"), py::arg("dim"), py::arg("nsimplices"),
        "Raises CheckError for queries of another width than the points, or queries\n"
        "with no simplices to find them in.");

    m.attr("MAX_JOBS") = halbrin::kMaxJobs;
    py::list vtkOrder;  // of a tetra10; a triangle6's is its first six
    for (int64_t j = 0; j < halbrin::quadraticNodes(3); ++j) vtkOrder.append(halbrin::vtkNodeOf(j));
    m.attr("VTK_NODE_ORDER") = vtkOrder;
    m.def(
        "indices",
        [](const Doubles& numbers, int64_t count) {
            py::array_t<int64_t> out(numbers.size());
            int64_t* at = out.mutable_data();
            for (py::ssize_t i = 0; i < numbers.size(); ++i)
                at[i] = halbrin::contract::indexOf(numbers.data()[i], count);
            return out;
        },
        py::arg("numbers"), py::arg("count"),
        "The module's 1-based numbers as 0-based indices below count, -1 for none (NaN,\n"
        "a number not whole or outside 1 to count), as the C++ face reads them.");
    m.def("interpolate", &interpolateWith, py::arg("points"), py::arg("nodes"), py::arg("queries"), py::arg("index"),
          py::arg("second"), py::arg("values"), py::arg("fill"), py::arg("nearest"),
          "The values at the queries of a search's answers, as the command weighs them:\n"
          "points, nodes and queries as the module takes them, index the 1-based answers,\n"
          "second locate's coordinates (a row per query) or nearest's squared distances,\n"
          "values a table with a row per point. Returns the queries' rows of values.");

    m.def(
        "call_builtin",
        [](const std::string& name, const py::sequence& inputs, int32_t nargout) {
            return callWith(inputs, nargout, [&name](std::span<const korvex::MatrixView> views, int32_t n) {
                return korvex::callBuiltin(name, views, n);
            });
        },
        py::arg("name"), py::arg("inputs"), py::arg("nargout"),
        "Runs a host built-in (\"sparse\", \"mldivide\") as a module's call-back would;\n"
        "same arguments and result as Module.call.");
}
