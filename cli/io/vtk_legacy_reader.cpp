// vtk_legacy_reader.cpp: legacy VTK files (.vtk) of an unstructured grid,
// ASCII or BINARY.
//
// A file is a version line, a title, ASCII or BINARY, "DATASET
// UNSTRUCTURED_GRID", then sections that each open with a line of keywords
// and counts: POINTS, CELLS (versions up to 4.2: per cell its size and its
// points; 5.1: OFFSETS and CONNECTIVITY), CELL_TYPES, and POINT_DATA or
// CELL_DATA with their arrays (SCALARS, VECTORS, NORMALS, TENSORS, FIELD,
// ...). The numbers of a section follow its line: as text, split on blanks
// across lines, or in a BINARY file as raw big-endian numbers, as the format
// has them, ending with a line end. Every count is checked against the bytes
// left before anything is allocated. Faults are named by line, or by byte
// offset inside binary numbers.
//
//   # vtk DataFile Version 4.2 / a triangle / ASCII / DATASET UNSTRUCTURED_GRID
//   POINTS 3 double / 0 0 0 1 0 0 0 1 0 / CELLS 1 4 / 3 0 1 2 / CELL_TYPES 1 / 5
//                                                  -> one triangle, vertices 1 2 3
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "io/vtk_cells.h"

namespace halbrin::io {
namespace {

using std::string_view;

// One data type keyword with the width and kind that numberOfBits needs. The width matters only in
// BINARY files, as numbers in text are parsed alike whatever their type.
struct LegacyType {
    const char* name;
    size_t bytes;
    char kind;  // 'i' signed, 'u' unsigned, 'f' floating
};

// The order counts: int32Type() takes entry 6 (int), and the colour and lookup tables take entry 9
// (float), so a new type belongs at the end.
constexpr LegacyType kLegacyTypes[] = {
    {"bit", 1, 'u'},           {"unsigned_char", 1, 'u'}, {"char", 1, 'i'},   {"unsigned_short", 2, 'u'},
    {"short", 2, 'i'},         {"unsigned_int", 4, 'u'},  {"int", 4, 'i'},    {"unsigned_long", 8, 'u'},
    {"long", 8, 'i'},          {"float", 4, 'f'},         {"double", 8, 'f'}, {"vtktypeint64", 8, 'i'},
    {"vtktypeuint64", 8, 'u'}, {"vtkIdType", 8, 'i'},
};

const LegacyType unsignedChar{"unsigned_char", 1, 'u'};

// A one-pass reader over the text's bytes. pos_ and lineNo_ move together: nextLine and
// skipBlankLines step over lines, numbers() over data, and each leaves pos_ where the next item
// may start. The words of a line last in words_ only until the next call of words(), so whatever
// is still needed is taken out first. Text and request are held by reference, and the position is
// never reset, so one object serves one read().
class LegacyReader {
public:
    LegacyReader(const SourceText& text, const NodeDataRequest& request)
        : text_(text), bytes_(text.bytes), request_(request) {}

    // Takes the header lines in fixed order, then the sections in whatever order they come. Cells,
    // types and fields are joined only after the loop, because CELL_TYPES may stand before CELLS
    // and POINT_DATA before POINTS; checks of one section against another wait until then too.
    Mesh read() {
        string_view l = nextLine("the version line");
        if (!l.starts_with("# vtk DataFile Version")) fail("expected '# vtk DataFile Version', found " + quoted(l));
        // 22 is the length of '# vtk DataFile Version', which the check above has just found at
        // the start of the line.
        const string_view version = trim(l.substr(22));
        v51_ = version.starts_with("5.");
        // Uses nextLine and not words(), because a blank title still takes up its line.
        nextLine("the title line");
        l = trim(nextLine("ASCII or BINARY"));
        if (l != "ASCII" && l != "BINARY") fail(quoted(l) + " is not ASCII or BINARY");
        binary_ = l == "BINARY";
        words("DATASET UNSTRUCTURED_GRID");
        if (words_.size() != 2 || words_[0] != "DATASET")
            fail("expected DATASET UNSTRUCTURED_GRID, found " + quoted(line_));
        if (words_[1] != "UNSTRUCTURED_GRID")
            fail("a DATASET " + quoted(words_[1]) + ": only UNSTRUCTURED_GRID files are read");

        MeshBuilder mesh;
        mesh.untagged();
        // -1 stands for no POINTS section so far, as 0 is a valid count.
        int64_t numPoints = -1;
        VtkCells cells;
        bool haveCells = false, haveTypes = false;
        std::vector<int64_t> types;
        int64_t cellsLine = 0;
        const char* where = "";  // "POINT_DATA" or "CELL_DATA" once their arrays start
        int64_t dataCount = 0;
        while (skipBlankLines()) {
            words("a section");
            const std::string key(words_[0]);
            if (key == "POINTS") {
                expectWords(3, "POINTS count type");
                if (numPoints >= 0) fail("a second POINTS section");
                numPoints = count(1);
                // Point p has its x, y and z at 3p, 3p + 1 and 3p + 2, so point 1 takes entries 3,
                // 4 and 5.
                const std::vector<double> xyz = numbers(3 * numPoints, typeOf(2), "point coordinates");
                mesh.reserveNodes(static_cast<size_t>(numPoints));
                for (int64_t p = 0; p < numPoints; ++p) {
                    const double c[3] = {xyz[static_cast<size_t>(3 * p)], xyz[static_cast<size_t>(3 * p + 1)],
                                         xyz[static_cast<size_t>(3 * p + 2)]};
                    mesh.addNode(p, c, 0);
                }
            } else if (key == "CELLS") {
                expectWords(3, "CELLS count size");
                if (haveCells) fail("a second CELLS section");
                // Noted before readCells moves lineNo_ on, for addVtkCells finds its faults only
                // once the whole file is read.
                cellsLine = lineNo_;
                readCells(cells);
                haveCells = true;
            } else if (key == "CELL_TYPES") {
                expectWords(2, "CELL_TYPES count");
                if (haveTypes) fail("a second CELL_TYPES section");
                const int64_t n = count(1);
                // The CELL_TYPES line names no data type; in a BINARY file the values are 4-byte
                // integers.
                types = integers(n, int32Type(), "cell types");
                haveTypes = true;
            } else if (key == "POINT_DATA" || key == "CELL_DATA") {
                expectWords(2, key + " count");
                where = key == "POINT_DATA" ? "POINT_DATA" : "CELL_DATA";
                dataCount = count(1);
            } else if (key == "METADATA") {
                // Tested ahead of the array branch, so that the block is also skipped inside
                // POINT_DATA or CELL_DATA and readArray never meets it.
                skipMetadata();
            } else if (key == "FIELD" && *where == '\0') {
                // Only a FIELD ahead of the first POINT_DATA or CELL_DATA comes here; a later one
                // belongs to the open section and goes through readArray.
                readFieldArrays(nullptr, 0);  // data of the whole grid
            } else if (*where != '\0') {
                readArray(where, dataCount);
            } else {
                fail("section " + quoted(words_[0]) +
                     " is not one of POINTS, CELLS, CELL_TYPES, POINT_DATA, CELL_DATA");
            }
        }
        if (numPoints < 0) failIn(text_.name, "no POINTS section");
        // Without a CELLS section the single 0 stands for no cells, so that size() - 1 below gives
        // 0 and does not wrap around.
        if (!haveCells) cells.starts = {0};
        if (static_cast<int64_t>(types.size()) != static_cast<int64_t>(cells.starts.size()) - 1)
            failIn(text_.name, "CELL_TYPES gives " + std::to_string(types.size()) + " types for " +
                                   std::to_string(cells.starts.size() - 1) + " cells");
        cells.types = std::move(types);
        addVtkCells(mesh, cells, numPoints, [&](int64_t c, const std::string& what) {
            failAt(text_.name, cellsLine, "cell " + std::to_string(c + 1) + ": " + what);
        });
        Mesh m = mesh.finish(text_.name);
        // POINT_DATA carries its own count, which is compared with the grid only here, as POINTS
        // may come later in the file. 4 points of 3 components need 12 values. The division in the
        // message relies on array() having refused fewer than 1 component.
        for (auto& f : kept_)
            if (f.values.size() != static_cast<size_t>(numPoints * f.components))
                failIn(text_.name, "POINT_DATA " + quoted(f.name) + " has values for " +
                                       std::to_string(f.values.size() / static_cast<size_t>(f.components)) +
                                       " points, the grid " + std::to_string(numPoints));
        takeVtkFields(
            m, request_, pointNames_, cellNames_,
            [&](size_t k) {
                // Searched by name, because k counts all point arrays of the file while kept_
                // leaves out those not asked for.
                for (auto& f : kept_)
                    if (f.name == pointNames_[k]) return std::move(f);
                return NodeField{};
            },
            text_.name);
        return m;
    }

private:
    [[noreturn]] void fail(const std::string& what) const { failAt(text_.name, lineNo_, what); }
    [[noreturn]] void failByte(size_t at, const std::string& what) const {
        failIn(text_.name, "byte " + std::to_string(at) + ": " + what);
    }

    static string_view trim(string_view s) {
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        return s;
    }

    // The next line (without its end), which must be there.
    string_view nextLine(const char* what) {
        // The missing line is the one after the last line read, hence lineNo_ + 1.
        if (pos_ >= bytes_.size()) failAt(text_.name, lineNo_ + 1, std::string("the file ends before ") + what);
        const size_t end = bytes_.find('\n', pos_);
        const size_t stop = end == string_view::npos ? bytes_.size() : end;
        line_ = bytes_.substr(pos_, stop - pos_);
        if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
        // Stops right behind the '\n': in a BINARY file the next byte may already be data, even if
        // it looks like a blank.
        pos_ = end == string_view::npos ? bytes_.size() : end + 1;
        ++lineNo_;
        return line_;
    }

    // Moves past blank lines; false at the end of the file.
    bool skipBlankLines() {
        // pos_ moves only past complete blank lines. Blanks in front of a word stay for nextLine,
        // and blanks at the end of the file without a '\n' count as its end.
        for (;;) {
            size_t i = pos_;
            while (i < bytes_.size() && (bytes_[i] == ' ' || bytes_[i] == '\t' || bytes_[i] == '\r')) ++i;
            if (i == bytes_.size()) return false;
            if (bytes_[i] != '\n') return true;
            pos_ = i + 1;
            ++lineNo_;
        }
    }

    // The next line that is not blank, split into words_.
    void words(const char* what) {
        skipBlankLines();
        nextLine(what);
        words_.clear();
        string_view rest = line_, w;
        while (nextWord(rest, w)) words_.push_back(w);
        // Still possible after skipBlankLines: the file may end in blanks without a '\n', or a
        // line may hold only '\v' or '\f', which nextWord treats as blanks and skipBlankLines does
        // not.
        if (words_.empty()) fail(std::string("expected ") + what);
    }

    // Has to run before count(), typeOf() or words_[i] on the same line, since those index words_
    // without checking its size.
    void expectWords(size_t n, const std::string& layout) const {
        if (words_.size() != n) fail("expected " + layout + ", found " + quoted(trim(line_)));
    }

    int64_t count(size_t i) const {
        int64_t n = 0;
        if (!parseInteger(words_[i], n) || n < 0 || n > kMaxMatrixElements)
            fail(quoted(words_[i]) + " is not a count from 0 to " + std::to_string(kMaxMatrixElements));
        return n;
    }

    // The reference is to the fixed table and not to words_, so it stays good after the next line
    // is read, as SCALARS needs.
    const LegacyType& typeOf(size_t i) const {
        for (const auto& t : kLegacyTypes)
            if (words_[i] == t.name) return t;
        fail("data type " + quoted(words_[i]) +
             " is not one of bit, unsigned_char, char, unsigned_short, short, "
             "unsigned_int, int, unsigned_long, long, float, double, vtktypeint64, vtktypeuint64");
    }
    static const LegacyType& int32Type() { return kLegacyTypes[6]; }

    // n numbers of type t, the data of what: text or big-endian binary.
    std::vector<double> numbers(int64_t n, const LegacyType& t, const char* what) {
        // Starts at pos_, which must be the byte right after the keyword line. No blank lines may
        // be skipped before the call, since bytes such as 0x20 or 0x0A can be BINARY data. Callers
        // with no use for the values call it all the same, because this is what moves pos_ past
        // them.
        std::vector<double> v;
        if (binary_) {
            // Dividing the bytes left, rather than multiplying n, cannot overflow, and it happens
            // before resize takes memory. With 20 bytes left, 3 doubles are refused, as 20 / 8 = 2
            // fit.
            if (static_cast<uint64_t>(n) > (bytes_.size() - pos_) / t.bytes)
                failByte(bytes_.size(), std::string("the file ends inside the ") + what + ": " + std::to_string(n) +
                                            " " + t.name + " values declared, " +
                                            std::to_string((bytes_.size() - pos_) / t.bytes) + " fit");
            v.resize(static_cast<size_t>(n));
            const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + pos_);
            for (size_t i = 0; i < v.size(); ++i, p += t.bytes) {
                uint64_t bits = 0;
                // The first byte ends up highest: the int 00 00 01 02 becomes 0x102, which is 258.
                for (size_t k = 0; k < t.bytes; ++k) bits = bits << 8 | p[k];
                v[i] = numberOfBits(bits, t.bytes, t.kind);
            }
            const size_t end = pos_ + static_cast<size_t>(n) * t.bytes;
            for (; pos_ < end; ++pos_) lineNo_ += bytes_[pos_] == '\n' ? 1 : 0;  // lines as an editor counts them
            // Only a bare '\n' directly behind the data is taken; other blanks are left for
            // skipBlankLines.
            if (pos_ < bytes_.size() && bytes_[pos_] == '\n') {                  // the line end after the data
                ++pos_;
                ++lineNo_;
            }
            return v;
        }
        // Nothing may be consumed for an empty section: the check for extra numbers at the end
        // would take the next section's keyword for one.
        if (n == 0) return v;
        // The numbers start on the line after the one read last.
        int64_t line = lineNo_ + 1;
        // A number in text needs at least a digit and a blank, so 2 bytes. A billion values
        // declared with 100 bytes left reserve room for 51.
        v.reserve(cappedReserve(n, bytes_.size() - pos_, 2));
        // Line breaks carry no meaning among the values, so only the count tells where the section
        // ends.
        while (static_cast<int64_t>(v.size()) < n) {
            while (pos_ < bytes_.size() &&
                   (bytes_[pos_] == ' ' || bytes_[pos_] == '\t' || bytes_[pos_] == '\r' || bytes_[pos_] == '\n'))
                line += bytes_[pos_++] == '\n' ? 1 : 0;
            if (pos_ == bytes_.size())
                failAt(text_.name, line,
                       std::string("the file ends after ") + std::to_string(v.size()) + " of " + std::to_string(n) +
                           " " + what);
            // The byte at pos_ is not a blank here, so the word has at least one character and the
            // loop always moves forward.
            size_t end = pos_;
            while (end < bytes_.size() && bytes_[end] != ' ' && bytes_[end] != '\t' && bytes_[end] != '\r' &&
                   bytes_[end] != '\n')
                ++end;
            const string_view word = bytes_.substr(pos_, end - pos_);
            double x = 0;
            if (parseNumber(word, x) != ParseStatus::ok)
                failAt(text_.name, line,
                       quoted(word) + " is not a number (" + what + ", value " + std::to_string(v.size() + 1) + ")");
            v.push_back(x);
            pos_ = end;
        }
        // The rest of the last line of numbers, and its end.
        for (; pos_ < bytes_.size() && bytes_[pos_] != '\n'; ++pos_)
            if (bytes_[pos_] != ' ' && bytes_[pos_] != '\t' && bytes_[pos_] != '\r')
                failAt(text_.name, line,
                       std::string("more numbers than the ") + std::to_string(n) + " " + what + " declared");
        if (pos_ < bytes_.size()) ++pos_;
        // line is where the last number stood, and its '\n' has been passed, so lineNo_ and pos_
        // agree again.
        lineNo_ = line;
        return v;
    }

    // Reads the values as doubles through numbers() and turns each back into an integer. The
    // position is noted first, because numbers() moves it and a fault must still be placed: at the
    // value's own byte in a BINARY file, at the first line of the data in text.
    std::vector<int64_t> integers(int64_t n, const LegacyType& t, const char* what) {
        const size_t at = pos_;
        const int64_t line = lineNo_;
        const std::vector<double> v = numbers(n, t, what);
        std::vector<int64_t> out(v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            // 9.0e15 lies just below 2^53, up to which a double holds every whole number, so no
            // rounded value gets through. Written as a negation so that NaN, which fails every
            // comparison, is refused; infinity equals its floor but fails the size test.
            if (!(v[i] == std::floor(v[i]) && std::fabs(v[i]) < 9.0e15)) {
                const std::string why =
                    std::string(what) + ": value " + std::to_string(i + 1) + " is not a whole number";
                if (binary_) failByte(at + i * t.bytes, why);
                failAt(text_.name, line + 1, why);
            }
            out[i] = static_cast<int64_t>(v[i]);
        }
        return out;
    }

    // Both layouts end in the same form, with starts holding one entry more than there are cells.
    // The older CELLS 2 8 with 3 0 1 2 3 1 3 2 gives starts 0 3 6 and connectivity 0 1 2 1 3 2.
    void readCells(VtkCells& cells) {
        const int64_t n = count(1), size = count(2);
        if (v51_) {
            // CELLS offsets connectivity, then OFFSETS type, CONNECTIVITY type.
            words("OFFSETS type");
            if (words_.size() != 2 || words_[0] != "OFFSETS")
                fail("expected OFFSETS type, found " + quoted(trim(line_)));
            // In this layout the first count is that of the offsets, one more than the cells: two
            // triangles have CELLS 3 6 and offsets 0 3 6.
            cells.starts = integers(n, typeOf(1), "cell offsets");
            words("CONNECTIVITY type");
            if (words_.size() != 2 || words_[0] != "CONNECTIVITY")
                fail("expected CONNECTIVITY type, found " + quoted(trim(line_)));
            cells.connectivity = integers(size, typeOf(1), "cell connectivity");
            // No offsets means no cells, but starts must not stay empty: back() below and size() -
            // 1 in read() both need an entry.
            if (cells.starts.empty()) cells.starts = {0};
            // Offsets that never fall and never pass size keep each span that addVtkCells cuts
            // inside the connectivity. Offsets 0 3 2 with size 6 fail at the third, as 2 is less
            // than 3.
            for (size_t c = 0; c < cells.starts.size(); ++c)
                if (cells.starts[c] < (c == 0 ? 0 : cells.starts[c - 1]) || cells.starts[c] > size)
                    fail("offset " + std::to_string(c + 1) + ", " + std::to_string(cells.starts[c]) +
                         ", is not from the one before to the " + std::to_string(size) + " points of the connectivity");
            if (cells.starts.back() != size)
                fail("the offsets end at " + std::to_string(cells.starts.back()) + ", the connectivity holds " +
                     std::to_string(size));
            return;
        }
        // Per cell its number of points, then the points.
        const std::vector<int64_t> list = integers(size, int32Type(), "cell lists");
        cells.starts.reserve(static_cast<size_t>(n) + 1);
        cells.starts.push_back(0);
        size_t at = 0;
        for (int64_t c = 0; c < n; ++c) {
            // Has to come first: it guards list[at] and keeps the unsigned list.size() - at - 1
            // below from wrapping around.
            if (at == list.size())
                fail("the cell lists end after " + std::to_string(c) + " of the " + std::to_string(n) + " cells");
            const int64_t k = list[at];
            // The size must leave that many numbers behind it. In the list 3 0 1 the first cell
            // claims 3 points, but only 3 - 0 - 1 = 2 follow.
            if (k < 0 || static_cast<uint64_t>(k) > list.size() - at - 1)
                fail("cell " + std::to_string(c + 1) + " lists " + std::to_string(k) + " points, more than are left");
            cells.connectivity.insert(cells.connectivity.end(), list.begin() + static_cast<ptrdiff_t>(at + 1),
                                      list.begin() + static_cast<ptrdiff_t>(at + 1 + static_cast<size_t>(k)));
            at += 1 + static_cast<size_t>(k);
            cells.starts.push_back(static_cast<int64_t>(cells.connectivity.size()));
        }
        // Numbers left over mean that the two counts on the CELLS line disagree with the lists.
        if (at != list.size())
            fail("the " + std::to_string(n) + " cells take " + std::to_string(at) + " of the " + std::to_string(size) +
                 " numbers declared");
    }

    // Whether the values of a point array of that name are kept.
    bool keeps(const std::string& name) const {
        // Whether a point array is the only one is known only at the end of the file, so all of
        // them are held until takeVtkFields decides.
        if (request_.onlyField) return true;
        for (const auto& n : request_.names)
            if (n == name) return true;
        return false;
    }

    // An array of n tuples of k components in a POINT_DATA or CELL_DATA
    // section; type t; name as the file gives it.
    void array(const char* where, const std::string& name, int64_t n, int64_t k, const LegacyType& t) {
        // Comparing k with the limit divided by n tests the product n * k without forming it, so
        // it cannot overflow; the n > 0 keeps an empty section from dividing by zero.
        if (k < 1 || (n > 0 && k > kMaxMatrixElements / n)) fail(std::to_string(k) + " components is not a count");
        const bool points = std::string_view(where) == "POINT_DATA";
        (points ? pointNames_ : cellNames_).push_back(name);
        // Read even when the array is not kept, as pos_ has to get past the values. The name is
        // recorded either way, so that messages can list what the file holds.
        std::vector<double> v = numbers(n * k, t, "array values");
        if (points && keeps(name)) kept_.push_back({name, 0, k, std::move(v), n});
    }

    // On entry words_ holds the array's keyword line, and n is the count given by the section that
    // is open.
    void readArray(const char* where, int64_t n) {
        const std::string key(words_[0]);
        if (key == "SCALARS") {
            if (words_.size() < 3 || words_.size() > 4)
                fail("expected SCALARS name type [components], found " + quoted(trim(line_)));
            // Name, type and components are taken here because the call of words() below replaces
            // words_ with the LOOKUP_TABLE line.
            const std::string name(words_[1]);
            const LegacyType& t = typeOf(2);
            int64_t k = 1;
            if (words_.size() == 4 && (!parseInteger(words_[3], k) || k < 1 || k > 4))
                fail(quoted(words_[3]) + " is not a number of components from 1 to 4");
            words("LOOKUP_TABLE name");
            if (words_[0] != "LOOKUP_TABLE") fail("expected LOOKUP_TABLE after SCALARS, found " + quoted(trim(line_)));
            array(where, name, n, k, t);
        } else if (key == "VECTORS" || key == "NORMALS" || key == "TENSORS" || key == "TENSORS6") {
            expectWords(3, key + " name type");
            // The keyword alone fixes the components: 9 for a full 3 by 3 tensor, 6 for a
            // symmetric one, otherwise 3. TENSORS over 10 points therefore takes 90 numbers.
            const int64_t k = key == "TENSORS" ? 9 : key == "TENSORS6" ? 6 : 3;
            array(where, std::string(words_[1]), n, k, typeOf(2));
        } else if (key == "FIELD") {
            readFieldArrays(where, n);
        } else if (key == "LOOKUP_TABLE") {
            expectWords(3, "LOOKUP_TABLE name size");
            const int64_t size = count(2);
            // Each entry has 4 numbers, single bytes in a BINARY file and floats in text. They are
            // read only to get past them.
            numbers(4 * size, binary_ ? unsignedChar : kLegacyTypes[9], "lookup table values");
        } else if (key == "COLOR_SCALARS") {
            expectWords(3, "COLOR_SCALARS name components");
            const int64_t k = count(2);
            // The line names no data type, so it follows from the file's format, as for a lookup
            // table.
            array(where, std::string(words_[1]), n, k, binary_ ? unsignedChar : kLegacyTypes[9]);
        } else if (key == "TEXTURE_COORDINATES") {
            expectWords(4, "TEXTURE_COORDINATES name dimension type");
            array(where, std::string(words_[1]), n, count(2), typeOf(3));
        } else if (key == "GLOBAL_IDS" || key == "PEDIGREE_IDS") {
            expectWords(3, key + " name type");
            array(where, std::string(words_[1]), n, 1, typeOf(2));
        } else {
            fail("array " + quoted(words_[0]) +
                 " is not one of SCALARS, VECTORS, NORMALS, TENSORS, FIELD, "
                 "LOOKUP_TABLE, COLOR_SCALARS, TEXTURE_COORDINATES, GLOBAL_IDS, PEDIGREE_IDS");
        }
    }

    // FIELD name count, then count arrays "name components tuples type" with
    // their values; where is null for the grid's own field data.
    void readFieldArrays(const char* where, int64_t n) {
        // Called with the FIELD line in words_; each array then brings a line of its own, which
        // replaces it.
        expectWords(3, "FIELD name count");
        const int64_t arrays = count(2);
        for (int64_t a = 0; a < arrays; ++a) {
            if (!skipBlankLines()) failAt(text_.name, lineNo_ + 1, "the file ends before a FIELD array");
            words("a FIELD array");
            if (words_[0] == "METADATA") {
                skipMetadata();
                // A METADATA block is not one of the arrays counted, so this cancels the loop's
                // ++a.
                --a;
                continue;
            }
            expectWords(4, "name components tuples type");
            const std::string name(words_[0]);
            const int64_t k = count(1), tuples = count(2);
            const LegacyType& t = typeOf(3);
            if (!where) {
                // The values are read and dropped. The limit is tested by division so that k *
                // tuples cannot overflow, and k = 0 simply reads nothing.
                if (k > 0 && tuples > kMaxMatrixElements / k) fail("the array is more than one matrix can hold");
                numbers(k * tuples, t, "field values");
                continue;
            }
            // array() reads n * k numbers, so with another tuple count pos_ would end up inside
            // this array's values or beyond them.
            if (tuples != n)
                fail("FIELD array " + quoted(name) + " has " + std::to_string(tuples) + " tuples, the " + where + " " +
                     std::to_string(n));
            array(where, name, n, k, t);
        }
    }

    // METADATA: lines up to a blank one.
    void skipMetadata() {
        // The end of the file closes the block as well as a blank line does, so nextLine has a
        // line to return each time.
        while (pos_ < bytes_.size()) {
            const string_view l = trim(nextLine("metadata"));
            if (l.empty()) return;
        }
    }

    const SourceText& text_;
    string_view bytes_;
    const NodeDataRequest& request_;
    size_t pos_ = 0;                  // the next byte to read
    int64_t lineNo_ = 0;              // the line read last
    // A view into the text's bytes, as are the words below.
    string_view line_;                // that line
    std::vector<string_view> words_;  // its words
    bool binary_ = false;             // numbers are big-endian binary
    bool v51_ = false;                // version 5.x: cells as offsets and connectivity
    // Names of all arrays in file order, kept or not; the index that readPoint gets is a place in
    // pointNames_.
    std::vector<std::string> pointNames_, cellNames_;
    std::vector<NodeField> kept_;  // the point arrays asked for
};

}  // namespace

// Makes a new reader for each call, since its position in the text only moves forward.
Mesh readVtkLegacy(const SourceText& vtk, const NodeDataRequest& request) { return LegacyReader(vtk, request).read(); }

}  // namespace halbrin::io
