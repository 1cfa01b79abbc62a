// vtu_reader.cpp: VTK XML unstructured grids (.vtu).
//
// The XML is parsed by expat (xml_document.h) into a tree; each <DataArray>
// is then read as its format says: "ascii" (numbers in its text), "binary"
// (base64 in its text) or "appended" (at its offset into <AppendedData>, raw
// bytes or base64). Binary data is a byte count (a UInt32 or UInt64, as the
// file's header_type says) and the bytes, or, with
// compressor="vtkZLibDataCompressor", the block header (the number of
// blocks, the size of a block, that of the last, each block's compressed
// size) and the zlib blocks. Every count is checked against what the file
// still holds before anything is allocated, and a compressed block against
// the most zlib can expand to. A file of raw appended data is parsed as XML
// up to the '_' that opens its data, so that expat never sees raw bytes.
//
//   <VTKFile type="UnstructuredGrid" byte_order="LittleEndian" header_type="UInt64">
//   <UnstructuredGrid><Piece NumberOfPoints="3" NumberOfCells="1">
//   <Points><DataArray type="Float64" NumberOfComponents="3" format="ascii">0 0 0 1 0 0 0 1 0</DataArray></Points>
//   <Cells><DataArray type="Int32" Name="connectivity" format="ascii">0 1 2</DataArray>
//   <DataArray type="Int32" Name="offsets" format="ascii">3</DataArray>
//   <DataArray type="UInt8" Name="types" format="ascii">5</DataArray></Cells>
//   </Piece></UnstructuredGrid></VTKFile>        -> one triangle, vertices 1 2 3
//
// Pieces add up to one grid. Faults in the XML or an array's text are named
// by line; those in raw appended data by their byte offset in the file.
#include <zlib.h>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "io/vtk_cells.h"
#include "io/xml_document.h"

namespace halbrin::io {
namespace {

using std::string_view;

// The most a zlib stream expands: about 1032 to 1, and a little for its ends.
constexpr uint64_t kMaxInflation = 1032;

struct Scalar {
    const char* name;
    size_t bytes;
    char kind;  // 'i' signed, 'u' unsigned, 'f' floating
};

constexpr Scalar kScalars[] = {
    {"Int8", 1, 'i'},   {"UInt8", 1, 'u'}, {"Int16", 2, 'i'},  {"UInt16", 2, 'u'},  {"Int32", 4, 'i'},
    {"UInt32", 4, 'u'}, {"Int64", 8, 'i'}, {"UInt64", 8, 'u'}, {"Float32", 4, 'f'}, {"Float64", 8, 'f'},
};

const Scalar* scalarNamed(string_view name) {
    for (const auto& s : kScalars)
        if (name == s.name) return &s;
    return nullptr;
}

// The number of s at p, in the byte order given.
double numberAt(const unsigned char* p, const Scalar& s, bool big) {
    uint64_t v = 0;
    for (size_t k = 0; k < s.bytes; ++k) v |= uint64_t{p[big ? s.bytes - 1 - k : k]} << (8 * k);
    return numberOfBits(v, s.bytes, s.kind);
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The bytes of one array's data, taken in order from the file: raw bytes at
// an offset, or base64 text decoded four characters at a time (a group that
// ends in '=' padding may be followed by more groups, as VTK writes a
// compressed array's header and blocks as two texts). where() says, for a
// message, where the next byte comes from.
class ByteSource {
public:
    // Raw bytes of the file from first (a byte offset) on.
    static ByteSource raw(string_view file, size_t first) { return ByteSource(file, first, false); }
    // Base64 text from first on (an offset into text).
    static ByteSource base64(string_view text, size_t first) { return ByteSource(text, first, true); }

    // The next n bytes appended to out; false, with what() saying why, when they are not there.
    bool take(uint64_t n, std::string& out) {
        if (n > mostLeft())
            return setWhy("it declares " + std::to_string(n) + " more bytes than the " + std::to_string(mostLeft()) +
                          " there are");
        if (!base64_) {
            out.append(text_.data() + pos_, static_cast<size_t>(n));
            pos_ += static_cast<size_t>(n);
            return true;
        }
        while (n > 0) {
            if (pending_.empty() && !decodeGroup()) return false;
            const size_t k = n < pending_.size() ? static_cast<size_t>(n) : pending_.size();
            out.append(pending_, 0, k);
            pending_.erase(0, k);
            n -= k;
        }
        return true;
    }
    // At most how many bytes are left.
    uint64_t mostLeft() const {
        return base64_ ? (text_.size() - pos_) / 4 * 3 + pending_.size() + 3 : text_.size() - pos_;
    }
    size_t position() const noexcept { return pos_; }
    bool isBase64() const noexcept { return base64_; }
    const std::string& why() const noexcept { return why_; }

private:
    ByteSource(string_view text, size_t first, bool base64) : text_(text), pos_(first), base64_(base64) {}

    bool setWhy(std::string why) {
        why_ = std::move(why);
        return false;
    }

    // Decodes the next group of four characters, blanks between them skipped.
    bool decodeGroup() {
        int v[4] = {};
        int got = 0, pad = 0;
        while (got < 4) {
            while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
            if (pos_ == text_.size()) return setWhy("its base64 text ends inside its data");
            const char c = text_[pos_];
            if (c == '=' && got >= 2) {
                ++pad;
                v[got++] = 0;
            } else if (pad > 0 || (v[got] = base64Value(c)) < 0) {
                return setWhy("character " + quoted(string_view(&text_[pos_], 1)) + " at " + std::to_string(pos_) +
                              " of the text is not base64");
            } else {
                ++got;
            }
            ++pos_;
        }
        const uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        const char bytes[3] = {static_cast<char>(n >> 16), static_cast<char>(n >> 8 & 255), static_cast<char>(n & 255)};
        pending_.assign(bytes, static_cast<size_t>(3 - pad));
        return true;
    }

    string_view text_;
    size_t pos_;
    bool base64_;
    std::string pending_;  // bytes of a decoded group not taken yet
    std::string why_;
};

class VtuReader {
public:
    VtuReader(const SourceText& text, const NodeDataRequest& request) : text_(text), request_(request) {}

    Mesh read() {
        parse();
        const XmlElement& file = *root_;
        if (file.name != "VTKFile") failAt(file, "the root element is <" + file.name + ">, not <VTKFile>");
        const std::string type = attributeOr(file, "type", "");
        if (type != "UnstructuredGrid")
            failAt(file, "a VTK file of type " + quoted(type) + ": only UnstructuredGrid files are read (.vtu)");
        const std::string order = attributeOr(file, "byte_order", "LittleEndian");
        if (order != "LittleEndian" && order != "BigEndian")
            failAt(file, "byte_order " + quoted(order) + " is not LittleEndian or BigEndian");
        big_ = order == "BigEndian";
        const std::string header = attributeOr(file, "header_type", "UInt32");
        if (header != "UInt32" && header != "UInt64")
            failAt(file, "header_type " + quoted(header) + " is not UInt32 or UInt64");
        header_ = scalarNamed(header);
        if (const std::string* c = file.attribute("compressor")) {
            if (*c != "vtkZLibDataCompressor")
                failAt(file, "compressor " + quoted(*c) +
                                 " is not read (vtkZLibDataCompressor is): write the file "
                                 "uncompressed or with zlib");
            compressed_ = true;
        }
        const auto grids = file.childrenNamed("UnstructuredGrid");
        if (grids.size() != 1)
            failAt(file, "<VTKFile> holds " + std::to_string(grids.size()) + " <UnstructuredGrid>, not 1");
        const auto pieces = grids[0]->childrenNamed("Piece");
        if (pieces.empty()) failAt(*grids[0], "<UnstructuredGrid> holds no <Piece>");

        MeshBuilder mesh;
        mesh.untagged();
        int64_t numPoints = 0;
        for (const XmlElement* piece : pieces) numPoints = readPiece(*piece, mesh, numPoints);
        Mesh m = mesh.finish(text_.name);
        // The point data of the first piece names the fields; every piece gives them.
        std::vector<const XmlElement*> pointArrays, cellArrays;
        for (const auto* d : pieces[0]->childrenNamed("PointData")) pointArrays = d->childrenNamed("DataArray");
        for (const auto* d : pieces[0]->childrenNamed("CellData")) cellArrays = d->childrenNamed("DataArray");
        std::vector<std::string> pointNames, cellNames;
        for (const auto* a : pointArrays) pointNames.push_back(attributeOr(*a, "Name", ""));
        for (const auto* a : cellArrays) cellNames.push_back(attributeOr(*a, "Name", ""));
        takeVtkFields(
            m, request_, pointNames, cellNames, [&](size_t k) { return pointField(pieces, pointNames[k], numPoints); },
            text_.name);
        return m;
    }

private:
    [[noreturn]] void failAt(const XmlElement& e, const std::string& what) const {
        io::failAt(text_.name, e.line, what);
    }

    std::string arrayName(const XmlElement& a) const { return "<DataArray> " + quoted(attributeOr(a, "Name", "")); }

    static std::string attributeOr(const XmlElement& e, string_view key, const char* otherwise) {
        const std::string* v = e.attribute(key);
        return v ? *v : otherwise;
    }

    // A count attribute: a whole number from 0 to at most.
    int64_t countOf(const XmlElement& e, string_view key, int64_t most) const {
        const std::string* v = e.attribute(key);
        if (!v) failAt(e, "<" + e.name + "> has no " + std::string(key));
        int64_t n = 0;
        if (!parseInteger(*v, n) || n < 0 || n > most)
            failAt(e, std::string(key) + " " + quoted(*v) + " is not a count from 0 to " + std::to_string(most));
        return n;
    }

    // Parses the XML; with raw appended data, only the part before it.
    void parse() {
        const string_view bytes = text_.bytes;
        const size_t tag = bytes.find("<AppendedData");
        if (tag == string_view::npos) {
            root_ = parseXml(bytes, text_.name);
            return;
        }
        const size_t close = bytes.find('>', tag);
        size_t mark = close == string_view::npos ? close : close + 1;
        while (mark < bytes.size() && isSpace(bytes[mark])) ++mark;
        if (mark >= bytes.size() || bytes[mark] != '_') {
            root_ = parseXml(bytes, text_.name);  // names the fault in the XML, if that is where it is
            failIn(text_.name, "byte " + std::to_string(tag) + ": <AppendedData> does not open its data with '_'");
        }
        std::string head(bytes.substr(0, mark));
        head += "</AppendedData></VTKFile>";
        root_ = parseXml(head, text_.name);
        appendedAt_ = mark + 1;
        const auto appended = root_->childrenNamed("AppendedData");
        appendedBase64_ = !appended.empty() && attributeOr(*appended.back(), "encoding", "raw") == "base64";
        if (!appended.empty() && !appendedBase64_ && attributeOr(*appended.back(), "encoding", "raw") != "raw")
            failAt(*appended.back(),
                   "encoding " + quoted(attributeOr(*appended.back(), "encoding", "")) + " is not raw or base64");
    }

    // Reads one <Piece> into mesh after the first points of earlier pieces;
    // returns the points so far.
    int64_t readPiece(const XmlElement& piece, MeshBuilder& mesh, int64_t first) {
        const int64_t numPoints = countOf(piece, "NumberOfPoints", kMaxMatrixElements);
        const int64_t numCells = countOf(piece, "NumberOfCells", kMaxMatrixElements);
        const XmlElement& points = onlyChild(piece, "Points");
        const XmlElement& xyzArray = onlyChild(points, "DataArray");
        if (components(xyzArray) != 3)
            failAt(xyzArray,
                   "the points' <DataArray> has " + std::to_string(components(xyzArray)) + " components, not 3");
        const std::vector<double> xyz = values(xyzArray, 3 * numPoints);
        mesh.reserveNodes(static_cast<size_t>(numPoints));
        for (int64_t p = 0; p < numPoints; ++p) {
            const double c[3] = {xyz[static_cast<size_t>(3 * p)], xyz[static_cast<size_t>(3 * p + 1)],
                                 xyz[static_cast<size_t>(3 * p + 2)]};
            mesh.addNode(first + p, c, 0);
        }
        const XmlElement& cellsElement = onlyChild(piece, "Cells");
        const XmlElement& conn = arrayNamed(cellsElement, "connectivity");
        const XmlElement& offs = arrayNamed(cellsElement, "offsets");
        const XmlElement& kinds = arrayNamed(cellsElement, "types");
        VtkCells cells;
        cells.connectivity = integers(conn, -1);
        cells.types = integers(kinds, numCells);
        std::vector<int64_t> ends = integers(offs, -1);
        // End offsets, one per cell; some writers put a 0 first.
        if (static_cast<int64_t>(ends.size()) == numCells + 1 && !ends.empty() && ends[0] == 0)
            ends.erase(ends.begin());
        if (static_cast<int64_t>(ends.size()) != numCells)
            failAt(offs, arrayName(offs) + " holds " + std::to_string(ends.size()) + " values for the " +
                             std::to_string(numCells) + " cells");
        cells.starts.reserve(ends.size() + 1);
        cells.starts.push_back(0);
        for (size_t c = 0; c < ends.size(); ++c) {
            if (ends[c] < cells.starts.back() || ends[c] > static_cast<int64_t>(cells.connectivity.size()))
                failAt(offs, arrayName(offs) + ": the end of cell " + std::to_string(c + 1) + ", " +
                                 std::to_string(ends[c]) + ", is not from " + std::to_string(cells.starts.back()) +
                                 " to the " + std::to_string(cells.connectivity.size()) +
                                 " points of the connectivity");
            cells.starts.push_back(ends[c]);
        }
        for (auto& p : cells.connectivity) p += first;
        addVtkCells(mesh, cells, first + numPoints, [&](int64_t c, const std::string& what) {
            failAt(conn, arrayName(conn) + ": cell " + std::to_string(c + 1) + ": " + what);
        });
        return first + numPoints;
    }

    const XmlElement& onlyChild(const XmlElement& e, string_view child) const {
        const auto found = e.childrenNamed(child);
        if (found.size() != 1)
            failAt(e,
                   "<" + e.name + "> holds " + std::to_string(found.size()) + " <" + std::string(child) + ">, not 1");
        return *found[0];
    }

    const XmlElement& arrayNamed(const XmlElement& cells, string_view name) const {
        for (const XmlElement* a : cells.childrenNamed("DataArray"))
            if (attributeOr(*a, "Name", "") == name) return *a;
        failAt(cells, "<Cells> has no <DataArray> named " + quoted(name));
    }

    int64_t components(const XmlElement& a) const {
        return a.attribute("NumberOfComponents") ? countOf(a, "NumberOfComponents", 1 << 20) : 1;
    }

    // The field name at the points of every piece, side by side.
    NodeField pointField(const std::vector<const XmlElement*>& pieces, const std::string& name,
                         int64_t numPoints) const {
        NodeField f;
        f.name = name;
        f.nodesGiven = numPoints;
        for (const XmlElement* piece : pieces) {
            const XmlElement* array = nullptr;
            for (const auto* d : piece->childrenNamed("PointData"))
                for (const auto* a : d->childrenNamed("DataArray"))
                    if (attributeOr(*a, "Name", "") == name) array = a;
            if (!array) failAt(*piece, "this <Piece> has no point data " + quoted(name) + ", which the first has");
            const int64_t k = components(*array);
            if (f.components != 0 && k != f.components)
                failAt(*array, arrayName(*array) + " has " + std::to_string(k) + " components here and " +
                                   std::to_string(f.components) + " in the first <Piece>");
            f.components = k;
            const int64_t n = countOf(*piece, "NumberOfPoints", kMaxMatrixElements);
            if (n > 0 && k > kMaxMatrixElements / n)
                failAt(*array, arrayName(*array) + " is more than one matrix can hold");
            const std::vector<double> v = values(*array, n * k);
            f.values.insert(f.values.end(), v.begin(), v.end());
        }
        return f;
    }

    // The integers of array a: count of them, or any number when count < 0.
    std::vector<int64_t> integers(const XmlElement& a, int64_t count) const {
        const std::vector<double> v = values(a, count);
        std::vector<int64_t> out;
        out.reserve(v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            if (!(v[i] == std::floor(v[i]) && std::fabs(v[i]) < 9.0e15))
                failAt(a, arrayName(a) + ": value " + std::to_string(i + 1) + " is not a whole number");
            out.push_back(static_cast<int64_t>(v[i]));
        }
        return out;
    }

    // The numbers of array a: count of them, or any number when count < 0.
    std::vector<double> values(const XmlElement& a, int64_t count) const {
        const std::string type = attributeOr(a, "type", "");
        const Scalar* s = scalarNamed(type);
        if (!s)
            failAt(a, arrayName(a) + ": type " + quoted(type) +
                          " is not one of Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64, Float32, Float64");
        const std::string format = attributeOr(a, "format", "");
        std::vector<double> v;
        if (format == "ascii") {
            v = asciiValues(a);
        } else if (format == "binary") {
            ByteSource in = ByteSource::base64(a.text, 0);
            v = binaryValues(a, *s, in);
        } else if (format == "appended") {
            if (appendedAt_ == 0) failAt(a, arrayName(a) + " is appended, and the file has no <AppendedData>");
            const int64_t offset = countOf(a, "offset", std::numeric_limits<int64_t>::max());
            const string_view bytes = text_.bytes;
            const size_t at = appendedAt_ + static_cast<size_t>(offset);
            if (static_cast<uint64_t>(offset) > bytes.size() - appendedAt_)
                failAt(a, arrayName(a) + ": offset " + std::to_string(offset) + " is beyond the end of the file");
            ByteSource in = appendedBase64_ ? ByteSource::base64(bytes, at) : ByteSource::raw(bytes, at);
            v = binaryValues(a, *s, in);
        } else {
            failAt(a, arrayName(a) + ": format " + quoted(format) + " is not ascii, binary or appended");
        }
        if (count >= 0 && static_cast<int64_t>(v.size()) != count)
            failAt(a, arrayName(a) + " holds " + std::to_string(v.size()) + " values, not the " +
                          std::to_string(count) + " its <Piece> needs");
        return v;
    }

    std::vector<double> asciiValues(const XmlElement& a) const {
        std::vector<double> v;
        const string_view text = a.text;
        int64_t line = a.line;
        for (size_t i = 0;;) {
            while (i < text.size() && isSpace(text[i])) line += text[i++] == '\n' ? 1 : 0;
            if (i == text.size()) break;
            size_t end = i;
            while (end < text.size() && !isSpace(text[end])) ++end;
            const string_view word = text.substr(i, end - i);
            i = end;
            double x = 0;
            if (parseNumber(word, x) != ParseStatus::ok)
                io::failAt(text_.name, line,
                           arrayName(a) + ": value " + std::to_string(v.size() + 1) + ", " + quoted(word) +
                               ", is not a number");
            v.push_back(x);
        }
        return v;
    }

    // A binary array's header and data from in, decompressed, as numbers.
    std::vector<double> binaryValues(const XmlElement& a, const Scalar& s, ByteSource& in) const {
        const auto fail = [&](const std::string& what) {
            if (in.isBase64()) failAt(a, arrayName(a) + ": " + what);
            failIn(text_.name, "byte " + std::to_string(in.position()) + ": " + arrayName(a) + " (line " +
                                   std::to_string(a.line) + "): " + what);
        };
        std::string head, data;
        const auto number = [&](const std::string& from, uint64_t i) {
            const auto* p = reinterpret_cast<const unsigned char*>(from.data()) + i * header_->bytes;
            uint64_t v = 0;
            for (size_t k = 0; k < header_->bytes; ++k) v |= uint64_t{p[big_ ? header_->bytes - 1 - k : k]} << (8 * k);
            return v;
        };
        if (!compressed_) {
            if (!in.take(header_->bytes, head)) fail("its byte count: " + in.why());
            if (!in.take(number(head, 0), data)) fail("its data: " + in.why());
        } else {
            if (!in.take(3 * header_->bytes, head)) fail("its block header: " + in.why());
            const uint64_t blocks = number(head, 0), blockSize = number(head, 1), last = number(head, 2);
            if (blocks > in.mostLeft() / header_->bytes)
                fail(std::to_string(blocks) + " blocks are more than the file holds");
            if (!in.take(blocks * header_->bytes, head)) fail("its block sizes: " + in.why());
            std::string block;
            for (uint64_t b = 0; b < blocks; ++b) {
                const uint64_t packed = number(head, 3 + b);
                const uint64_t size = b + 1 == blocks && last > 0 ? last : blockSize;
                if (size > kMaxInflation * packed + 64)
                    fail("block " + std::to_string(b + 1) + " declares " + std::to_string(size) +
                         " bytes, more than its " + std::to_string(packed) + " compressed bytes can hold");
                block.clear();
                if (!in.take(packed, block)) fail("block " + std::to_string(b + 1) + ": " + in.why());
                const size_t at = data.size();
                data.resize(at + size);
                uLongf got = static_cast<uLongf>(size);
                if (uncompress(reinterpret_cast<Bytef*>(data.data() + at), &got,
                               reinterpret_cast<const Bytef*>(block.data()), static_cast<uLong>(packed)) != Z_OK ||
                    got != size)
                    fail("block " + std::to_string(b + 1) + " is not " + std::to_string(size) + " bytes of zlib data");
            }
        }
        if (data.size() % s.bytes != 0)
            fail(std::to_string(data.size()) + " bytes are not a whole number of " + s.name + " values");
        std::vector<double> v(data.size() / s.bytes);
        const auto* p = reinterpret_cast<const unsigned char*>(data.data());
        for (size_t i = 0; i < v.size(); ++i) v[i] = numberAt(p + i * s.bytes, s, big_);
        return v;
    }

    const SourceText& text_;
    const NodeDataRequest& request_;
    std::unique_ptr<XmlElement> root_;
    bool big_ = false;                // binary numbers most significant byte first
    const Scalar* header_ = nullptr;  // the type of a binary array's byte counts
    bool compressed_ = false;         // binary arrays are zlib blocks
    size_t appendedAt_ = 0;           // the file's byte after the '_' of <AppendedData>, 0 without it
    bool appendedBase64_ = false;     // that data is base64 text, not raw bytes
};

}  // namespace

Mesh readVtu(const SourceText& vtu, const NodeDataRequest& request) { return VtuReader(vtu, request).read(); }

}  // namespace halbrin::io
