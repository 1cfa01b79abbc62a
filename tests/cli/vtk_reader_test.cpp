// VTK files: the unit square as .vtu in each way VTK lays out its data
// (ASCII, inline base64, appended raw or base64; with and without zlib;
// UInt32 and UInt64 byte counts; either byte order; several pieces) and as a
// legacy .vtk, ASCII and BINARY, must give the same tables; and a table of
// broken files with the message each gets.
#include "io/mesh_reader.h"

#include <gtest/gtest.h>

#include <zlib.h>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace halbrin::io {
namespace {

using test::BinaryFile;

// The unit square as two triangles, vertices (0,0) (1,0) (1,1) (0,1), and a
// quadrangle over it that is skipped.
const std::vector<double> kSquarePoints = {0, 0, 1, 0, 1, 1, 0, 1};
// These are the simplices as the reader returns them, numbered from 1, while kConnectivity holds
// VTK's numbering from 0: cell 0 2 3 there is triangle 1 3 4 here.
const std::vector<double> kSquareTriangles = {1, 2, 3, 1, 3, 4};
// VTK points have three coordinates. The z values are 0 throughout, and expectSquare wants the
// two-column kSquarePoints back, so the reader has to drop that column.
const std::vector<double> kXyz = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
const std::vector<double> kConnectivity = {0, 1, 2, 0, 2, 3, 0, 1, 2, 3};
// Each offset is the end of a cell in kConnectivity, not its start: cell 2 takes entries 3 to 5
// and cell 3, the quadrangle, entries 6 to 9. The last offset equals the length of kConnectivity.
const std::vector<double> kOffsets = {3, 6, 10};
// VTK's cell type 5 is a triangle and 9 a quadrangle. The 9 is what must turn up in skippedTypes
// instead of among the simplices.
const std::vector<double> kTypes = {5, 5, 9};
const std::vector<double> kField = {10, 20, 30, 40};

// How the arrays of a test file are written.
struct Layout {
    // Labels a failed expectation in EveryLayoutOfTheDataGivesTheSameSquare; it is not written
    // into the file.
    const char* name;
    const char* format;   // "ascii", "binary" or "appended"
    // Matters only when format is "appended"; squareVtu hands it to block as inlineText, so both
    // base64 forms share one encoder.
    bool base64Appended;  // appended data as base64, not raw
    bool zlib;
    bool header64;           // UInt64 byte counts
    bool big;                // BigEndian
    // Applies to the coordinates alone: squareVtu writes the field T as Float64 and the cell types
    // as UInt8 in every layout. The coordinates are 0 and 1, which Float32 holds exactly, so the
    // expected points can be compared for equality.
    const char* pointsType;  // Float32 or Float64
    const char* indexType;   // Int32 or Int64
};

// The bytes of values as a type of this many bytes ('f' floating, else integer).
std::string bytesOf(const std::vector<double>& values, const std::string& type, bool big) {
    // The byte order is fixed here, once for the whole array, so it has to agree with the
    // byte_order that squareVtu declares or with the big-endian order of a legacy file.
    BinaryFile f(big);
    for (const double v : values) {
        // The type is matched by VTK's name for it. A name not listed in the branches falls
        // through to the last one and gives one byte per value, which is how "UInt8" is served.
        if (type == "Float64")
            f.num(v);
        else if (type == "Float32")
            f.num(static_cast<float>(v));
        else if (type == "Int64")
            f.num(static_cast<int64_t>(v));
        else if (type == "Int32")
            f.num(static_cast<int32_t>(v));
        else
            f.num(static_cast<uint8_t>(v));
    }
    return f.bytes;
}

// Encodes three bytes at a time as four characters of six bits and pads the last group with '='.
// The single byte 0x41 becomes n = 0x410000, whose first two sextets are both 16, so the text is
// "QQ==".
std::string base64(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = 0;
        // k is the number of real bytes in this group, 1 or 2 only at the end of the input. Empty
        // input never enters the loop and gives empty text.
        const size_t k = bytes.size() - i < 3 ? bytes.size() - i : 3;
        // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended, which
        // would set the bits of the bytes before it. Absent bytes count as 0, so n has its 24 bits
        // in place for a short group too.
        for (size_t j = 0; j < 3; ++j) n = n << 8 | (j < k ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        // k bytes need k + 1 characters, hence j <= k: two bytes give three characters and one
        // '='.
        for (size_t j = 0; j < 4; ++j) out += j <= k ? kAlphabet[n >> (18 - 6 * j) & 63] : '=';
    }
    return out;
}

// A binary array as VTK writes it: its byte count, or the zlib block header,
// then the data (one block). Compressed inline data encodes the two apart.
std::string block(const Layout& l, const std::string& data, bool inlineText) {
    // The header has the byte order of the data, since a reader applies the one byte_order
    // attribute to both.
    BinaryFile head(l.big);
    // Writes one header number in 8 or 4 bytes, matching the header_type that squareVtu declares.
    const auto count = [&](uint64_t n) { l.header64 ? head.num(n) : head.num(static_cast<uint32_t>(n)); };
    if (!l.zlib) {
        count(data.size());
        // Without compression the count and the data are joined first and encoded as one run, so
        // no padding can fall between them.
        return inlineText ? base64(head.bytes + data) : head.bytes + data;
    }
    // compressBound gives the largest size the result can have. compress then sets size to the
    // length it really used, and the string is cut to that before its size goes into the header.
    std::string packed(compressBound(data.size()), '\0');
    uLongf size = packed.size();
    compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size());
    packed.resize(size);
    // The four header numbers are the number of blocks, the size of a block before compression,
    // the size of the last block before compression and the compressed size of the one block. With
    // a single block the two middle ones agree. The fault test overwrites them by position, at
    // bytes 8 and 16 of a UInt64 header.
    count(1);
    count(data.size());
    count(data.size());
    count(packed.size());
    // Encoding the two apart puts padding in the middle of the text: a UInt32 header is 16 bytes,
    // so it becomes 24 characters ending in "==", and the data starts a fresh base64 run after
    // them.
    return inlineText ? base64(head.bytes) + base64(packed) : head.bytes + packed;
}

// The square as a .vtu file laid out as l says; pieces 2 splits it in two.
std::string squareVtu(const Layout& l, int pieces = 1) {
    // Collects the data of the arrays while their tags are being written; it stays empty for the
    // ascii and binary formats.
    std::string appended;
    // Returns the text of one <DataArray>. For the appended format it also adds to appended, so
    // the order of the calls decides the offsets.
    const auto array = [&](const char* type, const char* name, int components, const std::vector<double>& v) {
        std::string a = std::string("<DataArray type=\"") + type + "\" Name=\"" + name + "\" NumberOfComponents=\"" +
                        std::to_string(components) + "\" format=\"" + l.format + "\"";
        if (std::string(l.format) == "ascii") {
            a += ">";
            for (const double x : v) {
                a += ' ';
                // std::to_string writes six decimals for integer arrays as well, such as
                // "3.000000". The fault test searches for exactly this text when it breaks a file.
                a += std::to_string(x);
            }
            return a + "\n</DataArray>\n";
        }
        if (std::string(l.format) == "binary")
            return a + ">\n" + block(l, bytesOf(v, type, l.big), true) + "\n</DataArray>\n";
        // The offset is the size of appended before this array is added, so it must be taken
        // before the next line. For base64 it counts encoded characters, not decoded bytes.
        a += " offset=\"" + std::to_string(appended.size()) + "\"/>\n";
        appended += block(l, bytesOf(v, type, l.big), l.base64Appended);
        return a;
    };
    std::string f =
        std::string("<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"") +
        (l.big ? "BigEndian" : "LittleEndian") + "\" header_type=\"" + (l.header64 ? "UInt64" : "UInt32") + "\"" +
        (l.zlib ? " compressor=\"vtkZLibDataCompressor\"" : "") + ">\n<UnstructuredGrid>\n";
    // One statement per array, so that the appended data is in the order of the document.
    const auto add = [&](const std::string& text) { f += text; };
    if (pieces == 1) {
        add("<Piece NumberOfPoints=\"4\" NumberOfCells=\"3\">\n<PointData>\n");
        add(array("Float64", "T", 1, kField));
        add("</PointData>\n<CellData>\n");
        // A value per cell, not per point. It has to be reported among elementFieldNames and kept
        // out of fields.
        add(array(l.indexType, "region", 1, {1, 1, 2}));
        add("</CellData>\n<Points>\n");
        add(array(l.pointsType, "Points", 3, kXyz));
        add("</Points>\n<Cells>\n");
        add(array(l.indexType, "connectivity", 1, kConnectivity));
        add(array(l.indexType, "offsets", 1, kOffsets));
        add(array("UInt8", "types", 1, kTypes));
        add("</Cells>\n</Piece>\n");
    } else {
        // Triangle 1 over points 1 2 3, then triangle 2 and the quadrangle over all four again.
        add("<Piece NumberOfPoints=\"3\" NumberOfCells=\"1\">\n<PointData>\n");
        add(array("Float64", "T", 1, {10, 20, 30}));
        add("</PointData>\n<Points>\n");
        add(array(l.pointsType, "Points", 3, {0, 0, 0, 1, 0, 0, 1, 1, 0}));
        add("</Points>\n<Cells>\n");
        add(array(l.indexType, "connectivity", 1, {0, 1, 2}));
        add(array(l.indexType, "offsets", 1, {3}));
        add(array("UInt8", "types", 1, {5}));
        add("</Cells>\n</Piece>\n<Piece NumberOfPoints=\"1\" NumberOfCells=\"2\">\n<PointData>\n");
        add(array("Float64", "T", 1, {40}));
        add("</PointData>\n<Points>\n");
        add(array(l.pointsType, "Points", 3, {0, 1, 0}));
        add("</Points>\n<Cells>\n");
        // Indices count from the piece's own first point, which comes after the three points of
        // the first piece. Negative ones therefore reach back: -3 -1 0 plus 3 is 0 2 3, the second
        // triangle, and -3 -2 -1 0 is 0 1 2 3, the quadrangle.
        add(array(l.indexType, "connectivity", 1, {-3, -1, 0, -3, -2, -1, 0}));
        // Offsets start again in each piece: the triangle ends at 3 and the quadrangle at 7 of
        // this piece's own seven indices.
        add(array(l.indexType, "offsets", 1, {3, 7}));
        add(array("UInt8", "types", 1, {5, 9}));
        add("</Cells>\n</Piece>\n");
    }
    f += "</UnstructuredGrid>\n";
    // The underscore marks the start of the data, and offsets count from the byte after it. The
    // fault test finds the data by the same "\n_".
    if (!appended.empty())
        f += std::string("<AppendedData encoding=\"") + (l.base64Appended ? "base64" : "raw") + "\">\n_" + appended +
             "\n</AppendedData>\n";
    return f + "</VTKFile>\n";
}

SourceText named(const char* name, std::string bytes) { return SourceText{name, std::move(bytes)}; }

// Asks for the named fields and leaves the second member, the time step, unset. An empty list asks
// for no field.
NodeDataRequest asking(std::vector<std::string> names) { return {std::move(names), std::nullopt}; }

// Shared by the .vtu and legacy tests, so the two formats are held to one result. what names the
// layout in each failure message.
void expectSquare(const Mesh& m, const std::string& what) {
    EXPECT_EQ(m.points.cols, 2) << what;
    EXPECT_EQ(m.points.values, kSquarePoints) << what;
    EXPECT_EQ(m.simplices.values, kSquareTriangles) << what;
    // ASSERT rather than EXPECT, because the next line indexes element 0. It leaves only this
    // helper; the calling test goes on with its next layout.
    ASSERT_EQ(m.skippedTypes.size(), 1u) << what;
    EXPECT_EQ(m.skippedTypes[0].name, "4-node quadrangles") << what;
    ASSERT_EQ(m.fields.size(), 1u) << what;
    EXPECT_EQ(m.fields[0].values, kField) << what;
    EXPECT_EQ(m.fields[0].nodesGiven, 4) << what;
    EXPECT_TRUE(m.pointTags.empty() && m.simplexTags.empty()) << what << ": VTK numbers by position only";
}

TEST(ReadVtu, EveryLayoutOfTheDataGivesTheSameSquare) {
    const Layout layouts[] = {
        {"ascii", "ascii", false, false, false, false, "Float64", "Int32"},
        {"inline base64, UInt32", "binary", false, false, false, false, "Float64", "Int32"},
        {"inline base64, UInt64, Int64, Float32", "binary", false, false, true, false, "Float32", "Int64"},
        {"inline zlib, UInt32", "binary", false, true, false, false, "Float64", "Int32"},
        {"inline zlib, UInt64, big-endian", "binary", false, true, true, true, "Float64", "Int64"},
        {"appended raw, UInt32", "appended", false, false, false, false, "Float64", "Int32"},
        {"appended raw, UInt64, big-endian", "appended", false, false, true, true, "Float32", "Int64"},
        {"appended raw zlib, UInt64", "appended", false, true, true, false, "Float64", "Int32"},
        {"appended base64, UInt32", "appended", true, false, false, false, "Float64", "Int32"},
        {"appended base64 zlib, UInt64", "appended", true, true, true, false, "Float64", "Int64"},
    };
    for (const Layout& l : layouts) {
        expectSquare(readVtu(named("s.vtu", squareVtu(l)), asking({"T"})), l.name);
        // Two pieces have to be joined into the same four points, two triangles and one skipped
        // quadrangle, with the field values 10 20 30 from the first piece followed by 40 from the
        // second.
        expectSquare(readVtu(named("s.vtu", squareVtu(l, 2)), asking({"T"})), std::string(l.name) + ", two pieces");
    }
    // The names of the fields, and the one field without a name asked for.
    NodeDataRequest only;
    // The request holds no name, so the reader must pick T by itself. That works here because T is
    // the one point field; region is cell data and does not count as a second.
    only.onlyField = true;
    const Mesh m = readVtu(named("s.vtu", squareVtu(layouts[5])), only);
    EXPECT_EQ(m.fieldNames, (std::vector<std::string>{"T"}));
    EXPECT_EQ(m.elementFieldNames, (std::vector<std::string>{"region"}));
    ASSERT_EQ(m.fields.size(), 1u);
    // Without a request no point data is read.
    EXPECT_TRUE(readVtu(named("s.vtu", squareVtu(layouts[5]))).fields.empty());
}

// The square as a legacy file, with the quadrangle and the field.
std::string squareVtk(bool binary, bool v51) {
    // Binary legacy files are big-endian by definition of the format, so there is no byte order to
    // choose here as there is in Layout.
    BinaryFile f(true);
    // The type affects only the binary form; the ASCII form writes decimal text whatever it is. A
    // newline follows either, so the next keyword starts a line.
    const auto numbers = [&](const std::vector<double>& v, const char* type) {
        if (!binary) {
            for (const double x : v) f.text(std::to_string(x) + " ");
        } else {
            f.bytes += bytesOf(v, type, true);
        }
        f.text("\n");
    };
    f.text(std::string("# vtk DataFile Version ") + (v51 ? "5.1" : "4.2") + "\nsquare\n" +
           (binary ? "BINARY" : "ASCII") + "\nDATASET UNSTRUCTURED_GRID\nPOINTS 4 double\n");
    numbers(kXyz, "Float64");
    if (v51) {
        // From version 5.1 the first number is the count of offsets, one more than the cells, and
        // the second the length of the connectivity. The offsets begin with 0, so three cells give
        // 0 3 6 10, where a .vtu has only 3 6 10.
        f.text("CELLS 4 10\nOFFSETS vtktypeint64\n");
        numbers({0, 3, 6, 10}, "Int64");
        f.text("CONNECTIVITY vtktypeint64\n");
        numbers(kConnectivity, "Int64");
    } else {
        // In the older layout each cell is preceded by its number of points. The second number
        // counts these too: 10 indices and 3 counts make 13.
        f.text("CELLS 3 13\n");
        numbers({3, 0, 1, 2, 3, 0, 2, 3, 4, 0, 1, 2, 3}, "Int32");
    }
    f.text("CELL_TYPES 3\n");
    numbers(kTypes, "Int32");
    f.text("CELL_DATA 3\nSCALARS region int 1\nLOOKUP_TABLE default\n");
    numbers({1, 1, 2}, "Int32");
    // In a FIELD each array line gives name, components, tuples and type, so T has 1 component for
    // 4 points and uv has 2.
    f.text("POINT_DATA 4\nFIELD FieldData 2\nT 1 4 double\n");
    numbers(kField, "Float64");
    // uv is not asked for, so it must appear in fieldNames but not in fields, which expectSquare
    // wants to hold T alone.
    f.text("uv 2 4 float\n");
    numbers({0, 0, 1, 0, 1, 1, 0, 1}, "Float32");
    return f.bytes;
}

TEST(ReadVtkLegacy, AsciiAndBinaryInBothLayoutsOfCellsGiveTheSameSquare) {
    for (const bool binary : {false, true})
        for (const bool v51 : {false, true}) {
            const std::string what = std::string(binary ? "BINARY" : "ASCII") + (v51 ? " 5.1" : " 4.2");
            const Mesh m = readVtkLegacy(named("s.vtk", squareVtk(binary, v51)), asking({"T"}));
            expectSquare(m, what);
            EXPECT_EQ(m.fieldNames, (std::vector<std::string>{"T", "uv"})) << what;
            EXPECT_EQ(m.elementFieldNames, (std::vector<std::string>{"region"})) << what;
        }
}

// Returns the message readVtu fails with. Cases about the field's data must name "T"; the others
// ask for no field.
std::string vtuError(const std::string& bytes, std::vector<std::string> names = {}) {
    return test::messageOf([&] { readVtu(named("m.vtu", bytes), asking(std::move(names))); });
}

TEST(ReadVtu, NamesTheLineOrByteOfEachFault) {
    const Layout ascii{"", "ascii", false, false, false, false, "Float64", "Int32"};
    const Layout raw{"", "appended", false, false, true, false, "Float64", "Int32"};
    const Layout zlib{"", "appended", false, true, true, false, "Float64", "Int32"};
    const Layout inlineBinary{"", "binary", false, false, false, false, "Float64", "Int32"};
    const std::string good = squareVtu(ascii);
    // Changes the first match only, in a copy. If the text is not found the file comes back
    // unbroken, and the case then fails because its message does not appear.
    const auto replaced = [](std::string s, const std::string& from, const std::string& to) {
        const size_t at = s.find(from);
        return at == std::string::npos ? s : s.replace(at, from.size(), to);
    };
    const std::string rawFile = squareVtu(raw);
    const size_t data = rawFile.find("\n_") + 2;
    std::string longCount = rawFile;  // the byte count of the field, first in the data, made huge
    // The count is 8 bytes, little-endian, so byte 6 is worth 2^48: 127 * 2^48 plus the true 32
    // bytes of four doubles is 35747322042253344, the number in the message.
    longCount[data + 6] = '\x7f';
    std::string bomb = squareVtu(zlib);  // the first array's block there: 2^40 bytes from a few
    const uint64_t huge = uint64_t{1} << 40;
    // Past the "\n_" lies the 32-byte header; bytes 8 and 16 start the two uncompressed sizes.
    // Both are raised so that they still agree, while the compressed size stays true. Deflate
    // expands at most about 1032 to 1, so 23 bytes cannot give 2^40.
    std::memcpy(&bomb[bomb.find("\n_") + 2 + 8], &huge, 8);
    std::memcpy(&bomb[bomb.find("\n_") + 2 + 16], &huge, 8);
    // The first character of the points' base64 text, made one that is not base64.
    std::string badBase64 = squareVtu(inlineBinary);
    // The position after the newline is the first character, so + 3 is the third, the "at 3" of
    // the message. It falls in the encoded byte count, ahead of the coordinates.
    badBase64[badBase64.find('\n', badBase64.find("Name=\"Points\"")) + 3] = '*';
    const struct {
        std::string bytes;
        std::vector<std::string> names;
        // Compared in full, so a change to the wording, a line or a byte position in the reader
        // has to be made here too.
        const char* message;
    } cases[] = {
        {"<VTKFile type=\"UnstructuredGrid\">\n<UnstructuredGrid>\n", {}, "m.vtu:3: XML: no element found"},
        {"<VTKFile type=\"UnstructuredGrid\">\n<Piece a=\"1\" a=\"2\"/>", {}, "m.vtu:2: XML: duplicate attribute"},
        {replaced(good, "UnstructuredGrid\" version", "PolyData\" version"),
         {},
         "m.vtu:2: a VTK file of type 'PolyData': only UnstructuredGrid files are read (.vtu)"},
        {replaced(good, "header_type=\"UInt32\"", "header_type=\"Int8\""),
         {},
         "m.vtu:2: header_type 'Int8' is not UInt32 or UInt64"},
        {replaced(good, "header_type=\"UInt32\"", "compressor=\"vtkLZMADataCompressor\""),
         {},
         "m.vtu:2: compressor 'vtkLZMADataCompressor' is not read (vtkZLibDataCompressor is): write the file "
         "uncompressed or with zlib"},
        {replaced(good, "NumberOfPoints=\"4\"", "NumberOfPoints=\"-4\""),
         {},
         "m.vtu:4: NumberOfPoints '-4' is not a count from 0 to 2147483647"},
        {replaced(good, "NumberOfPoints=\"4\"", "NumberOfPoints=\"5\""),
         {},
         "m.vtu:14: <DataArray> 'Points' holds 12 values, not the 15 its <Piece> needs"},
        {replaced(good, "Name=\"Points\" NumberOfComponents=\"3\"", "Name=\"Points\" NumberOfComponents=\"2\""),
         {},
         "m.vtu:14: the points' <DataArray> has 2 components, not 3"},
        {replaced(good, "type=\"Float64\" Name=\"Points\"", "type=\"Double\" Name=\"Points\""),
         {},
         "m.vtu:14: <DataArray> 'Points': type 'Double' is not one of Int8, UInt8, Int16, UInt16, Int32, UInt32, "
         "Int64, UInt64, Float32, Float64"},
        {replaced(good, "format=\"ascii\"> 0.000000 0.000000 0.000000 1", "format=\"text\"> 0 0 0 1"),
         {},
         "m.vtu:14: <DataArray> 'Points': format 'text' is not ascii, binary or appended"},
        {replaced(good, " 1.000000 1.000000 0.000000", "\n 1.000000 1.0O0000 0.000000"),
         {},
         "m.vtu:15: <DataArray> 'Points': value 8, '1.0O0000', is not a number"},
        {replaced(good, "0.000000 2.000000 3.000000 0.000000", "0.000000 2.000000 7.000000 0.000000"),
         {},
         "m.vtu:18: <DataArray> 'connectivity': cell 2: point 7 is not one of the grid's 4 (0 to 3)"},
        {replaced(good, " 3.000000 6.000000 10.000000", " 4.000000 6.000000 10.000000"),
         {},
         "m.vtu:18: <DataArray> 'connectivity': cell 1: a cell of type 5 (3-node triangles) has 3 points, this one 4"},
        {replaced(good, " 3.000000 6.000000 10.000000", " 3.000000 10.000000"),
         {},
         "m.vtu:20: <DataArray> 'offsets' holds 2 values for the 3 cells"},
        {replaced(good, " 3.000000 6.000000 10.000000", " 3.000000 6.000000 11.000000"),
         {},
         "m.vtu:20: <DataArray> 'offsets': the end of cell 3, 11, is not from 6 to the 10 points of the connectivity"},
        {replaced(good, " 3.000000 6.000000 10.000000", " 3.5 6 10"),
         {},
         "m.vtu:20: <DataArray> 'offsets': value 1 is not a whole number"},
        {replaced(good, "Name=\"types\"", "Name=\"kinds\""), {}, "m.vtu:17: <Cells> has no <DataArray> named 'types'"},
        {badBase64, {}, "m.vtu:16: <DataArray> 'Points': its byte count: character '*' at 3 of the text is not base64"},
        {longCount,
         {"T"},
         "m.vtu: byte 898: <DataArray> 'T' (line 6): its data: it declares 35747322042253344 more bytes than the "
         "263 there are"},
        {bomb,
         {"T"},
         "m.vtu: byte 958: <DataArray> 'T' (line 6): block 1 declares 1099511627776 bytes, more than "
         "its 23 compressed bytes can hold"},
        {replaced(rawFile, "Name=\"T\" NumberOfComponents=\"1\" format=\"appended\" offset=\"0\"",
                  "Name=\"T\" NumberOfComponents=\"1\" format=\"appended\" offset=\"99999\""),
         {"T"},
         "m.vtu:6: <DataArray> 'T': offset 99999 is beyond the end of the file"},
        {replaced(good, "_", "_"), {"u"}, "m.vtu: no point data named 'u' (its point data: 'T')"},
        {good,
         {"region"},
         "m.vtu: 'region' is cell data: its values are per cell, not at the points, where "
         "interpolation needs them (its point data: 'T')"},
        {std::string(70, '<'), {}, "m.vtu:1: XML: not well-formed (invalid token)"},
    };
    for (const auto& c : cases) EXPECT_EQ(vtuError(c.bytes, c.names), c.message) << c.message;
    std::string deep;
    // The elements are never closed, so the nesting limit must be reported before the end of the
    // text is reached.
    for (int i = 0; i < 100; ++i) deep += "<a>";
    EXPECT_EQ(vtuError(deep), "m.vtu:1: XML: elements nested deeper than 64");
    EXPECT_EQ(test::messageOf([&] {
                  // The second member is the time step. The file itself is good, so the request
                  // alone causes the message.
                  readVtu(named("m.vtu", good), {{"T"}, 3});
              }),
              "m.vtu: a VTK file holds the fields of one time, not time steps: leave out the time step (3)");
}

std::string vtkError(const std::string& bytes) {
    return test::messageOf([&] { readVtkLegacy(named("m.vtk", bytes), asking({"T"})); });
}

TEST(ReadVtkLegacy, NamesTheLineOrByteOfEachFault) {
    const std::string head = "# vtk DataFile Version 4.2\nt\nASCII\nDATASET UNSTRUCTURED_GRID\n";
    // The byte position of the truncated case depends on this text: 62 bytes here, 19 for its
    // POINTS line and the 3 bytes "abc" end at 84. Three bytes do not fill one double, hence "0
    // fit".
    const std::string binaryHead = "# vtk DataFile Version 4.2\nt\nBINARY\nDATASET UNSTRUCTURED_GRID\n";
    const std::string points = head + "POINTS 3 float\n0 0 0 1 0 0 0 1 0\n";
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {"", "m.vtk:1: the file ends before the version line"},
        {"# vtk DataFile Version 4.2\nt\nTEXT\n", "m.vtk:3: 'TEXT' is not ASCII or BINARY"},
        {"# vtk DataFile Version 4.2\nt\nASCII\nDATASET POLYDATA\n",
         "m.vtk:4: a DATASET 'POLYDATA': only UNSTRUCTURED_GRID files are read"},
        {head + "POINTS 3 float\n0 0 0 1 0 0\n", "m.vtk:7: the file ends after 6 of 9 point coordinates"},
        {head + "POINTS 3 real\n",
         "m.vtk:5: data type 'real' is not one of bit, unsigned_char, char, unsigned_short, "
         "short, unsigned_int, int, unsigned_long, long, float, double, vtktypeint64, "
         "vtktypeuint64"},
        {head + "POINTS 3 float\n0 0 0 1 x 0 0 1 0\n", "m.vtk:6: 'x' is not a number (point coordinates, value 5)"},
        {head + "POINTS 2 float\n0 0 0 1 0 0 0 1 0\n", "m.vtk:6: more numbers than the 6 point coordinates declared"},
        {binaryHead + "POINTS 1000 double\nabc",
         "m.vtk: byte 84: the file ends inside the point coordinates: 3000 "
         "double values declared, 0 fit"},
        {points + "CELLS 1 4\n4 0 1 2\nCELL_TYPES 1\n5\n", "m.vtk:8: cell 1 lists 4 points, more than are left"},
        {points + "CELLS 1 4\n3 0 1 2\nCELL_TYPES 2\n5 5\n", "m.vtk: CELL_TYPES gives 2 types for 1 cells"},
        {points + "CELLS 1 4\n3 0 1 7\nCELL_TYPES 1\n5\n",
         "m.vtk:7: cell 1: point 7 is not one of the grid's 3 (0 to 2)"},
        {points + "POLYGONS 1 4\n",
         "m.vtk:7: section 'POLYGONS' is not one of POINTS, CELLS, CELL_TYPES, POINT_DATA, "
         "CELL_DATA"},
        {points + "POINT_DATA 3\nFIELD f 1\nT 1 2 double\n1 2\n",
         "m.vtk:9: FIELD array 'T' has 2 tuples, the POINT_DATA 3"},
        {points + "POINT_DATA 3\nCOLOR 1\n",
         "m.vtk:8: array 'COLOR' is not one of SCALARS, VECTORS, NORMALS, "
         "TENSORS, FIELD, LOOKUP_TABLE, COLOR_SCALARS, TEXTURE_COORDINATES, "
         "GLOBAL_IDS, PEDIGREE_IDS"},
        {points + "POINT_DATA 3\nSCALARS T float\n1 2 3\n",
         "m.vtk:9: expected LOOKUP_TABLE after SCALARS, found '1 2 3'"},
        {points + "POINT_DATA 2\nSCALARS T float\nLOOKUP_TABLE default\n1 2\n",
         "m.vtk: POINT_DATA 'T' has values for 2 points, the grid 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(vtkError(c.bytes), c.message) << c.message;
}

}  // namespace
}  // namespace halbrin::io
