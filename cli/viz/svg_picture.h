// svg_picture.h: a picture of a 2-D mesh and the outcome of each query.
//
// The picture shows the mesh's edges (each once; those of a single triangle,
// the mesh's boundary and the rims of its holes, darker), the queries as dots
// coloured by outcome, a legend with the counts, and below it a caption. It is
// framed on the bounding box of the vertices and the queries with a margin of
// kMarginFraction of its longer side, scaled so that the longer side of the
// framed box is kPlotSide pixels, with +y up.
//
//   found         blue (#0072B2) disc; locate and simplex also tint the
//                 triangle found, nearest draws a segment to the vertex found
//   not found     vermilion (#D55E00) cross
//
// The picture of an interpolation (Report::interpolate) shows the value of
// each query instead: a disc in the colour of the first component of the
// first field at the queries, on a viridis scale from the lowest value of the
// queries found to the highest (a bar in the legend gives the range), grey
// for a value that is not a number; a cross for a query in no simplex.
//
// The two colours stay apart under the common colour-vision deficiencies, and
// the shapes differ as well. Meshes of up to kSeparateEdgeLimit edges get one
// <line> per edge (each can be picked out in an editor); larger ones get one
// <path> of connected runs, which keeps a mesh of a few hundred thousand
// triangles to a few megabytes. Strokes and dots thin out as the mesh and the
// queries grow denser. Queries whose coordinates are not finite are counted but
// not drawn.
//
//   std::string svg = svgPicture(scene);
#ifndef HALBRIN_CLI_VIZ_SVG_PICTURE_H
#define HALBRIN_CLI_VIZ_SVG_PICTURE_H

#include <cstdint>
#include <string>

#include "viz/scene.h"

namespace halbrin::viz {

inline constexpr double kPlotSide = 1000;        // pixels along the framed box's longer side
inline constexpr double kMarginFraction = 0.04;  // margin on each side, of the box's longer side
inline constexpr int kMinWidth = 640;            // room for the legend; a narrow plot is centred
inline constexpr int kLegendHeight = 56;         // the band below the plot
inline constexpr int64_t kSeparateEdgeLimit = 2000;

// Where data coordinates land in the picture.
struct Frame {
    double unit = 1;     // a power of two every coordinate is multiplied by first
    double cornerX = 0;  // the framed box's top left corner, in coordinates times unit
    double cornerY = 0;
    double scale = 1;  // pixels per (data unit times unit)
    double left = 0;   // pixel position of that corner
    double top = 0;
    int width = 0;  // the whole picture, in pixels
    int height = 0;
    int plotHeight = 0;  // the plot above the legend band

    double x(double v) const noexcept { return left + (v * unit - cornerX) * scale; }
    double y(double v) const noexcept { return top + (cornerY - v * unit) * scale; }
};

// The frame of scene's vertices and queries with finite coordinates; a unit
// box at the origin when there are none.
Frame frameOf(const Scene& scene);

// The SVG document; scene.dim must be 2 (std::invalid_argument otherwise).
std::string svgPicture(const Scene& scene);

}  // namespace halbrin::viz

#endif
