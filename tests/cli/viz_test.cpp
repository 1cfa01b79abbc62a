// Unit tests of the --svg and --vtk writers: how the picture frames and draws
// a mesh and its queries, and how the files are named. That the files load in
// real readers and renderers is checked end to end by viz_readers_test.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "io/output_sink.h"
#include "viz/scene.h"
#include "viz/svg_picture.h"
#include "viz/view_files.h"
#include "viz/vtu_files.h"

namespace halbrin::viz {
namespace {

// Used in index for a query that found nothing, and in queries for a coordinate that has no place
// in the picture.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A mesh and its queries, owning the arrays a Scene points at.
struct Fixture {
    int dim = 2;
    std::vector<double> points;
    std::vector<std::vector<int>> simplices;  // 1-based, one row per simplex
    std::vector<double> queries;
    Report report = Report::locate;
    std::vector<double> index;
    std::vector<double> second;
    std::vector<double> columns;  // simplices column after column, as the Scene reads them
    std::vector<PointField> fields;
    std::vector<PointField> queryFields;

    Scene scene() {
        const size_t m = simplices.size();
        columns.assign(m * static_cast<size_t>(dim + 1), 0);
        for (size_t s = 0; s < m; ++s)
            for (size_t c = 0; c <= static_cast<size_t>(dim); ++c) columns[s + c * m] = simplices[s][c];
        return Scene{dim,    points,     static_cast<int64_t>(m), columns, queries, report, index, second,
                     fields, queryFields};
    }
};

// The unit square cut along its diagonal, with three queries found in
// triangle 1, 1 and 2 and one beyond it.
Fixture twoTriangles() {
    Fixture f;
    f.points = {0, 0, 1, 0, 1, 1, 0, 1};
    f.simplices = {{1, 2, 3}, {1, 3, 4}};
    f.queries = {0.75, 0.25, 0.6, 0.1, 0.25, 0.75, 2, 0.5};
    // One entry per query, in order: the last query, (2, 0.5), lies outside the square and so has
    // NaN.
    f.index = {1, 1, 2, kNaN};
    return f;
}

// An n-by-n grid of unit squares, each cut into two triangles.
Fixture grid(int n) {
    Fixture f;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) f.points.insert(f.points.end(), {double(i), double(j)});
    // The number, from 1, of grid vertex (i, j), in the order the loops above append the points: x
    // runs fastest, n + 1 points to a row. For n = 10, v(1, 2) = 2 * 11 + 1 + 1 = 24. Changing the
    // loop order means changing this too.
    auto v = [n](int i, int j) { return j * (n + 1) + i + 1; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Both triangles of a square use the diagonal from (i, j) to (i + 1, j + 1), so it is
            // an interior edge. grid(10) has 320 edges: 40 on the boundary and 280 that belong to
            // two triangles each.
            f.simplices.push_back({v(i, j), v(i + 1, j), v(i + 1, j + 1)});
            f.simplices.push_back({v(i, j), v(i + 1, j + 1), v(i, j + 1)});
        }
    return f;
}

// What lies between <g id="ID" and its </g>.
std::string group(const std::string& svg, const std::string& id) {
    // The closing quote after the id keeps one id from matching the start of a longer one. The
    // text ends at the first closing tag, so a group nested inside would cut it short. A missing
    // group gives "", which callers can test for.
    const size_t start = svg.find("<g id=\"" + id + "\"");
    if (start == std::string::npos) return "";
    return svg.substr(start, svg.find("</g>", start) - start);
}

// Counts occurrences that do not overlap. The text sought must not be empty, because the search
// would then never move forward.
size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The numbers in text, in order: every run of digits, with a '-' or '.' in it.
std::vector<double> numbersIn(const std::string& text) {
    std::vector<double> out;
    for (size_t i = 0; i < text.size();) {
        // The set includes 'e' for exponents, but no '+'. Numbers need a separator between them:
        // "1-2" is a single run, of which std::stod reads only the 1.
        const size_t end = text.find_first_not_of("-.0123456789e", i);
        const size_t stop = end == std::string::npos ? text.size() : end;
        // A run without a digit, such as the 'e' of a word or a lone '-', is skipped, since
        // std::stod would throw on it.
        if (stop > i && text.find_first_of("0123456789", i) < stop) out.push_back(std::stod(text.substr(i, stop - i)));
        i = stop == i ? i + 1 : stop;
    }
    return out;
}

// The attribute d of the first path in text.
std::string pathData(const std::string& text) {
    // The space before the d matters: without it the search would also match the end of an id
    // attribute.
    const size_t at = text.find(" d=\"");
    if (at == std::string::npos) return "";
    return text.substr(at + 4, text.find('"', at + 4) - at - 4);
}

using Point = std::pair<int64_t, int64_t>;  // hundredths of a pixel
using Segment = std::pair<Point, Point>;    // ends in order

// Whole hundredths make positions comparable with ==, so a coordinate read back from the text and
// one computed from the Frame meet as equal integers instead of nearly equal doubles.
Point hundredths(double x, double y) { return {std::llround(x * 100), std::llround(y * 100)}; }
// Puts the smaller end first, so that an edge has one key whichever way a triangle or a path runs
// along it.
Segment segment(Point a, Point b) { return a < b ? Segment{a, b} : Segment{b, a}; }

// The segments a path of runs, "M x y l dx dy dx dy ... M ...", draws.
std::vector<Segment> segmentsOfRuns(const std::string& d) {
    std::vector<Segment> out;
    for (size_t m = d.find('M'); m != std::string::npos;) {
        const size_t l = d.find('l', m), next = d.find('M', m + 1);
        const std::vector<double> start = numbersIn(d.substr(m + 1, l - m - 1));
        const std::vector<double> steps =
            numbersIn(d.substr(l + 1, next == std::string::npos ? std::string::npos : next - l - 1));
        Point at = hundredths(start.at(0), start.at(1));
        for (size_t k = 0; k + 1 < steps.size(); k += 2) {
            const Point to{at.first + std::llround(steps[k] * 100), at.second + std::llround(steps[k + 1] * 100)};
            out.push_back(segment(at, to));
            at = to;
        }
        m = next;
    }
    return out;
}

// The number in attribute name of element.
double attribute(const std::string& element, const std::string& name) {
    // The leading space keeps a search for "x" from matching inside "cx". The 3 added below covers
    // that space, the equals sign and the opening quote. A missing attribute throws, so it cannot
    // pass for a coordinate of 0.
    const size_t at = element.find(" " + name + "=\"");
    if (at == std::string::npos) throw std::runtime_error("no attribute " + name + " in " + element);
    return std::stod(element.substr(at + name.size() + 3));
}

// The segments of "<line x1 y1 x2 y2/>" elements.
std::vector<Segment> segmentsOfLines(const std::string& text) {
    std::vector<Segment> out;
    for (size_t at = text.find("<line "); at != std::string::npos; at = text.find("<line ", at + 1)) {
        const std::string line = text.substr(at, text.find("/>", at) - at);
        out.push_back(segment(hundredths(attribute(line, "x1"), attribute(line, "y1")),
                              hundredths(attribute(line, "x2"), attribute(line, "y2"))));
    }
    return out;
}

// Every edge of the fixture's triangles as pixel segments, with the number of
// triangles it belongs to.
std::map<Segment, int> edgesOf(const Fixture& f, const Frame& frame) {
    std::map<Segment, int> edges;
    auto at = [&](int v) {
        const double* p = &f.points[static_cast<size_t>(v - 1) * 2];
        return hundredths(frame.x(p[0]), frame.y(p[1]));
    };
    for (const auto& t : f.simplices)
        for (int c = 0; c < 3; ++c)
            ++edges[segment(at(t[static_cast<size_t>(c)]), at(t[static_cast<size_t>((c + 1) % 3)]))];
    return edges;
}

// Each edge is drawn exactly once, in the group that says whether it is on the
// boundary; small meshes as <line>s, larger ones as one path of runs.
TEST(SvgPicture, DrawsEveryEdgeOnceAndTheBoundaryApart) {
    const struct {
        const char* name;
        Fixture fixture;
        bool asLines;
    } cases[] = {
        {"two triangles", twoTriangles(), true},
        {"grid of 200 triangles", grid(10), true},
        {"grid of 1800 triangles", grid(30), false},
    };
    // A copy, not a reference: scene() writes to the fixture, and the array is const. The copy
    // lives through the whole pass, as the Scene made from it requires.
    for (auto c : cases) {
        const Scene scene = c.fixture.scene();
        const std::string svg = svgPicture(scene);
        const std::map<Segment, int> expected = edgesOf(c.fixture, frameOf(scene));
        // Multisets, so that an edge drawn twice differs from the expected single one; a set would
        // hide the repeat.
        std::multiset<Segment> interior, boundary;
        for (const char* id : {"edges", "boundary"}) {
            const std::string g = group(svg, id);
            ASSERT_FALSE(g.empty()) << c.name << ": no group " << id;
            EXPECT_EQ(countOf(g, "<path"), c.asLines ? 0u : 1u) << c.name << " " << id;
            const auto drawn = c.asLines ? segmentsOfLines(g) : segmentsOfRuns(pathData(g));
            (std::string(id) == "edges" ? interior : boundary).insert(drawn.begin(), drawn.end());
        }
        std::multiset<Segment> expectInterior, expectBoundary;
        for (const auto& [s, n] : expected) (n == 1 ? expectBoundary : expectInterior).insert(s);
        EXPECT_EQ(interior, expectInterior) << c.name;
        EXPECT_EQ(boundary, expectBoundary) << c.name;
    }
}

TEST(SvgPicture, FramesVerticesAndQueriesWithAMarginAndPutsPlusYUp) {
    Fixture f = twoTriangles();  // x from 0 to 2 (the query beyond), y from 0 to 1
    const Frame frame = frameOf(f.scene());
    // The frame covers x from 0 to 2 and y from 0 to 1, widened on every side by the same margin.
    // The longer side with its two margins therefore sets the scale in pixels per unit.
    const double margin = kMarginFraction * 2;  // of the longer side, 2
    const double scale = kPlotSide / (2 + 2 * margin);
    EXPECT_EQ(frame.width, 1000);
    EXPECT_EQ(frame.plotHeight, static_cast<int>(std::ceil((1 + 2 * margin) * scale)));
    EXPECT_EQ(frame.height, frame.plotHeight + kLegendHeight);
    EXPECT_NEAR(frame.x(0), margin * scale, 1e-9);
    EXPECT_NEAR(frame.x(2), 1000 - margin * scale, 1e-9);
    EXPECT_NEAR(frame.y(1), margin * scale, 0.5);  // the top: the plot height is rounded up
    // Pixel rows count downwards, so y = 0 has to land one unit's worth of pixels below y = 1.
    EXPECT_NEAR(frame.y(0) - frame.y(1), scale, 1e-9);

    // A tall, narrow mesh keeps its shape and sits in the middle of the
    // picture, which is wide enough for the legend.
    Fixture tall;
    // One unit wide and ten high: the height sets the scale, and the width that follows from it is
    // less than kMinWidth. The spare width is shared between both sides, which puts x = 0.5 at the
    // middle, and a unit stays equally long on both axes.
    tall.points = {0, 0, 1, 0, 0, 10};
    tall.simplices = {{1, 2, 3}};
    const Frame t = frameOf(tall.scene());
    EXPECT_EQ(t.width, kMinWidth);
    EXPECT_EQ(t.plotHeight, 1000);
    EXPECT_NEAR(t.x(0.5), kMinWidth / 2.0, 1e-9);
    EXPECT_NEAR(t.x(1) - t.x(0), t.y(0) - t.y(1), 1e-9);
}

// Each case would break a plain division by the extent: there is no extent, it is zero, or it
// overflows. From -1.5e308 to 1.5e308 is 3e308, beyond the largest double of about 1.8e308, so
// subtracting the ends gives Inf.
TEST(SvgPicture, FramesDegenerateAndNonFiniteInputsWithoutFault) {
    const struct {
        const char* name;
        std::vector<double> points;
        std::vector<double> queries;
    } cases[] = {
        {"nothing", {}, {}},
        {"one point", {3, 4}, {}},
        {"points on a line", {0, 0, 5, 0}, {}},
        {"non-finite queries", {0, 0, 1, 1}, {kNaN, 0, std::numeric_limits<double>::infinity(), 1, 1e308, -1e308}},
        {"coordinates near the double's limits", {-1.5e308, -1.5e308, 1.5e308, 1.5e308}, {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.points = c.points;
        f.queries = c.queries;
        f.index.assign(c.queries.size() / 2, kNaN);
        const Scene scene = f.scene();
        const Frame frame = frameOf(scene);
        EXPECT_GE(frame.width, kMinWidth) << c.name;
        EXPECT_GT(frame.plotHeight, 0) << c.name;
        EXPECT_LE(frame.plotHeight, 1000) << c.name;
        for (size_t k = 0; k < c.points.size(); k += 2) {
            EXPECT_TRUE(std::isfinite(frame.x(c.points[k])) && std::isfinite(frame.y(c.points[k + 1]))) << c.name;
            EXPECT_GE(frame.x(c.points[k]), 0) << c.name;
            EXPECT_LE(frame.y(c.points[k + 1]), frame.plotHeight) << c.name;
        }
        const std::string svg = svgPicture(scene);
        EXPECT_EQ(svg.find("nan"), std::string::npos) << c.name;
        EXPECT_EQ(svg.find("inf"), std::string::npos) << c.name;
        // The closing quote limits this to attribute values, because the legend itself contains
        // the text "not found (NaN)".
        EXPECT_EQ(svg.find("NaN\""), std::string::npos) << c.name;
    }
}

// Found queries are discs, the others crosses, each at the query's place; the
// legend counts every query, drawn or not.
TEST(SvgPicture, MarksEachQueryByOutcomeAndCountsThemInTheLegend) {
    Fixture f = twoTriangles();
    // The index needs an entry for this query as well, to stay in step with the queries. It raises
    // the legend's total to 5 and its not found count to 2, while the picture still has a single
    // cross.
    f.queries.insert(f.queries.end(), {kNaN, kNaN});  // not drawn, but counted
    f.index.push_back(kNaN);
    const Scene scene = f.scene();
    const Frame frame = frameOf(scene);
    const std::string svg = svgPicture(scene);

    const std::vector<double> discs = [&] {
        std::vector<double> xy;
        const std::string g = group(svg, "found");
        for (size_t at = g.find("<circle "); at != std::string::npos; at = g.find("<circle ", at + 1)) {
            const std::string circle = g.substr(at, g.find("/>", at) - at);
            xy.insert(xy.end(), {attribute(circle, "cx"), attribute(circle, "cy")});
        }
        return xy;
    }();
    ASSERT_EQ(discs.size(), 6u);
    // The first three queries are the found ones, and their discs are expected in query order.
    // Coordinates written to a hundredth of a pixel are off by at most 0.005, hence the tolerance
    // of 0.006.
    for (size_t q = 0; q < 3; ++q) {
        EXPECT_NEAR(discs[2 * q], frame.x(f.queries[2 * q]), 0.006) << q;
        EXPECT_NEAR(discs[2 * q + 1], frame.y(f.queries[2 * q + 1]), 0.006) << q;
    }
    // One cross: two strokes through (2, 0.5), drawn twice (halo, then colour).
    const std::string crosses = group(svg, "not-found");
    EXPECT_EQ(countOf(crosses, "<path"), 2u);
    // Starting at the coloured stroke skips the halo's path. This relies on the stroke attribute
    // standing before d in the element. The eight numbers are the x and y of both ends of two
    // strokes, so the mean of the first two ends is the centre of the cross.
    const std::vector<double> ends = numbersIn(pathData(crosses.substr(crosses.find("stroke=\"#D55E00\""))));
    ASSERT_EQ(ends.size(), 8u);
    EXPECT_NEAR((ends[0] + ends[2]) / 2, frame.x(2), 0.006);
    EXPECT_NEAR((ends[1] + ends[3]) / 2, frame.y(0.5), 0.006);

    const std::string legend = group(svg, "legend");
    EXPECT_NE(legend.find(">found: 3<"), std::string::npos) << legend;
    EXPECT_NE(legend.find(">not found (NaN): 2<"), std::string::npos) << legend;
    EXPECT_NE(legend.find(">halbrin locate: 5 queries, 2 triangles, 4 vertices<"), std::string::npos) << legend;
}

// locate and simplex tint each triangle found once; nearest draws a segment
// from each query to its vertex instead.
TEST(SvgPicture, ShowsWhatWasFoundForEachQuery) {
    Fixture located = twoTriangles();
    const std::string svg = svgPicture(located.scene());
    // Each tinted triangle is one closed outline ending in Z. Queries 1 and 2 both lie in triangle
    // 1, and still it may add only one.
    EXPECT_EQ(countOf(pathData(svg.substr(svg.find("id=\"hits\""))), "Z"), 2u) << "triangles 1 and 2, once each";
    EXPECT_EQ(svg.find("id=\"links\""), std::string::npos);

    Fixture near = twoTriangles();
    near.report = Report::nearest;
    // Vertex numbers now, not triangles. The query outside the square has a nearest vertex too,
    // number 3 at (1, 1), so all four count as found.
    near.index = {2, 2, 4, 3};
    near.second = {0.125, 0.17, 0.125, 1.25};
    const Scene scene = near.scene();
    const Frame frame = frameOf(scene);
    const std::string withLinks = svgPicture(scene);
    EXPECT_EQ(withLinks.find("id=\"hits\""), std::string::npos);
    const std::string links = group(withLinks, "links");
    const std::vector<double> xy = numbersIn(pathData(links));
    // Four links of two ends each, x and y per end: the query first, then its vertex.
    ASSERT_EQ(xy.size(), 16u);
    for (size_t q = 0; q < 4; ++q) {
        const double* vertex = &near.points[static_cast<size_t>(near.index[q] - 1) * 2];
        EXPECT_NEAR(xy[4 * q], frame.x(near.queries[2 * q]), 0.006) << q;
        EXPECT_NEAR(xy[4 * q + 1], frame.y(near.queries[2 * q + 1]), 0.006) << q;
        EXPECT_NEAR(xy[4 * q + 2], frame.x(vertex[0]), 0.006) << q;
        EXPECT_NEAR(xy[4 * q + 3], frame.y(vertex[1]), 0.006) << q;
    }
    EXPECT_EQ(countOf(links, "<circle"), 3u) << "vertices 2, 3 and 4, once each";
    EXPECT_NE(withLinks.find(">found: 4<"), std::string::npos);
}

// The circle elements of text, as their attributes.
std::vector<std::string> circlesIn(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = text.find("<circle "); at != std::string::npos; at = text.find("<circle ", at + 1))
        out.push_back(text.substr(at, text.find("/>", at) - at));
    return out;
}

// The picture of an interpolation colours each query found by its value,
// the lowest the scale's dark end and the highest its light one, a value
// that is no number grey; the legend gives the range and the counts.
TEST(SvgPicture, AnInterpolationColoursEachQueryByItsValue) {
    Fixture f = twoTriangles();
    f.report = Report::interpolate;
    f.queries.insert(f.queries.end(), {0.5, 0.4});  // found, but its value is no number
    f.index.push_back(2);
    const std::vector<double> t{-1, 3, 1, 7, kNaN}, uv{5, 0, 5, 0, 5, 0, 5, 0, 5, 0};
    f.queryFields = {{"T", 1, t}, {"uv", 2, uv}};
    const std::string svg = svgPicture(f.scene());
    EXPECT_EQ(svg.find("id=\"hits\""), std::string::npos);
    const std::vector<std::string> discs = circlesIn(group(svg, "found"));
    ASSERT_EQ(discs.size(), 4u);
    const char* fills[] = {"#440154", "#FDE725", "#21918C", "#9E9E9E"};  // -1, 3, 1 of -1 to 3; NaN
    for (size_t q = 0; q < 4; ++q)
        EXPECT_NE(discs[q].find(std::string("fill=\"") + fills[q] + "\""), std::string::npos) << q;
    EXPECT_EQ(countOf(pathData(group(svg, "not-found")), "M") / 2, 1u) << "query 4, in no simplex";
    const std::string legend = group(svg, "legend");
    for (const char* text : {">T: -1 to 3<", ">in no simplex: 1<", ">no value (NaN): 1<",
                             ">halbrin interpolate: 5 queries, 2 triangles, 4 vertices<"})
        EXPECT_NE(legend.find(text), std::string::npos) << text << " in " << legend;

    // A field of components colours by its first; one value is the scale's middle.
    f.queryFields = {{"uv", 2, uv}};
    const std::string single = svgPicture(f.scene());
    const std::vector<std::string> same = circlesIn(group(single, "found"));
    ASSERT_EQ(same.size(), 4u);
    for (const std::string& disc : same) EXPECT_NE(disc.find("fill=\"#21918C\""), std::string::npos) << disc;
    EXPECT_NE(group(single, "legend").find(">uv_1: 5 to 5<"), std::string::npos);
}

TEST(SvgPicture, RefusesA3DScene) {
    Fixture f;
    f.dim = 3;
    f.points = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    f.simplices = {{1, 2, 3, 4}};
    EXPECT_THROW(svgPicture(f.scene()), std::invalid_argument);
}

// Numbers the module never gives, from an odd module or a table it was not
// asked about, name nothing and reach past no array.
TEST(Scene, NumbersThatNameNothingAreRefused) {
    Fixture f = twoTriangles();
    f.simplices = {{1, 2, 5}, {0, 3, 4}};
    f.index = {2.9, 3, -1, 1e300};
    const Scene s = f.scene();
    EXPECT_EQ(s.vertexOf(0, 1), 1);
    EXPECT_EQ(s.vertexOf(0, 2), kNone);
    EXPECT_EQ(s.vertexOf(1, 0), kNone);
    EXPECT_EQ(s.reported(0), kNone) << "not a whole number: it names nothing";
    EXPECT_EQ(s.reported(1), kNone);
    EXPECT_EQ(s.reported(2), kNone);
    EXPECT_EQ(s.reported(3), kNone);
    EXPECT_TRUE(s.found(3));
    EXPECT_NO_THROW(svgPicture(s));
    EXPECT_THROW(vtuMesh(s), std::invalid_argument);
}

TEST(Vtu, Base64MatchesTheStandardVectors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [bytes, text] : cases) {
        std::string out = "x";
        appendBase64(out, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
        EXPECT_EQ(out, "x" + text) << text;
    }
}

// The base64 text of the DataArray named name in file.
std::string arrayText(const std::string& file, const std::string& name) {
    // The data is the single line after the one with the opening tag. If the name is absent, npos
    // + 1 wraps to 0 and the file's first line comes back, so the comparison fails without reading
    // out of range.
    const std::string open = "Name=\"" + name + "\"";
    const size_t at = file.find('\n', file.find(open)) + 1;
    return file.substr(at, file.find('\n', at) - at);
}

// The text the files give an array of these values: its byte count, then the values.
template <typename T>
std::string arrayOf(const std::vector<T>& values) {
    // The count leaves out its own eight bytes. Count and values are encoded as one run: two
    // int32_t offsets make 8 + 8 = 16 bytes, hence 24 characters. Encoding them apart would put
    // padding in the middle and give other text.
    const uint64_t count = values.size() * sizeof(T);
    std::vector<unsigned char> bytes;
    const auto add = [&](const void* from, size_t n) {
        const auto* p = static_cast<const unsigned char*>(from);
        bytes.insert(bytes.end(), p, p + n);
    };
    add(&count, sizeof count);
    for (const T& v : values) add(&v, sizeof v);
    std::string out;
    appendBase64(out, bytes);
    return out;
}

TEST(Vtu, DeclaresTheCountsAndArraysEachCommandReports) {
    const struct {
        Report report;
        std::vector<std::string> arrays;  // Name="..." of the queries file, in order
    } cases[] = {
        {Report::locate, {"simplex", "found", "barycentric"}},
        {Report::nearest, {"vertex", "found", "squared_distance"}},
        {Report::simplex, {"simplex", "found"}},
        {Report::interpolate, {"found", "T", "uv"}},
    };
    const std::vector<double> t{1, 2, 3, kNaN}, uv{1, -1, 2, -2, 3, -3, 4, -4};
    for (const auto& c : cases) {
        Fixture f = twoTriangles();
        f.report = c.report;
        if (c.report == Report::interpolate) f.queryFields = {{"T", 1, t}, {"uv", 2, uv}};
        const Scene s = f.scene();
        const std::string mesh = vtuMesh(s), queries = vtuQueries(s);
        EXPECT_NE(mesh.find("<Piece NumberOfPoints=\"4\" NumberOfCells=\"2\">"), std::string::npos);
        EXPECT_NE(queries.find("<Piece NumberOfPoints=\"4\" NumberOfCells=\"4\">"), std::string::npos);
        const std::string pointData =
            queries.substr(queries.find("<PointData"), queries.find("</PointData>") - queries.find("<PointData"));
        std::vector<std::string> names;
        static const std::regex name(R"re(Name="([^"]+)")re");
        for (auto it = std::sregex_iterator(pointData.begin(), pointData.end(), name); it != std::sregex_iterator();
             ++it)
            names.push_back((*it)[1]);
        EXPECT_EQ(names, c.arrays) << commandOf(c.report);
        if (c.report == Report::locate) {
            EXPECT_NE(pointData.find("NumberOfComponents=\"3\""), std::string::npos);
        }
        if (c.report == Report::interpolate) {
            EXPECT_EQ(pointData.find("<PointData Scalars=\"T\">"), 0u) << pointData;
            EXPECT_EQ(arrayText(queries, "T"), arrayOf(t));
            EXPECT_EQ(arrayText(queries, "uv"), arrayOf(uv));
        }
    }
}

TEST(Vtu, SimplicesAreLinesTrianglesOrTetrahedraByTheDimension) {
    Fixture line;
    line.dim = 1;
    line.points = {0, 0.5, 2};
    line.simplices = {{1, 2}, {2, 3}};
    line.queries = {0.25};
    line.index = {1};
    Fixture tetrahedron;
    tetrahedron.dim = 3;
    tetrahedron.points = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    tetrahedron.simplices = {{1, 2, 3, 4}};
    const struct {
        Fixture fixture;
        // VTK's own cell type numbers: 3 is a line, 5 a triangle and 10 a tetrahedron.
        std::vector<unsigned char> types;
        // Where each cell ends in the list of corners: two triangles end at 3 and 6.
        std::vector<int32_t> offsets;
        // VTK points always have three coordinates, so a lower dimension is filled up with zeros:
        // 0.5 on the line becomes 0.5, 0, 0.
        std::vector<double> points;  // as the file holds them, three coordinates each
    } cases[] = {
        {line, {3, 3}, {2, 4}, {0, 0, 0, 0.5, 0, 0, 2, 0, 0}},
        {twoTriangles(), {5, 5}, {3, 6}, {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}},
        {tetrahedron, {10}, {4}, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
    };
    for (auto c : cases) {
        const std::string mesh = vtuMesh(c.fixture.scene());
        EXPECT_EQ(arrayText(mesh, "types"), arrayOf(c.types)) << c.fixture.dim << "-D";
        EXPECT_EQ(arrayText(mesh, "offsets"), arrayOf(c.offsets)) << c.fixture.dim << "-D";
        EXPECT_EQ(arrayText(mesh, "Points"), arrayOf(c.points)) << c.fixture.dim << "-D";
    }
}

TEST(Vtu, FieldsGoWithTheMeshsPointData) {
    Fixture f = twoTriangles();
    const std::vector<double> t{1, 2, 3, kNaN}, uv{1, -1, 2, -2, 3, -3, 4, -4};
    f.fields = {{"T", 1, t}, {"u&v \"<1>\"", 2, uv}};
    const std::string mesh = vtuMesh(f.scene());
    const std::string pointData =
        mesh.substr(mesh.find("<PointData>"), mesh.find("</PointData>") - mesh.find("<PointData>"));
    EXPECT_NE(pointData.find("Name=\"T\" format"), std::string::npos) << pointData;
    EXPECT_NE(pointData.find("Name=\"u&amp;v &quot;&lt;1&gt;&quot;\" NumberOfComponents=\"2\""), std::string::npos)
        << pointData;
    EXPECT_EQ(arrayText(mesh, "T"), arrayOf(t));
    EXPECT_EQ(arrayText(mesh, "u&amp;v &quot;&lt;1&gt;&quot;"), arrayOf(uv));
    f.fields = {{"short", 2, t}};
    EXPECT_THROW(vtuMesh(f.scene()), std::invalid_argument);
}

TEST(Vtu, DimensionsVtkCannotHoldAreRefused) {
    Fixture f;
    f.dim = 4;
    f.points = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    f.simplices = {{1, 2, 3, 4, 5}};
    f.queries = {0.1, 0.1, 0.1, 0.1};
    f.index = {1};
    const Scene s = f.scene();
    EXPECT_THROW(vtuMesh(s), std::invalid_argument);
    EXPECT_THROW(vtuQueries(s), std::invalid_argument);

    // Before any work, with the messages the user sees.
    const struct {
        const char* svg;
        const char* vtk;
        int64_t dim;
        std::string message;  // "" for none
    } cases[] = {
        {"", "m.vtu", 1, ""},
        {"", "m.vtu", 3, ""},
        {"", "m.vtu", 4, "m.vtu: VTK files hold meshes of 1 to 3 dimensions, and this mesh is 4-D"},
        {"p.svg", "", 2, ""},
        {"p.svg", "", 1,
         "p.svg: a picture is drawn of 2-D meshes only, and this mesh is 1-D (--vtk writes meshes of 1 to 3 "
         "dimensions)"},
        {"p.svg", "", 3,
         "p.svg: a picture is drawn of 2-D meshes only, and this mesh is 3-D (--vtk writes meshes of 1 to 3 "
         "dimensions)"},
        {"p.svg", "", 4, "p.svg: a picture is drawn of 2-D meshes only, and this mesh is 4-D"},
        {"p.svg", "m.vtu", 5, "m.vtu: VTK files hold meshes of 1 to 3 dimensions, and this mesh is 5-D"},
    };
    for (const auto& c : cases) {
        std::string message;
        try {
            checkDimension(viewFilesOf(c.svg, c.vtk), c.dim);
        } catch (const io::OutputError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message) << c.svg << " " << c.vtk << " " << c.dim;
    }
    // interpolate's queries alone.
    EXPECT_NO_THROW(checkDimension({"", "", "q.vtu"}, 3));
    EXPECT_THROW(checkDimension({"", "", "q.vtu"}, 4), io::OutputError);
}

TEST(ViewFiles, NamesAreCheckedWithTheCommandLine) {
    const struct {
        std::string output, svg, vtk;
        std::string problem;
        bool queriesBeside = true;  // false: interpolate's --vtk, one file
    } cases[] = {
        {"", "", "", ""},
        {"out.csv", "plate.svg", "plate.vtu", ""},
        {"-", "-", "", "--svg needs a file name ('-' is not one)"},
        {"", "", "plate",
         "--vtk needs a file name ending in .vtu (the queries go beside it, in NAME-queries.vtu), not 'plate'"},
        {"", "", "-",
         "--vtk needs a file name ending in .vtu (the queries go beside it, in NAME-queries.vtu), not '-'"},
        {"a.svg", "a.svg", "", "-o and --svg name the same file 'a.svg'"},
        {"", "a.vtu", "a.vtu", "--svg and --vtk name the same file 'a.vtu'"},
        {"a-queries.vtu", "", "a.vtu", "-o and --vtk name the same file 'a-queries.vtu'"},
        {"-", "", "a.vtu", ""},
        {"a-queries.vtu", "", "a.vtu", "", false},
        {"", "", "plate", "--vtk needs a file name ending in .vtu, not 'plate'", false},
        {"a.vtu", "", "a.vtu", "-o and --vtk name the same file 'a.vtu'", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(namingProblem(c.output, c.svg, c.vtk, c.queriesBeside), c.problem)
            << c.output << " " << c.svg << " " << c.vtk << " " << c.queriesBeside;
    EXPECT_EQ(queriesFileOf("out/run.1.vtu"), "out/run.1-queries.vtu");
    const ViewFiles files = viewFilesOf("", "m.vtu");
    EXPECT_EQ(files.vtkQueries, "m-queries.vtu");
    EXPECT_EQ(viewFilesOf("p.svg", "").vtkQueries, "");
}

}  // namespace
}  // namespace halbrin::viz
