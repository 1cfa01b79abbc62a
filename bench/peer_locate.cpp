// peer_locate: the C++ peers of the comparison, timed on a cached workload.
//
//   peer_locate METHOD POINTS QUERIES [--budget S] [--reps R] [--out FILE]
//               [--simplices FILE --found FILE] [--particles N]
//
// METHOD is one of
//   cgal-hierarchy  CGAL's Delaunay hierarchy locate (2-D: Triangulation_hierarchy_2,
//                   3-D: Delaunay_triangulation_3 with Fast_location), no hint;
//   cgal-hint       CGAL's plain Delaunay locate, starting from the previous answer;
//   cgal-particles  the same locate for N particles stepped along paths: QUERIES
//                   holds step after step, N positions each, and each particle's
//                   face (cell) of the previous step is its hint. The first step,
//                   located without hints, is not timed; a pass is every later
//                   step, one call of N locates each, and the figure is the
//                   median ns per call over --reps passes (no budget: every
//                   pass covers all the steps);
//   floor           one containment test of the known simplex per query: the
//                   (dim+1)-square barycentric system solved by LU with partial
//                   pivoting on the stack, the least a locator that must prove
//                   containment can do (needs --simplices and --found).
// The CGAL triangulations are built from POINTS, untimed. The program prints
// one JSON object: the method, the timing (bench/timing.h), and how many
// queries were not located. With --out, the located simplices of the last pass
// (cgal-particles: of the last step) go to FILE as a (dim+1) x count binary matrix of sorted 0-based vertex
// numbers (NaN for a query outside the hull), so that the caller can check the
// answers against scipy's.
#include "options.h"
#include "timing.h"
#include "workload.h"

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Delaunay_triangulation_3.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_hierarchy_2.h>
#include <CGAL/Triangulation_hierarchy_vertex_base_2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using HierarchyVertex2 = CGAL::Triangulation_hierarchy_vertex_base_2<CGAL::Triangulation_vertex_base_2<K>>;
using Hierarchy2 = CGAL::Triangulation_hierarchy_2<
    CGAL::Delaunay_triangulation_2<K, CGAL::Triangulation_data_structure_2<HierarchyVertex2>>>;
using Plain2 = CGAL::Delaunay_triangulation_2<K>;
using Hierarchy3 = CGAL::Delaunay_triangulation_3<K, CGAL::Default, CGAL::Fast_location>;
using Plain3 = CGAL::Delaunay_triangulation_3<K>;

struct Settings {
    double budget = 1.0;
    int reps = 5;
    std::string out;
};

template <class Point>
Point pointAt(const bench::MatrixFile& m, int64_t col) {
    const double* c = &m.data[static_cast<size_t>(col * m.rows)];
    if constexpr (Point::Ambient_dimension::value == 2)
        return Point(c[0], c[1]);
    else
        return Point(c[0], c[1], c[2]);
}

// Writes the sorted 0-based vertex numbers of each located simplex.
template <class Tri, class Handle>
void writeAnswers(const std::string& path, const Tri& t, const bench::MatrixFile& points,
                  const std::vector<Handle>& answers) {
    constexpr size_t dim = Tri::Point::Ambient_dimension::value;
    using Key = std::array<double, dim>;
    std::map<Key, double> number;
    for (int64_t j = 0; j < points.cols; ++j) {
        Key key{};
        for (size_t k = 0; k < dim; ++k) key[k] = points.at(static_cast<int64_t>(k), j);
        number[key] = static_cast<double>(j);
    }
    std::vector<double> data;
    data.reserve(answers.size() * (dim + 1));
    for (const Handle& h : answers) {
        std::array<double, dim + 1> ids{};
        for (size_t i = 0; i <= dim; ++i) {
            ids[i] = std::numeric_limits<double>::quiet_NaN();
            if (t.is_infinite(h)) continue;
            const auto& p = h->vertex(static_cast<int>(i))->point();
            Key key{};
            for (size_t k = 0; k < dim; ++k) key[k] = CGAL::to_double(p[static_cast<int>(k)]);
            ids[i] = number.at(key);
        }
        std::sort(ids.begin(), ids.end());
        data.insert(data.end(), ids.begin(), ids.end());
    }
    bench::writeMatrixFile(path, static_cast<int32_t>(dim + 1), static_cast<int32_t>(answers.size()), data);
}

// Builds the triangulation of the points and times locate over the queries.
template <class Tri, bool kHint>
void runCgal(const char* method, const bench::MatrixFile& points, const bench::MatrixFile& queries, const Settings& s) {
    using Point = typename Tri::Point;
    using Handle = decltype(std::declval<Tri&>().locate(std::declval<Point>()));
    const auto built = std::chrono::steady_clock::now();
    std::vector<Point> vertices;
    vertices.reserve(static_cast<size_t>(points.cols));
    for (int64_t j = 0; j < points.cols; ++j) vertices.push_back(pointAt<Point>(points, j));
    Tri t;
    t.insert(vertices.begin(), vertices.end());
    const double buildSeconds = bench::secondsSince(built);

    std::vector<Point> q;
    q.reserve(static_cast<size_t>(queries.cols));
    for (int64_t j = 0; j < queries.cols; ++j) q.push_back(pointAt<Point>(queries, j));
    std::vector<Handle> answers(q.size());
    int64_t located = 0;
    auto run = [&](int64_t count) {
        Handle h = answers.empty() ? Handle() : t.locate(q.front());
        for (int64_t i = 0; i < count; ++i) {
            if constexpr (kHint)
                h = t.locate(q[static_cast<size_t>(i)], h);
            else
                h = t.locate(q[static_cast<size_t>(i)]);
            answers[static_cast<size_t>(i)] = h;
        }
        located = count;
    };
    const bench::Timing timing = bench::measure(run, queries.cols, s.budget, s.reps);
    answers.resize(static_cast<size_t>(located));
    int64_t outside = 0;
    for (const Handle& h : answers) outside += t.is_infinite(h) ? 1 : 0;
    if (!s.out.empty()) writeAnswers(s.out, t, points, answers);
    std::printf(
        "{\"method\": \"%s\", \"dim\": %d, \"build_seconds\": %.6f, %s, "
        "\"outside\": %lld}\n",
        method, points.rows, buildSeconds, bench::timingJson(timing).c_str(), static_cast<long long>(outside));
}

// Locates particles stepped along their paths, each from its face of the
// previous step, and times the steps after the first (see the header).
template <class Tri>
void runParticles(const bench::MatrixFile& points, const bench::MatrixFile& paths, int64_t particles,
                  const Settings& s) {
    using Point = typename Tri::Point;
    using Handle = decltype(std::declval<Tri&>().locate(std::declval<Point>()));
    const int64_t steps = paths.cols / particles;
    std::vector<Point> vertices;
    vertices.reserve(static_cast<size_t>(points.cols));
    for (int64_t j = 0; j < points.cols; ++j) vertices.push_back(pointAt<Point>(points, j));
    Tri t;
    t.insert(vertices.begin(), vertices.end());
    std::vector<Point> at;
    at.reserve(static_cast<size_t>(paths.cols));
    for (int64_t j = 0; j < paths.cols; ++j) at.push_back(pointAt<Point>(paths, j));

    const auto n = static_cast<size_t>(particles);
    std::vector<Handle> first(n), face(n);
    for (size_t i = 0; i < n; ++i) first[i] = t.locate(at[i]);
    int64_t changed = 0;  // particle steps that left their previous face, in the last pass
    auto pass = [&] {
        face = first;
        changed = 0;
        for (int64_t step = 1; step < steps; ++step) {
            const Point* p = &at[static_cast<size_t>(step * particles)];
            for (size_t i = 0; i < n; ++i) {
                const Handle h = t.locate(p[i], face[i]);
                changed += h != face[i] ? 1 : 0;
                face[i] = h;
            }
        }
    };
    pass();  // warm-up
    std::vector<double> samples;
    for (int r = 0; r < s.reps; ++r) {
        const auto start = std::chrono::steady_clock::now();
        pass();
        samples.push_back(bench::secondsSince(start) * 1e9 / static_cast<double>(steps - 1));
    }
    int64_t outside = 0;
    for (const Handle& h : face) outside += t.is_infinite(h) ? 1 : 0;
    if (!s.out.empty()) writeAnswers(s.out, t, points, face);
    std::string list;
    for (size_t i = 0; i < samples.size(); ++i) list += (i ? ", " : "") + std::to_string(samples[i]);
    std::printf(
        "{\"method\": \"cgal-particles\", \"dim\": %d, \"particles\": %lld, \"calls\": %lld, "
        "\"ns_per_call\": %.1f, \"samples\": [%s], \"changed_fraction\": %.4f, \"outside\": %lld}\n",
        points.rows, static_cast<long long>(particles), static_cast<long long>(steps - 1), bench::median(samples),
        list.c_str(), static_cast<double>(changed) / static_cast<double>((steps - 1) * particles),
        static_cast<long long>(outside));
}

// True when query q lies in simplex s (coordinates >= tol), by solving the
// barycentric system [1 ... 1; vertices] * lambda = [1; q] with partial pivoting.
template <size_t N>
bool knownSimplexContains(const bench::MatrixFile& points, const bench::MatrixFile& simplices, int64_t s,
                          const double* q, double tol) {
    double a[N][N];
    double b[N];
    for (size_t c = 0; c < N; ++c) {
        const double number = simplices.data[static_cast<size_t>(s) + c * static_cast<size_t>(simplices.rows)];
        const double* v = &points.data[(static_cast<size_t>(number) - 1) * (N - 1)];
        a[0][c] = 1.0;
        for (size_t k = 0; k + 1 < N; ++k) a[1 + k][c] = v[k];
    }
    b[0] = 1.0;
    for (size_t k = 0; k + 1 < N; ++k) b[1 + k] = q[k];
    for (size_t k = 0; k < N; ++k) {
        size_t p = k;
        for (size_t i = k + 1; i < N; ++i)
            if (std::fabs(a[i][k]) > std::fabs(a[p][k])) p = i;
        if (p != k) {
            for (size_t j = 0; j < N; ++j) std::swap(a[k][j], a[p][j]);
            std::swap(b[k], b[p]);
        }
        for (size_t i = k + 1; i < N; ++i) {
            const double f = a[i][k] / a[k][k];
            for (size_t j = k + 1; j < N; ++j) a[i][j] -= f * a[k][j];
            b[i] -= f * b[k];
        }
    }
    for (size_t i = N; i-- > 0;) {
        double x = b[i];
        for (size_t j = i + 1; j < N; ++j) x -= a[i][j] * b[j];
        b[i] = x / a[i][i];
    }
    for (size_t j = 0; j < N; ++j)
        if (!(b[j] >= tol)) return false;  // a NaN fails too
    return true;
}

template <size_t N>
void runFloor(const bench::MatrixFile& points, const bench::MatrixFile& queries, const bench::MatrixFile& simplices,
              const bench::MatrixFile& found, const Settings& s) {
    const double tol = -static_cast<double>(N) * std::sqrt(std::numeric_limits<double>::epsilon());
    int64_t inside = 0;
    auto run = [&](int64_t count) {
        inside = 0;
        for (int64_t i = 0; i < count; ++i) {
            const auto simplex = static_cast<int64_t>(found.data[static_cast<size_t>(i)]) - 1;
            inside += knownSimplexContains<N>(points, simplices, simplex,
                                              &queries.data[static_cast<size_t>(i) * (N - 1)], tol);
        }
    };
    const bench::Timing timing = bench::measure(run, queries.cols, s.budget, s.reps);
    std::printf("{\"method\": \"floor\", \"dim\": %d, %s, \"outside\": %lld}\n", points.rows,
                bench::timingJson(timing).c_str(), static_cast<long long>(timing.count - inside));
}

int run(int argc, char** argv) {
    const bench::Options opt(argc, argv, {"budget", "reps", "out", "simplices", "found", "particles"});
    if (opt.positional.size() != 3)
        throw std::invalid_argument(
            "usage: peer_locate cgal-hierarchy|cgal-hint|cgal-particles|floor POINTS QUERIES [--budget S] "
            "[--reps R] [--out FILE] [--simplices FILE --found FILE] [--particles N]");
    const std::string& method = opt.positional[0];
    Settings s;
    s.budget = opt.number("budget", s.budget, 0.0, 1e6);
    s.reps = static_cast<int>(opt.number("reps", s.reps, 1, 1000));
    s.out = opt.text("out", "");
    const bench::MatrixFile points = bench::readMatrixFile(opt.positional[1]);
    const bench::MatrixFile queries = bench::readMatrixFile(opt.positional[2]);
    const int dim = points.rows;
    if (dim != 2 && dim != 3) throw std::invalid_argument(opt.positional[1] + ": points must have 2 or 3 rows");
    if (queries.rows != dim)
        throw std::invalid_argument(opt.positional[2] + ": queries must have " + std::to_string(dim) +
                                    " rows like the points");
    if (method == "cgal-hierarchy") {
        dim == 2 ? runCgal<Hierarchy2, false>(method.c_str(), points, queries, s)
                 : runCgal<Hierarchy3, false>(method.c_str(), points, queries, s);
    } else if (method == "cgal-hint") {
        dim == 2 ? runCgal<Plain2, true>(method.c_str(), points, queries, s)
                 : runCgal<Plain3, true>(method.c_str(), points, queries, s);
    } else if (method == "cgal-particles") {
        if (!opt.has("particles")) throw std::invalid_argument("cgal-particles needs --particles");
        const double count = opt.number("particles", 0, 1, 1e9);
        if (count != std::floor(count)) throw std::invalid_argument("option --particles: not a whole number");
        const auto particles = static_cast<int64_t>(count);
        if (queries.cols % particles != 0 || queries.cols / particles < 2)
            throw std::invalid_argument(opt.positional[2] + ": " + std::to_string(queries.cols) +
                                        " positions are not two or more steps of " + std::to_string(particles) +
                                        " particles");
        dim == 2 ? runParticles<Plain2>(points, queries, particles, s)
                 : runParticles<Plain3>(points, queries, particles, s);
    } else if (method == "floor") {
        if (!opt.has("simplices") || !opt.has("found"))
            throw std::invalid_argument("floor needs --simplices and --found");
        const bench::MatrixFile simplices = bench::readMatrixFile(opt.text("simplices", ""));
        const bench::MatrixFile found = bench::readMatrixFile(opt.text("found", ""));
        if (simplices.cols != dim + 1)
            throw std::invalid_argument(opt.text("simplices", "") + ": simplices must have " + std::to_string(dim + 1) +
                                        " columns");
        if (found.rows * found.cols != queries.cols)
            throw std::invalid_argument(opt.text("found", "") + ": one simplex per query expected");
        for (double f : found.data)
            if (!(f >= 1 && f <= simplices.rows))
                throw std::invalid_argument(opt.text("found", "") + ": simplex number out of range");
        for (double v : simplices.data)
            if (!(v >= 1 && v <= points.cols))
                throw std::invalid_argument(opt.text("simplices", "") + ": vertex number out of range");
        dim == 2 ? runFloor<3>(points, queries, simplices, found, s)
                 : runFloor<4>(points, queries, simplices, found, s);
    } else {
        throw std::invalid_argument("unknown method '" + method + "'");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return bench::runMain("peer_locate", run, argc, argv); }
