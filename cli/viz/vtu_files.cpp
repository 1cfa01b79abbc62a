/*
 * Writes a Scene as VTK XML text, either its mesh or its queries, with the number arrays inline as
 * base64. An array is collected in a Block, which keeps its byte count in front, and writeArray()
 * encodes it onto the end of one growing string. vtuMesh() and vtuQueries() share the helpers and
 * call them in file order: openFile(), the data arrays, the points, the cells, closeFile(). A
 * dimension outside 1 to 3, a simplex without a vertex or a field of the wrong length throws
 * std::invalid_argument.
 */
#include "viz/vtu_files.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace halbrin::viz {
namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "the files declare one byte order for all their numbers");
constexpr const char* kByteOrder = std::endian::native == std::endian::little ? "LittleEndian" : "BigEndian";

constexpr unsigned char kVtkVertex = 1;
constexpr unsigned char kVtkLine = 3;
constexpr unsigned char kVtkTriangle = 5;
constexpr unsigned char kVtkTetrahedron = 10;

// The bytes of one data array as the file holds them: its byte count, then
// the values in the order the file lists them.
class Block {
public:
    // The first eight bytes are set aside for the count, which sealed() fills in. The reservation
    // includes them, so adding up to reserveBytes does not reallocate.
    explicit Block(size_t reserveBytes) : bytes_(sizeof(uint64_t)) { bytes_.reserve(reserveBytes + sizeof(uint64_t)); }
    template <typename T>
    void add(T value) {
        // The bytes go in the machine's own order, the one openFile() declares, and T's width must
        // match the type later given to writeArray().
        const size_t at = bytes_.size();
        bytes_.resize(at + sizeof value);
        std::memcpy(bytes_.data() + at, &value, sizeof value);
    }
    // The count and the values, ready to encode.
    std::span<const unsigned char> sealed() {
        // The count leaves out its own eight bytes: three Int32 values make 20 bytes in all and a
        // count of 12. The span points into bytes_, so it holds only until the next add() or the
        // end of the Block.
        const uint64_t count = bytes_.size() - sizeof count;
        std::memcpy(bytes_.data(), &count, sizeof count);
        return bytes_;
    }

private:
    std::vector<unsigned char> bytes_;
};

// text as an XML attribute value: the characters that end or open markup escaped.
std::string attribute(std::string_view text) {
    std::string out;
    // A single pass, so the & of an inserted entity is not escaped again.
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// One <DataArray>: the byte count and the data, encoded as one base64 text.
void writeArray(std::string& out, const char* type, std::string_view name, int components, Block& data) {
    out += "<DataArray type=\"";
    out += type;
    out += "\" Name=\"";
    out += attribute(name);
    out += '"';
    if (components > 1) out += " NumberOfComponents=\"" + std::to_string(components) + '"';
    out += " format=\"binary\">\n";
    appendBase64(out, data.sealed());
    out += "\n</DataArray>\n";
}

// Each field as a Float64 array of its components, count rows of them.
void writeFields(std::string& out, std::span<const PointField> fields, int64_t count) {
    for (const PointField& f : fields) {
        const auto values = static_cast<size_t>(count) * static_cast<size_t>(f.components);
        // Fewer than one component is refused separately, since zero components with no values
        // would pass the length test.
        if (f.components < 1 || f.values.size() != values)
            throw std::invalid_argument("the field " + f.name + " does not hold " + std::to_string(f.components) +
                                        " values for each of the " + std::to_string(count) + " points");
        Block block(values * sizeof(double));
        for (const double v : f.values) block.add(v);
        writeArray(out, "Float64", f.name, f.components, block);
    }
}

// UInt64 here is the type of the count at the head of each Block; the two must change together.
// The elements opened stay open until closeFile().
void openFile(std::string& out, int64_t numPoints, int64_t numCells) {
    out += "<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"";
    out += kByteOrder;
    out += "\" header_type=\"UInt64\">\n<UnstructuredGrid>\n<Piece NumberOfPoints=\"" + std::to_string(numPoints) +
           "\" NumberOfCells=\"" + std::to_string(numCells) + "\">\n";
}

void closeFile(std::string& out) { out += "</Piece>\n</UnstructuredGrid>\n</VTKFile>\n"; }

// count points of dim coordinates each, as the three a VTK point has.
void writePoints(std::string& out, const double* coords, int64_t count, int dim) {
    Block xyz(static_cast<size_t>(count) * 3 * sizeof(double));
    for (int64_t i = 0; i < count; ++i) {
        // Missing coordinates become zero: the 2-D point (3, 4) is written as 3, 4, 0.
        for (int k = 0; k < 3; ++k) xyz.add(k < dim ? coords[i * dim + k] : 0.0);
    }
    out += "<Points>\n";
    writeArray(out, "Float64", "Points", 3, xyz);
    out += "</Points>\n";
}

// Cells of size vertices each; connectivity[i] is the i-th vertex listed.
void writeCells(std::string& out, Block& connectivity, int64_t numCells, int size, unsigned char type) {
    Block offsets(static_cast<size_t>(numCells) * sizeof(int32_t));
    Block types(static_cast<size_t>(numCells));
    // An offset tells where a cell ends in the connectivity, not where it starts, hence the count
    // from 1: two triangles give 3 and 6.
    for (int64_t c = 1; c <= numCells; ++c) {
        offsets.add(static_cast<int32_t>(c * size));
        types.add(type);
    }
    out += "<Cells>\n";
    writeArray(out, "Int32", "connectivity", 1, connectivity);
    writeArray(out, "Int32", "offsets", 1, offsets);
    writeArray(out, "UInt8", "types", 1, types);
    out += "</Cells>\n";
}

// 1, 2, ... count, as Int32.
Block oneBased(int64_t count) {
    Block numbers(static_cast<size_t>(count) * sizeof(int32_t));
    for (int64_t i = 1; i <= count; ++i) numbers.add(static_cast<int32_t>(i));
    return numbers;
}

}  // namespace

void appendBase64(std::string& out, std::span<const unsigned char> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form a 24-bit number that is cut into four 6-bit indices from the top. Bytes
        // 1, 2, 3 give 66051 and the indices 0, 16, 8, 3, written AQID.
        const uint32_t n = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out += kAlphabet[n >> 18];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
        out += kAlphabet[n & 63];
    }
    // One or two leftover bytes are filled up with zero bits, and = completes the group of four: 1
    // alone gives AQ==, and 1, 2 give AQI=.
    if (const size_t rest = bytes.size() - i; rest > 0) {
        const uint32_t n = uint32_t{bytes[i]} << 16 | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
        out += kAlphabet[n >> 18];
        out += kAlphabet[n >> 12 & 63];
        out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
        out += '=';
    }
}

std::string vtuMesh(const Scene& s) {
    if (s.dim < 1 || s.dim > 3)
        throw std::invalid_argument("VTK files hold meshes of 1 to 3 dimensions, and this mesh is " +
                                    std::to_string(s.dim) + "-D");
    const int size = s.verticesPerSimplex();
    // Built before any text, so a simplex that names no vertex throws first. VTK counts points
    // from 0, while the message counts simplices from 1.
    Block connectivity(static_cast<size_t>(s.numSimplices) * static_cast<size_t>(size) * sizeof(int32_t));
    for (int64_t t = 0; t < s.numSimplices; ++t) {
        for (int c = 0; c < size; ++c) {
            const int64_t v = s.vertexOf(t, c);
            if (v == kNone)
                throw std::invalid_argument("simplex " + std::to_string(t + 1) + " names no vertex of the " +
                                            std::to_string(s.numPoints()));
            connectivity.add(static_cast<int32_t>(v));
        }
    }
    std::string out;
    openFile(out, s.numPoints(), s.numSimplices);
    out += "<PointData>\n";
    // Labels counted from 1, unlike the point indices in the connectivity. They are named
    // variables because writeArray() needs a Block it can modify to seal.
    Block vertexNumbers = oneBased(s.numPoints()), simplexNumbers = oneBased(s.numSimplices);
    writeArray(out, "Int32", "vertex", 1, vertexNumbers);
    writeFields(out, s.fields, s.numPoints());
    out += "</PointData>\n<CellData>\n";
    writeArray(out, "Int32", "simplex", 1, simplexNumbers);
    out += "</CellData>\n";
    writePoints(out, s.points.data(), s.numPoints(), s.dim);
    const unsigned char type = s.dim == 1 ? kVtkLine : s.dim == 2 ? kVtkTriangle : kVtkTetrahedron;
    writeCells(out, connectivity, s.numSimplices, size, type);
    closeFile(out);
    return out;
}

std::string vtuQueries(const Scene& s) {
    if (s.dim < 1 || s.dim > 3)
        throw std::invalid_argument("VTK files hold points of 1 to 3 coordinates, and these have " +
                                    std::to_string(s.dim));
    const int64_t n = s.numQueries();
    const auto count = static_cast<size_t>(n);
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    // The number is stored as a double so that NaN can mark a query that found nothing, which an
    // integer array could not express.
    Block number(count * sizeof(double)), found(count);
    for (int64_t q = 0; q < n; ++q) {
        number.add(s.found(q) ? s.index[static_cast<size_t>(q)] : kNaN);
        found.add(static_cast<unsigned char>(s.found(q) ? 1 : 0));
    }
    std::string out;
    openFile(out, n, n);
    // An interpolation's values are what a viewer should colour by first.
    const bool values = s.report == Report::interpolate && !s.queryFields.empty();
    // The name is escaped just as writeArray() escapes it, so both read back alike. found is the
    // fallback because it is written for every report.
    out += "<PointData Scalars=\"" + (values ? attribute(s.queryFields.front().name) : std::string("found")) + "\">\n";
    if (s.report != Report::interpolate)
        writeArray(out, "Float64", s.report == Report::nearest ? "vertex" : "simplex", 1, number);
    writeArray(out, "UInt8", "found", 1, found);
    if (s.report == Report::locate) {
        const int width = s.verticesPerSimplex();
        // second is used only when its length fits exactly, three values per query for triangles;
        // otherwise the whole array is NaN and second is not read.
        const bool have = s.second.size() == count * static_cast<size_t>(width);
        Block coords(count * static_cast<size_t>(width) * sizeof(double));
        for (size_t i = 0; i < count * static_cast<size_t>(width); ++i) coords.add(have ? s.second[i] : kNaN);
        writeArray(out, "Float64", "barycentric", width, coords);
    } else if (s.report == Report::nearest) {
        const bool have = s.second.size() == count;
        Block distance(count * sizeof(double));
        for (size_t i = 0; i < count; ++i) distance.add(have ? s.second[i] : kNaN);
        writeArray(out, "Float64", "squared_distance", 1, distance);
    }
    writeFields(out, s.queryFields, n);
    out += "</PointData>\n";
    writePoints(out, s.queries.data(), n, s.dim);
    // Each query gets a vertex cell holding just its own point, so that a viewer has a cell to
    // draw for it.
    Block connectivity(count * sizeof(int32_t));
    for (int64_t q = 0; q < n; ++q) connectivity.add(static_cast<int32_t>(q));
    writeCells(out, connectivity, n, 1, kVtkVertex);
    closeFile(out);
    return out;
}

}  // namespace halbrin::viz
