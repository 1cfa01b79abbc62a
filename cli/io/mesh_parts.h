// mesh_parts.h: what the mesh readers share (internal to cli/io): a text
// file's records split into fields, with the checks that name the line and
// field of a fault; node tags to vertex numbers; the element types the
// readers know (as MSH numbers them); and the builder that makes a Mesh of
// the nodes and elements a reader finds.
//
// Counts declared in a header only cap how much is reserved up front (by
// what the rest of the file can hold), so a header that promises a billion
// nodes in a short file costs nothing before the reader notices that the
// file ends.
#ifndef HALBRIN_CLI_IO_MESH_PARTS_H
#define HALBRIN_CLI_IO_MESH_PARTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/input_error.h"
#include "io/mesh_reader.h"
#include "io/numbers.h"
#include "io/source_text.h"

namespace halbrin::io {

// Fewest bytes a node or element record can take ("1 0 0 0\n"), used to cap
// reservations by the bytes left.
inline constexpr size_t kMinRecordBytes = 8;

// One line of a mesh file split into fields, with the helpers that parse a
// field or report what is wrong with it, naming the file, line and field.
class Records {
public:
    Records(const SourceText& text, bool hashComments) : text_(text), lines_(text), hashComments_(hashComments) {}

    // Moves to the next line that holds a field; false at the end of the text.
    bool next() {
        std::string_view line;
        while (lines_.next(line)) {
            if (hashComments_) line = line.substr(0, line.find('#'));
            fields_.clear();
            std::string_view rest = line, word;
            while (nextWord(rest, word)) fields_.push_back(word);
            if (!fields_.empty()) {
                line_ = line;
                return true;
            }
        }
        return false;
    }

    size_t size() const noexcept { return fields_.size(); }
    std::string_view field(size_t i) const noexcept { return fields_[i]; }
    // The line with the blanks at its ends cut off.
    std::string_view trimmed() const noexcept {
        const char* b = fields_.front().data();
        const char* e = fields_.back().data() + fields_.back().size();
        return {b, static_cast<size_t>(e - b)};
    }
    bool isSection() const noexcept { return fields_.front().starts_with('$'); }
    int64_t line() const noexcept { return lines_.number(); }
    size_t bytesLeft() const noexcept { return lines_.bytesLeft(); }
    const std::string& file() const noexcept { return text_.name; }

    [[noreturn]] void fail(std::string_view what) const { failAt(text_.name, line(), what); }
    [[noreturn]] void failField(size_t i, std::string_view what) const {
        failAtField(text_.name, line(), static_cast<int64_t>(i) + 1, what);
    }
    // At the end of the text: the message names the line after the last.
    [[noreturn]] void failEnd(std::string_view what) const { failAt(text_.name, line(), what); }

    // Exactly n fields, laid out as the layout text says ("tag x y z").
    void expectFields(size_t n, std::string_view layout) const {
        if (size() < n) failField(size(), "missing (expected " + std::string(layout) + ")");
        if (size() > n) failField(n, "unexpected (expected " + std::string(layout) + ")");
    }
    void expectAtLeast(size_t n, std::string_view layout) const {
        if (size() < n) failField(size(), "missing (expected " + std::string(layout) + ")");
    }

    int64_t integer(size_t i) const {
        int64_t v = 0;
        if (!parseInteger(fields_[i], v)) failField(i, quoted(fields_[i]) + " is not an integer");
        return v;
    }
    // A count: 0 <= value <= max.
    int64_t count(size_t i, int64_t max) const {
        const int64_t v = integer(i);
        if (v < 0) failField(i, quoted(fields_[i]) + " is not a count");
        if (v > max)
            failField(i, quoted(fields_[i]) + " is more than a matrix can hold (at most " + std::to_string(max) + ")");
        return v;
    }
    double number(size_t i) const {
        double v = 0;
        switch (parseNumber(fields_[i], v)) {
        case ParseStatus::ok:
            return v;
        case ParseStatus::notANumber:
            failField(i, quoted(fields_[i]) + " is not a number");
        case ParseStatus::outOfRange:
            failField(i, quoted(fields_[i]) + " is out of range");
        }
        return v;
    }

    // The next line, which must be a data record: "what" names the records
    // ("nodes") for the message when the file or the section ends first.
    void nextRecord(int64_t done, int64_t declared, std::string_view what) {
        const auto progress = [&] {
            return " after " + std::to_string(done) + " of " + std::to_string(declared) + " " + std::string(what);
        };
        if (!next()) failEnd("the file ends" + progress());
        if (isSection()) fail(quoted(trimmed()) + progress());
    }

private:
    const SourceText& text_;
    LineCursor lines_;
    bool hashComments_;
    std::string_view line_;
    std::vector<std::string_view> fields_;
};

// Node tag -> 0-based vertex number in listing order.
class TagMap {
public:
    explicit TagMap(size_t denseLimit) : denseLimit_(denseLimit) {}

    // False if the tag is there already.
    bool insert(int64_t tag, int32_t vertex) {
        if (tag >= 0 && static_cast<uint64_t>(tag) < denseLimit_) {
            const auto t = static_cast<size_t>(tag);
            if (t >= dense_.size()) {
                size_t grown = dense_.size() * 2 > t + 1 ? dense_.size() * 2 : t + 1;
                if (grown > denseLimit_) grown = denseLimit_;
                dense_.resize(grown, kNoVertex);
            }
            if (dense_[t] != kNoVertex) return false;
            dense_[t] = vertex;
            return true;
        }
        return sparse_.emplace(tag, vertex).second;
    }

    // The vertex of the tag, or kNoVertex.
    int32_t find(int64_t tag) const {
        if (tag >= 0 && static_cast<uint64_t>(tag) < dense_.size()) return dense_[static_cast<size_t>(tag)];
        const auto it = sparse_.find(tag);
        return it == sparse_.end() ? kNoVertex : it->second;
    }

    static constexpr int32_t kNoVertex = -1;

private:
    size_t denseLimit_;
    std::vector<int32_t> dense_;
    std::unordered_map<int64_t, int32_t> sparse_;
};

// Checks that rows-by-cols fits one matrix: InputError naming the file.
void checkMatrixSize(const std::string& file, int64_t rows, int64_t cols, std::string_view what);

// What the reader knows of each MSH element type: its node count, which a
// binary file does not repeat per element, and the corners it is used
// through when it is a triangle or a tetrahedron of any order (Gmsh lists the
// corner nodes first).
struct ElementType {
    int64_t type;
    int32_t nodes;
    int32_t corners;  // 3 triangle, 4 tetrahedron, 0 any other kind
    const char* noun;

    // A 6-node triangle or a 10-node tetrahedron: kept whole, for the
    // quadratic interpolation over its nodes.
    bool quadratic() const noexcept { return (corners == 3 && nodes == 6) || (corners == 4 && nodes == 10); }
};

// The entry of an MSH element type, or null for a type the readers do not know.
const ElementType* elementType(int64_t type);

// The nodes, the simplices and the count of every element type of a mesh
// file, as its reader finds them (types as MSH numbers them).
class MeshBuilder {
public:
    // Prepares for about n nodes.
    void reserveNodes(size_t n) {
        xyz_.reserve(3 * n);
        tags_ = TagMap(2 * n + 1024);
    }
    // False if the tag is there already. line: where the node's coordinates
    // are, 0 in a binary file.
    bool addNode(int64_t tag, const double (&xyz)[3], int64_t line) {
        if (!tags_.insert(tag, static_cast<int32_t>(xyz_.size() / 3))) return false;
        xyz_.insert(xyz_.end(), xyz, xyz + 3);
        nodeTags_.push_back(tag);
        if (line > 0) lines_.push_back(line);
        return true;
    }
    // The tag of the simplex of that many corners added last.
    void tagSimplex(int32_t corners, int64_t tag) { (corners == 4 ? tetrahedronTags_ : triangleTags_).push_back(tag); }
    // The file numbers its nodes and elements by position only (VTK): the mesh gets no tags.
    void untagged() noexcept { tagged_ = false; }
    // The 0-based vertex of the tag, or TagMap::kNoVertex.
    int32_t vertexOf(int64_t tag) const { return tags_.find(tag); }
    int64_t numNodes() const noexcept { return static_cast<int64_t>(xyz_.size() / 3); }
    // Where the corners of simplices of that many corners go, 1-based.
    std::vector<double>& simplices(int32_t corners) { return corners == 4 ? tetrahedra_ : triangles_; }
    // Where all the nodes of quadratic simplices of that many corners go,
    // 1-based, in MSH's order (corners, then the middles of the edges).
    std::vector<double>& wholeNodes(int32_t corners) { return corners == 4 ? tetrahedra10_ : triangles6_; }
    // Room for more numbers of simplices of that many corners, growing
    // geometrically: a file of a block per element (as Gmsh writes binary
    // MSH 2.2) reallocates a few times in all, not once per element.
    void reserveSimplices(int32_t corners, size_t more) {
        std::vector<double>& out = simplices(corners);
        const size_t need = out.size() + more;
        if (need > out.capacity()) out.reserve(need > 2 * out.capacity() ? need : 2 * out.capacity());
    }
    // Counts n more elements of the type; name: what a type MSH has no
    // number for (type 0) is called.
    void count(int64_t type, int64_t n, std::string_view name = {}) {
        if (n == 0) return;
        const auto same = [&](const ElementCount& c) { return c.type == type && c.name == name; };
        if (last_ < counts_.size() && same(counts_[last_])) {
            counts_[last_].count += n;
            return;
        }
        for (last_ = 0; last_ < counts_.size(); ++last_)
            if (same(counts_[last_])) {
                counts_[last_].count += n;
                return;
            }
        counts_.push_back({type, n, std::string(name)});
    }

    // The mesh: the tetrahedra if there are any, else the triangles; the
    // points 2-D when there are no tetrahedra and every z is 0. InputError
    // naming the file when a table is more than one matrix can hold.
    Mesh finish(const std::string& file);

private:
    std::vector<double> xyz_;           // x y z of each node, in listing order
    std::vector<int64_t> lines_;        // the line of each node (ASCII only)
    TagMap tags_{0};                    // node tag -> 0-based vertex
    std::vector<double> triangles_;     // 3 1-based vertex numbers each
    std::vector<double> tetrahedra_;    // 4 1-based vertex numbers each
    std::vector<double> triangles6_;    // 6 1-based vertex numbers of each 6-node triangle
    std::vector<double> tetrahedra10_;  // 10 of each 10-node tetrahedron
    std::vector<ElementCount> counts_;
    size_t last_ = 0;                                      // counts_ of the type counted last
    std::vector<int64_t> nodeTags_;                        // the tag of each node
    std::vector<int64_t> triangleTags_, tetrahedronTags_;  // the tag of each simplex
    bool tagged_ = true;                                   // the file's tags are the mesh's
};

}  // namespace halbrin::io

#endif
