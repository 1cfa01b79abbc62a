#include "viz/svg_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "io/numbers.h"

namespace halbrin::viz {
namespace {

constexpr char kFoundColour[] = "#0072B2";
constexpr char kMissedColour[] = "#D55E00";
constexpr char kHitFill[] = "#D4E6F3";  // the found colour, much paler
constexpr char kEdgeColour[] = "#A6A6A6";
constexpr char kBoundaryColour[] = "#3A3A3A";
constexpr char kCaptionColour[] = "#555555";
constexpr char kNoValueColour[] = "#9E9E9E";  // a query found whose value is not a number
constexpr double kLegendCharWidth = 7.8;      // a little over the average advance at 14 px

// A position in hundredths of a pixel: the picture's precision, exact in
// integers so that relative path steps add up to the absolute positions.
struct Pixel {
    int64_t x;
    int64_t y;
};

class SvgText {
public:
    std::string& str() { return out_; }
    SvgText& operator<<(std::string_view s) {
        out_ += s;
        return *this;
    }
    SvgText& operator<<(int64_t n) {
        out_ += std::to_string(n);
        return *this;
    }
    // A pixel measure, to two decimals.
    SvgText& px(double v) { return hundredths(std::llround(v * 100.0)); }
    SvgText& hundredths(int64_t h) {
        char buf[io::kMaxNumberChars];
        out_.append(buf, io::formatNumber(buf, static_cast<double>(h) / 100.0 + 0.0));
        return *this;
    }
    SvgText& pair(Pixel p) {
        hundredths(p.x);
        out_ += ' ';
        return hundredths(p.y);
    }

private:
    std::string out_;
};

bool finitePoint(const double* p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// Viridis at seventeen evenly spaced points, dark violet to yellow (within 2%
// of it in between): its lightness rises steadily, so that the order of the
// values reads in any colour vision and in grey, and none of it is near the
// vermilion of the crosses.
constexpr unsigned kScale[] = {0x440154, 0x48186A, 0x472D7B, 0x424086, 0x3B528B, 0x33638D, 0x2C728E, 0x26828E, 0x21918C,
                               0x1FA088, 0x28AE80, 0x3FBC73, 0x5EC962, 0x84D44B, 0xADDC30, 0xD8E219, 0xFDE725};
constexpr size_t kScaleSteps = std::size(kScale) - 1;

std::string hexColour(unsigned rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFFu);
    return text;
}

// The colour of t in [0, 1] on the scale, between its two nearest points.
std::string scaleColour(double t) {
    const double at = std::clamp(t, 0.0, 1.0) * kScaleSteps;
    const size_t i = std::min(static_cast<size_t>(at), kScaleSteps - 1);
    const double w = at - static_cast<double>(i);
    unsigned rgb = 0;
    for (const int shift : {16, 8, 0}) {
        const double a = (kScale[i] >> shift) & 0xFF, b = (kScale[i + 1] >> shift) & 0xFF;
        rgb |= static_cast<unsigned>(std::lround(a + (b - a) * w)) << shift;
    }
    return hexColour(rgb);
}

// The values that colour the queries of an interpolation: the first component
// of the first field at the queries, over the range of the finite values of
// the queries found.
struct Shading {
    std::string name;  // the field's, "velocity_1" for one of components
    const PointField* field;
    double low = 0, high = 0;
    int64_t finite = 0;  // queries found with a finite value

    double value(int64_t q) const { return field->values[static_cast<size_t>(q * field->components)]; }
    // The disc's colour: the middle of the scale when all values are one.
    std::string colourOf(int64_t q) const {
        const double v = value(q);
        if (!std::isfinite(v)) return kNoValueColour;
        return scaleColour(high > low ? (v - low) / (high - low) : 0.5);
    }
};

std::optional<Shading> shadingOf(const Scene& s) {
    if (s.report != Report::interpolate || s.queryFields.empty()) return std::nullopt;
    const PointField& f = s.queryFields.front();
    if (f.components < 1 || f.values.size() != static_cast<size_t>(s.numQueries() * f.components)) return std::nullopt;
    Shading shading{f.components == 1 ? f.name : f.name + "_1", &f};
    shading.low = std::numeric_limits<double>::infinity();
    shading.high = -shading.low;
    for (int64_t q = 0; q < s.numQueries(); ++q) {
        const double v = shading.value(q);
        if (!s.found(q) || !std::isfinite(v)) continue;
        shading.low = std::min(shading.low, v);
        shading.high = std::max(shading.high, v);
        ++shading.finite;
    }
    return shading;
}

// A number for the legend: six significant digits.
std::string legendNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

Pixel pixelOf(const Frame& f, const double* p) {
    return {std::llround(f.x(p[0]) * 100.0), std::llround(f.y(p[1]) * 100.0)};
}

using Edge = std::pair<int64_t, int64_t>;  // 0-based vertices, first < second

struct MeshEdges {
    std::vector<Edge> interior;  // shared by two or more triangles
    std::vector<Edge> boundary;  // of one triangle only: the outline and the rims of holes
};

// Every edge of the triangles once, between vertices with finite coordinates.
MeshEdges edgesOf(const Scene& s) {
    std::vector<Edge> all;
    all.reserve(static_cast<size_t>(s.numSimplices) * 3);
    for (int64_t t = 0; t < s.numSimplices; ++t) {
        for (int c = 0; c < 3; ++c) {
            const int64_t a = s.vertexOf(t, c), b = s.vertexOf(t, (c + 1) % 3);
            if (a == kNone || b == kNone || a == b) continue;
            if (!finitePoint(s.point(a)) || !finitePoint(s.point(b))) continue;
            all.emplace_back(std::min(a, b), std::max(a, b));
        }
    }
    std::sort(all.begin(), all.end());
    MeshEdges edges;
    for (size_t i = 0; i < all.size();) {
        size_t j = i + 1;
        while (j < all.size() && all[j] == all[i]) ++j;
        (j - i == 1 ? edges.boundary : edges.interior).push_back(all[i]);
        i = j;
    }
    return edges;
}

// The edges as runs of connected vertices: a greedy walk from each vertex
// along edges not yet taken. Each run is its vertices in order, and runs are
// separated by kNone. A triangulation's interior edges come out in runs of a
// few dozen, its boundary as whole loops.
std::vector<int64_t> runsOf(const std::vector<Edge>& edges, int64_t numPoints) {
    const auto n = static_cast<size_t>(numPoints);
    std::vector<size_t> start(n + 1, 0);
    for (const auto& [a, b] : edges) {
        ++start[static_cast<size_t>(a) + 1];
        ++start[static_cast<size_t>(b) + 1];
    }
    for (size_t v = 0; v < n; ++v) start[v + 1] += start[v];
    std::vector<size_t> incident(start[n]);  // edge numbers around each vertex
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (size_t e = 0; e < edges.size(); ++e) {
        incident[fill[static_cast<size_t>(edges[e].first)]++] = e;
        incident[fill[static_cast<size_t>(edges[e].second)]++] = e;
    }
    std::vector<bool> taken(edges.size(), false);
    std::vector<size_t> next(start.begin(), start.end() - 1);  // first edge around v not yet looked at
    auto untaken = [&](size_t v) -> size_t {
        while (next[v] < start[v + 1] && taken[incident[next[v]]]) ++next[v];
        return next[v] < start[v + 1] ? incident[next[v]] : edges.size();
    };

    std::vector<int64_t> runs;
    runs.reserve(edges.size() * 2);
    for (size_t v = 0; v < n; ++v) {
        while (untaken(v) != edges.size()) {
            if (!runs.empty()) runs.push_back(kNone);
            size_t at = v;
            runs.push_back(static_cast<int64_t>(at));
            for (size_t e = untaken(at); e != edges.size(); e = untaken(at)) {
                taken[e] = true;
                const auto [a, b] = edges[e];
                at = static_cast<size_t>(static_cast<size_t>(a) == at ? b : a);
                runs.push_back(static_cast<int64_t>(at));
            }
        }
    }
    return runs;
}

// The edges as one path element: each run a move, then relative steps.
void writeEdgePath(SvgText& svg, const Scene& s, const Frame& f, const std::vector<Edge>& edges) {
    svg << "<path d=\"";
    Pixel at{0, 0};
    bool firstRun = true, moveNext = true;
    for (const int64_t v : runsOf(edges, s.numPoints())) {
        if (v == kNone) {
            moveNext = true;
            continue;
        }
        const Pixel p = pixelOf(f, s.point(v));
        if (moveNext) {
            svg << (firstRun ? "M" : " M");
            svg.pair(p) << " l";
            firstRun = moveNext = false;
        } else {
            svg << " ";
            svg.hundredths(p.x - at.x) << " ";
            svg.hundredths(p.y - at.y);
        }
        at = p;
    }
    svg << "\"/>\n";
}

void writeEdgeLines(SvgText& svg, const Scene& s, const Frame& f, const std::vector<Edge>& edges) {
    for (const auto& [a, b] : edges) {
        const Pixel p = pixelOf(f, s.point(a)), q = pixelOf(f, s.point(b));
        svg << "<line x1=\"";
        svg.hundredths(p.x) << "\" y1=\"";
        svg.hundredths(p.y) << "\" x2=\"";
        svg.hundredths(q.x) << "\" y2=\"";
        svg.hundredths(q.y) << "\"/>\n";
    }
}

// Mean length of the edges in pixels, to pick a stroke that leaves room
// between them.
double meanEdgePixels(const Scene& s, const Frame& f, const MeshEdges& edges) {
    double sum = 0;
    size_t count = 0;
    for (const auto* list : {&edges.interior, &edges.boundary}) {
        for (const auto& [a, b] : *list) {
            const double* p = s.point(a);
            const double* q = s.point(b);
            sum += std::hypot(f.x(p[0]) - f.x(q[0]), f.y(p[1]) - f.y(q[1]));
            ++count;
        }
    }
    return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

// The edges in two groups; the boundary keeps a visible stroke however dense
// the mesh, so that holes and gaps show.
void writeMesh(SvgText& svg, const Scene& s, const Frame& f) {
    const MeshEdges edges = edgesOf(s);
    const double width = std::clamp(meanEdgePixels(s, f, edges) / 16.0, 0.2, 0.75);
    const bool separate = static_cast<int64_t>(edges.interior.size() + edges.boundary.size()) <= kSeparateEdgeLimit;
    const struct {
        const char* id;
        const std::vector<Edge>* edges;
        const char* colour;
        double width;
    } groups[] = {
        {"edges", &edges.interior, kEdgeColour, width},
        {"boundary", &edges.boundary, kBoundaryColour, std::clamp(width * 1.6, 0.8, 1.2)},
    };
    for (const auto& g : groups) {
        svg << "<g id=\"" << g.id << "\" fill=\"none\" stroke=\"" << g.colour << "\" stroke-width=\"";
        svg.px(g.width) << "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";
        if (!g.edges->empty()) {
            if (separate)
                writeEdgeLines(svg, s, f, *g.edges);
            else
                writeEdgePath(svg, s, f, *g.edges);
        }
        svg << "</g>\n";
    }
}

// locate and simplex: the triangles found, tinted, each once.
void writeHits(SvgText& svg, const Scene& s, const Frame& f) {
    std::vector<int64_t> hits;
    for (int64_t q = 0; q < s.numQueries(); ++q)
        if (const int64_t t = s.reported(q); t != kNone) hits.push_back(t);
    std::sort(hits.begin(), hits.end());
    hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
    svg << "<path id=\"hits\" fill=\"" << kHitFill << "\" stroke=\"none\" d=\"";
    bool first = true;
    for (const int64_t t : hits) {
        const int64_t v[3] = {s.vertexOf(t, 0), s.vertexOf(t, 1), s.vertexOf(t, 2)};
        if (std::find(std::begin(v), std::end(v), kNone) != std::end(v)) continue;
        if (!finitePoint(s.point(v[0])) || !finitePoint(s.point(v[1])) || !finitePoint(s.point(v[2]))) continue;
        svg << (first ? "M" : " M");
        svg.pair(pixelOf(f, s.point(v[0]))) << " L";
        svg.pair(pixelOf(f, s.point(v[1]))) << " L";
        svg.pair(pixelOf(f, s.point(v[2]))) << " Z";
        first = false;
    }
    svg << "\"/>\n";
}

// nearest: a segment from each query to the vertex found for it, and a ring
// on that vertex, which shows where a short segment ends.
void writeLinks(SvgText& svg, const Scene& s, const Frame& f, double r) {
    std::vector<int64_t> ends;
    svg << "<g id=\"links\" fill=\"none\" stroke=\"" << kFoundColour << "\">\n<path stroke-width=\"1\" d=\"";
    bool first = true;
    for (int64_t q = 0; q < s.numQueries(); ++q) {
        const int64_t v = s.reported(q);
        if (v == kNone || !finitePoint(s.query(q)) || !finitePoint(s.point(v))) continue;
        svg << (first ? "M" : " M");
        svg.pair(pixelOf(f, s.query(q))) << " L";
        svg.pair(pixelOf(f, s.point(v)));
        ends.push_back(v);
        first = false;
    }
    svg << "\"/>\n";
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    for (const int64_t v : ends) {
        const Pixel p = pixelOf(f, s.point(v));
        svg << "<circle cx=\"";
        svg.hundredths(p.x) << "\" cy=\"";
        svg.hundredths(p.y) << "\" r=\"";
        svg.px(r * 0.6) << "\" stroke-width=\"";
        svg.px(std::max(0.5, r / 4)) << "\"/>\n";
    }
    svg << "</g>\n";
}

// Dots shrink past a thousand queries, down to a pixel.
double markerRadius(int64_t numQueries) {
    if (numQueries <= 1000) return 5.0;
    return std::max(1.0, 5.0 * std::sqrt(1000.0 / static_cast<double>(numQueries)));
}

// The path of a cross of half-size a at each position: the not-found marker.
std::string crosses(const std::vector<Pixel>& at, int64_t a) {
    SvgText d;
    for (const Pixel& p : at) {
        if (!d.str().empty()) d << " ";
        d << "M";
        d.pair({p.x - a, p.y - a}) << " L";
        d.pair({p.x + a, p.y + a}) << " M";
        d.pair({p.x - a, p.y + a}) << " L";
        d.pair({p.x + a, p.y - a});
    }
    return std::move(d.str());
}

// The queries found as discs, in the found colour or, shaded, each in the
// colour of its value; the others as crosses.
void writeQueries(SvgText& svg, const Scene& s, const Frame& f, double r, const Shading* shading) {
    std::vector<Pixel> found, missed;
    std::vector<std::string> fills;  // of the found, when shaded
    for (int64_t q = 0; q < s.numQueries(); ++q) {
        if (!finitePoint(s.query(q))) continue;
        (s.found(q) ? found : missed).push_back(pixelOf(f, s.query(q)));
        if (shading && s.found(q)) fills.push_back(shading->colourOf(q));
    }
    svg << "<g id=\"found\"";
    if (!shading) svg << " fill=\"" << kFoundColour << "\"";
    svg << " stroke=\"white\" stroke-width=\"";
    svg.px(r / 4) << "\">\n";
    for (size_t i = 0; i < found.size(); ++i) {
        svg << "<circle cx=\"";
        svg.hundredths(found[i].x) << "\" cy=\"";
        svg.hundredths(found[i].y) << "\" r=\"";
        svg.px(r) << "\"";
        if (shading) svg << " fill=\"" << fills[i] << "\"";
        svg << "/>\n";
    }
    svg << "</g>\n";
    // The crosses go on top, drawn over a white halo so that they stand out
    // on a dense mesh.
    const std::string d = crosses(missed, std::llround(r * 90.0));
    const double stroke = std::max(1.0, r / 2);
    svg << "<g id=\"not-found\" fill=\"none\" stroke-linecap=\"round\">\n<path stroke=\"white\" stroke-width=\"";
    svg.px(stroke + 1.5) << "\" d=\"" << d << "\"/>\n<path stroke=\"" << kMissedColour << "\" stroke-width=\"";
    svg.px(stroke) << "\" d=\"" << d << "\"/>\n</g>\n";
}

void writeLegend(SvgText& svg, const Scene& s, const Frame& f, const Shading* shading) {
    int64_t found = 0;
    for (int64_t q = 0; q < s.numQueries(); ++q) found += s.found(q) ? 1 : 0;
    const int64_t missed = s.numQueries() - found;
    const double base = f.plotHeight + 24;  // baseline of the legend row
    const double mid = base - 5;            // centre line of its symbols

    svg << "<g id=\"legend\" font-family=\"sans-serif\" font-size=\"14\" fill=\"#222222\">\n";
    svg << "<line x1=\"0\" y1=\"" << int64_t{f.plotHeight} << "\" x2=\"" << int64_t{f.width} << "\" y2=\""
        << int64_t{f.plotHeight} << "\" stroke=\"#DDDDDD\" stroke-width=\"1\"/>\n";
    double x = 16;
    auto label = [&](const std::string& text) {
        svg << "<text x=\"";
        svg.px(x + 20) << "\" y=\"";
        svg.px(base) << "\">" << text << "</text>\n";
        x += 20 + kLegendCharWidth * static_cast<double>(text.size()) + 28;
    };
    auto stroke = [&](const char* colour, const char* width) {
        svg << "<path stroke=\"" << colour << "\" stroke-width=\"" << width << "\" d=\"M";
        svg.px(x) << " ";
        svg.px(mid) << " h14\"/>\n";
    };
    auto disc = [&](const char* fill) {
        svg << "<circle cx=\"";
        svg.px(x + 5) << "\" cy=\"";
        svg.px(mid) << "\" r=\"5\" fill=\"" << fill << "\"/>\n";
    };
    auto cross = [&] {
        svg << "<path fill=\"none\" stroke=\"" << kMissedColour
            << "\" stroke-width=\"2.5\" stroke-linecap=\"round\" d=\"M";
        svg.px(x + 1) << " ";
        svg.px(mid - 4) << " l8 8 m-8 0 l8 -8\"/>\n";
    };
    if (shading) {
        // The scale as a bar, then the range it spans.
        svg << "<defs><linearGradient id=\"scale\">";
        for (size_t i = 0; i <= kScaleSteps; ++i) {
            svg << "<stop offset=\"";
            svg.px(100.0 * static_cast<double>(i) / kScaleSteps)
                << "%\" stop-color=\"" << hexColour(kScale[i]) << "\"/>";
        }
        svg << "</linearGradient></defs>\n<rect x=\"";
        svg.px(x) << "\" y=\"";
        svg.px(mid - 6) << "\" width=\"48\" height=\"12\" fill=\"url(#scale)\"/>\n";
        x += 34;  // the bar is wider than a symbol
        label(shading->name + (shading->finite == 0
                                   ? ": no values"
                                   : ": " + legendNumber(shading->low) + " to " + legendNumber(shading->high)));
        cross();
        label("in no simplex: " + std::to_string(missed));
        if (const int64_t noValue = found - shading->finite; noValue > 0) {
            disc(kNoValueColour);
            label("no value (NaN): " + std::to_string(noValue));
        }
    } else {
        disc(kFoundColour);
        label("found: " + std::to_string(found));
        cross();
        label("not found (NaN): " + std::to_string(missed));
        if (s.report == Report::nearest) {
            stroke(kFoundColour, "1.5");
            label("to the vertex found");
        } else if (s.report != Report::interpolate) {
            svg << "<rect x=\"";
            svg.px(x) << "\" y=\"";
            svg.px(mid - 6) << "\" width=\"12\" height=\"12\" fill=\"" << kHitFill << "\" stroke=\"" << kEdgeColour
                            << "\" stroke-width=\"0.75\"/>\n";
            label("triangle found");
        }
    }
    stroke(kBoundaryColour, "1.2");
    label("mesh boundary");

    svg << "<text x=\"16\" y=\"";
    svg.px(base + 21) << "\" font-size=\"12\" fill=\"" << kCaptionColour << "\">halbrin " << commandOf(s.report) << ": "
                      << s.numQueries() << (s.numQueries() == 1 ? " query, " : " queries, ") << s.numSimplices
                      << (s.numSimplices == 1 ? " triangle, " : " triangles, ") << s.numPoints()
                      << (s.numPoints() == 1 ? " vertex" : " vertices") << "</text>\n</g>\n";
}

}  // namespace

Frame frameOf(const Scene& scene) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    double minX = kInf, minY = kInf, maxX = -kInf, maxY = -kInf;
    auto take = [&](const double* p) {
        if (!finitePoint(p)) return;
        minX = std::min(minX, p[0]);
        maxX = std::max(maxX, p[0]);
        minY = std::min(minY, p[1]);
        maxY = std::max(maxY, p[1]);
    };
    for (int64_t v = 0; v < scene.numPoints(); ++v) take(scene.point(v));
    for (int64_t q = 0; q < scene.numQueries(); ++q) take(scene.query(q));
    if (minX > maxX) {  // nothing to frame
        minX = minY = 0;
        maxX = maxY = 1;
    }

    // The extent of two doubles of opposite sign can overflow a double: far out,
    // work in coordinates scaled by 2^-64, which is exact and leaves room.
    Frame f;
    const double largest = std::max(std::max(-minX, maxX), std::max(-minY, maxY));
    f.unit = largest > 0x1p1000 ? 0x1p-64 : 1.0;
    minX *= f.unit;
    maxX *= f.unit;
    minY *= f.unit;
    maxY *= f.unit;
    const double w = maxX - minX, h = maxY - minY;
    const double longer = std::max(w, h) > 0 ? std::max(w, h) : 1;
    const double margin = kMarginFraction * longer;
    const double boxW = w + 2 * margin, boxH = h + 2 * margin;
    f.scale = kPlotSide / std::max(boxW, boxH);
    const double plotW = boxW * f.scale, plotH = boxH * f.scale;
    f.width = std::max(kMinWidth, static_cast<int>(std::ceil(plotW - 1e-6)));
    f.plotHeight = static_cast<int>(std::ceil(plotH - 1e-6));
    f.height = f.plotHeight + kLegendHeight;
    f.cornerX = minX - margin;
    f.cornerY = maxY + margin;
    f.left = (f.width - plotW) / 2;
    f.top = (f.plotHeight - plotH) / 2;
    return f;
}

std::string svgPicture(const Scene& scene) {
    if (scene.dim != 2) throw std::invalid_argument("a picture is drawn of 2-D meshes only");
    const Frame f = frameOf(scene);
    SvgText svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\""
        << int64_t{f.width} << "\" height=\"" << int64_t{f.height} << "\" viewBox=\"0 0 " << int64_t{f.width} << " "
        << int64_t{f.height} << "\">\n";
    const std::optional<Shading> shading = shadingOf(scene);
    const Shading* shaded = shading ? &*shading : nullptr;
    svg << "<title>halbrin " << commandOf(scene.report)
        << (shaded ? ": the value at each query" : ": where each query was found") << "</title>\n";
    svg << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    if (scene.report == Report::locate || scene.report == Report::simplex) writeHits(svg, scene, f);
    writeMesh(svg, scene, f);
    const double r = markerRadius(scene.numQueries());
    if (scene.report == Report::nearest) writeLinks(svg, scene, f, r);
    writeQueries(svg, scene, f, r, shaded);
    writeLegend(svg, scene, f, shaded);
    svg << "</svg>\n";
    return std::move(svg.str());
}

}  // namespace halbrin::viz
