// msh_reader.cpp: Gmsh MSH 2.2 and 4.1, ASCII and binary.
//
// After the format section both encodings go through one loop over the
// sections (readSections): $Nodes, $Elements, the $NodeData asked for, the
// names of $ElementData, and any other section skipped to its end line. Each
// encoding reads the records of a section its own way, a line of fields per
// record (TextMsh) or raw numbers in the file's byte order (BinaryMsh), and
// both check the blocks, the node tags and the values with the same checks,
// written once below. A fault is named by its line and field in an ASCII
// file, by its byte offset in a binary one, in the same words.
//
//   $MeshFormat / 2.2 0 8 / $EndMeshFormat
//   $Nodes / 3 / 1 0 0 0 / 2 1 0 0 / 3 0 1 0 / $EndNodes
//   $Elements / 1 / 1 2 2 0 1 1 2 3 / $EndElements  -> one triangle, vertices 1 2 3
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "io/mesh_parts.h"

namespace halbrin::io {
namespace {

using std::string_view;

// What opens a $NodeData block: its tags, each on a line of its own.
//   1                 the number of string tags
//   "temperature"     the field's name (the first string tag)
//   1                 the number of real tags
//   0.5               the time (the first real tag)
//   3                 the number of integer tags: at least these three,
//   2                 the time-step index,
//   1                 the number of components,
//   431               the number of nodes with values (a partition may follow)
struct NodeDataHeader {
    std::string name;
    int64_t step = 0;
    int64_t components = 0;
    int64_t count = 0;
};

// A string tag without the double quotes around it.
string_view unquotedTag(string_view l) {
    return l.size() >= 2 && l.front() == '"' && l.back() == '"' ? l.substr(1, l.size() - 2) : l;
}

bool isElementData(string_view section) { return section == "$ElementData" || section == "$ElementNodeData"; }

// The name an $ElementData block's header gives (its first string tag), read
// through nextLine(), which returns the next line with the blanks at its ends
// cut off, or nothing at the end of the header; "" when it gives none.
template <typename NextLine>
std::string dataBlockName(NextLine&& nextLine) {
    const std::optional<string_view> count = nextLine();
    int64_t n = 0;
    if (!count || !parseInteger(*count, n) || n < 1) return "";
    const std::optional<string_view> name = nextLine();
    return name ? std::string(unquotedTag(*name)) : "";
}

// Reads the header through nextLine(what), which returns the next line with
// the blanks at its ends cut off or fails saying that what was expected, and
// fail(message), which names the line read last.
template <typename NextLine, typename Fail>
NodeDataHeader readNodeDataHeader(NextLine&& nextLine, Fail&& fail) {
    const auto countOf = [&](string_view what) {
        const string_view l = nextLine(what);
        int64_t v = 0;
        if (!parseInteger(l, v) || v < 0) fail(quoted(l) + " is not " + std::string(what));
        return v;
    };
    NodeDataHeader h;
    const int64_t strings = countOf("the number of string tags");
    for (int64_t k = 0; k < strings; ++k) {
        const string_view l = nextLine("a string tag");
        if (k == 0) h.name = unquotedTag(l);
    }
    const int64_t reals = countOf("the number of real tags");
    for (int64_t k = 0; k < reals; ++k) {
        const string_view l = nextLine("a real tag");
        double ignored = 0;
        if (parseNumber(l, ignored) != ParseStatus::ok) fail(quoted(l) + " is not a number (a real tag)");
    }
    const int64_t ints = countOf("the number of integer tags");
    if (ints < 3)
        fail("a $NodeData block has at least 3 integer tags (time step, components, nodes), this one " +
             std::to_string(ints));
    const char* const meaning[] = {"the time-step index", "the number of components", "the number of nodes"};
    int64_t tags[3] = {};
    for (int64_t k = 0; k < ints; ++k) {
        const string_view l = nextLine(k < 3 ? meaning[k] : "an integer tag");
        int64_t v = 0;
        if (!parseInteger(l, v))
            fail(quoted(l) + " is not an integer (" + (k < 3 ? meaning[k] : "an integer tag") + ")");
        if (k == 1 && (v < 1 || v > 1024)) fail(std::to_string(v) + " is not a number of components from 1 to 1024");
        if (k == 2 && (v < 0 || v > kMaxMatrixElements)) fail(std::to_string(v) + " is not a count of nodes");
        if (k < 3) tags[k] = v;
    }
    h.step = tags[0];
    h.components = tags[1];
    h.count = tags[2];
    return h;
}

// The fields a NodeDataRequest asks for, gathered block by block, and the
// names and steps of every $NodeData block, for the message when a field
// or step is not there. A block's records are kept as they are read, so what
// is held grows with the bytes of the file, never with what a header
// declares; the fields take their full numPoints rows only at the end.
class NodeDataCollector {
public:
    explicit NodeDataCollector(const NodeDataRequest& request) : request_(request) {
        for (const auto& name : request.names) add(name);
    }

    bool wanted() const noexcept { return !request_.names.empty() || request_.onlyField; }

    // Whether the records of the block of this header are kept; fail(message)
    // names the block.
    template <typename Fail>
    bool start(const NodeDataHeader& h, int64_t numPoints, Fail&& fail) {
        if (std::find(seen_.begin(), seen_.end(), h.name) == seen_.end()) seen_.push_back(h.name);
        if (request_.onlyField && fields_.empty()) add(h.name);
        size_t i = 0;
        while (i < fields_.size() && fields_[i].field.name != h.name) ++i;
        if (i == fields_.size()) return false;
        Gathered& g = fields_[i];
        if (std::find(g.steps.begin(), g.steps.end(), h.step) == g.steps.end()) g.steps.push_back(h.step);
        NodeField& f = g.field;
        const bool have = f.components > 0;
        if (request_.step ? h.step != *request_.step : have && h.step < f.step) return false;
        if (!have || h.step > f.step) {
            checkMatrixSizeOf(numPoints, h.components, fail);
            f.step = h.step;
            f.components = h.components;
            g.vertices.clear();
            g.values.clear();
        } else if (h.components != f.components) {
            fail("$NodeData " + quoted(h.name) + " of time step " + std::to_string(h.step) + " has " +
                 std::to_string(h.components) + " components here and " + std::to_string(f.components) +
                 " in an earlier block");
        }
        if (blockOf_.size() != static_cast<size_t>(numPoints)) blockOf_.assign(static_cast<size_t>(numPoints), 0);
        ++block_;
        current_ = i;
        return true;
    }

    // Where the components of vertex (0-based) go, in the block start()
    // took; null when the block gave that vertex values already.
    double* slot(int32_t vertex) {
        int32_t& last = blockOf_[static_cast<size_t>(vertex)];
        if (last == block_) return nullptr;
        last = block_;
        Gathered& g = fields_[current_];
        g.vertices.push_back(vertex);
        g.values.resize(g.values.size() + static_cast<size_t>(g.field.components));
        return g.values.data() + g.values.size() - static_cast<size_t>(g.field.components);
    }

    // Notes the name of an $ElementData or $ElementNodeData block, for the
    // message when that is where a field asked for is.
    void elementField(std::string name) {
        if (std::find(elementSeen_.begin(), elementSeen_.end(), name) == elementSeen_.end())
            elementSeen_.push_back(std::move(name));
    }

    // Hands the fields to mesh, numPoints rows each; InputError naming the
    // file for a field or step that is not there, or one that gives no values.
    void finish(Mesh& mesh, const std::string& file) {
        mesh.fieldNames = seen_;
        mesh.elementFieldNames = elementSeen_;
        if (request_.onlyField && seen_.size() != 1) return;
        const auto points = static_cast<size_t>(mesh.points.rows);
        for (Gathered& g : fields_) {
            NodeField& f = g.field;
            if (g.steps.empty()) failIn(file, absent(f.name));
            if (f.components == 0) {
                std::vector<int64_t> steps = g.steps;
                std::sort(steps.begin(), steps.end());
                std::string list;
                for (const int64_t s : steps) list += (list.empty() ? "" : ", ") + std::to_string(s);
                failIn(file, "$NodeData " + quoted(f.name) + " has no time step " + std::to_string(*request_.step) +
                                 " (its time steps: " + list + ")");
            }
            if (g.vertices.empty())
                failIn(file, "$NodeData " + quoted(f.name) + " of time step " + std::to_string(f.step) +
                                 " gives no values: its blocks list no nodes");
            const auto width = static_cast<size_t>(f.components);
            // The table holds a row per point: a field of many components
            // given at a few nodes would make it far larger than the file.
            if (points > kSparseFieldRatio * g.vertices.size() && points * width * sizeof(double) > kSparseFieldBytes)
                failIn(file, "$NodeData " + quoted(f.name) + " gives values at " + std::to_string(g.vertices.size()) +
                                 " of the " + std::to_string(points) + " nodes, " + std::to_string(width) +
                                 " components each: a table of a row per node would take " +
                                 std::to_string(points * width * sizeof(double) >> 20) +
                                 " MiB for that few values; give the field at the nodes, or fewer components");
            f.values.assign(points * width, std::nan(""));
            std::vector<bool> given(points, false);
            for (size_t r = 0; r < g.vertices.size(); ++r) {
                const auto v = static_cast<size_t>(g.vertices[r]);
                std::copy_n(g.values.data() + r * width, width, f.values.data() + v * width);
                if (!given[v]) ++f.nodesGiven;
                given[v] = true;
            }
            g.values = {};
            mesh.fields.push_back(std::move(f));
        }
    }

private:
    // A field at fewer than one node in this many whose table of a row per
    // point would exceed this many bytes is refused.
    static constexpr size_t kSparseFieldRatio = 64;
    static constexpr size_t kSparseFieldBytes = size_t{256} << 20;

    // One field as its blocks give it: the vertices in the order of their
    // records, and their values, components after components.
    struct Gathered {
        NodeField field;
        std::vector<int64_t> steps;     // the time steps seen
        std::vector<int32_t> vertices;  // 0-based, a record each, of the step kept
        std::vector<double> values;     // components per record
    };

    void add(const std::string& name) {
        fields_.emplace_back();
        fields_.back().field.name = name;
    }

    // What is said of a field name that no $NodeData block has.
    std::string absent(const std::string& name) const {
        std::string names;
        for (const auto& n : seen_) names += (names.empty() ? "" : ", ") + quoted(n);
        const std::string has = seen_.empty() ? "the file has no $NodeData" : "the file has " + names;
        if (std::find(elementSeen_.begin(), elementSeen_.end(), name) != elementSeen_.end())
            return quoted(name) + " is an element field ($ElementData): its values are per element, not at the " +
                   "nodes, where interpolation needs them (" + has + ")";
        return "no $NodeData named " + quoted(name) + " (" + has + ")";
    }

    template <typename Fail>
    static void checkMatrixSizeOf(int64_t rows, int64_t cols, Fail&& fail) {
        if (cols > 0 && rows > kMaxMatrixElements / cols)
            fail(std::to_string(rows) + " nodes of " + std::to_string(cols) +
                 " components are more than one matrix can hold");
    }

    const NodeDataRequest& request_;
    std::vector<Gathered> fields_;          // in the request's order
    std::vector<std::string> seen_;         // every $NodeData block's name, once each
    std::vector<std::string> elementSeen_;  // every $ElementData block's name, once each
    std::vector<int32_t> blockOf_;          // per vertex: the last block (1, 2, ...) that gave it values
    int32_t block_ = 0;                     // the block being read
    size_t current_ = 0;                    // its field
};

// {==================================================================
// What both encodings check alike
// ===================================================================

// A fault of a record, for the encoding to say where: the field it is in
// (0-based, for an ASCII record) and what is wrong.
struct Fault {
    size_t field;
    std::string what;
};

// An MSH 4.1 node block header: entity dimension, parametric flag, and a
// count that fits what the section's header declares.
std::optional<Fault> nodeBlockFault(int64_t entityDim, int64_t parametric, int64_t inBlock, int64_t declared,
                                    int64_t done) {
    if (entityDim < 0 || entityDim > 3)
        return Fault{0, "entity dimension " + std::to_string(entityDim) + " is not 0 to 3"};
    if (parametric != 0 && parametric != 1) return Fault{2, std::to_string(parametric) + " is not 0 or 1"};
    if (inBlock > declared - done)
        return Fault{3, "the blocks hold more nodes than the " + std::to_string(declared) + " declared"};
    return std::nullopt;
}

std::optional<Fault> elementBlockFault(int64_t inBlock, int64_t declared, int64_t done) {
    if (inBlock > declared - done)
        return Fault{3, "the blocks hold more elements than the " + std::to_string(declared) + " declared"};
    return std::nullopt;
}

// The records of all blocks against the count of the section's header
// ("node", "element"); "" when they agree.
std::string blocksTotalFault(const char* what, int64_t done, int64_t declared) {
    if (done == declared) return "";
    return "the " + std::string(what) + " blocks hold " + std::to_string(done) + " " + what +
           "s, the header declares " + std::to_string(declared);
}

std::string noNode(int64_t tag) { return "node tag " + std::to_string(tag) + " names no node"; }

// The 0-based vertex of a node tag that an element or a value names; fail(message) when there is none.
template <typename Fail>
int32_t vertexOfTag(const MeshBuilder& mesh, int64_t tag, Fail&& fail) {
    const int32_t vertex = mesh.vertexOf(tag);
    if (vertex == TagMap::kNoVertex) fail(noNode(tag));
    return vertex;
}

// Where the values of the node of tag go in the $NodeData block being read;
// fail(message) for a tag that names no node or that the block gave already.
template <typename Fail>
double* valuesOfTag(const MeshBuilder& mesh, NodeDataCollector& data, int64_t tag, Fail&& fail) {
    double* out = data.slot(vertexOfTag(mesh, tag, fail));
    if (!out) fail("node tag " + std::to_string(tag) + " is listed twice in one $NodeData block");
    return out;
}

// What a file's sections add up to, whatever the encoding.
struct MshContent {
    explicit MshContent(const NodeDataRequest& request) : data(request) {}
    int version = 0;       // 2 for MSH 2.x, 4 for MSH 4.1
    size_t sizeBytes = 8;  // binary: bytes of a count or tag in MSH 4.1 (the format line's data-size)
    MeshBuilder mesh;
    NodeDataCollector data;
};

// The sections after the format section: in.nextSection(section) moves to
// the next one (false at the end of the file), and in reads each kind, skips
// the rest and fails naming where a section starts.
template <typename Encoding>
Mesh readSections(Encoding& in, MshContent& c, const std::string& file) {
    bool nodesRead = false, elementsRead = false;
    for (typename Encoding::Section s; in.nextSection(s);) {
        if (s.name == "$Nodes") {
            if (nodesRead) in.fail(s, "a second $Nodes section");
            in.readNodes();
            nodesRead = true;
            in.expectEnd("$EndNodes");
        } else if (s.name == "$Elements") {
            if (!nodesRead) in.fail(s, "$Elements before $Nodes");
            if (elementsRead) in.fail(s, "a second $Elements section");
            in.readElements();
            elementsRead = true;
            in.expectEnd("$EndElements");
        } else if (s.name == "$NodeData" && c.data.wanted()) {
            if (!nodesRead) in.fail(s, "$NodeData before $Nodes");
            in.readNodeData(s.name);
        } else if (isElementData(s.name) && c.data.wanted()) {
            c.data.elementField(in.blockName());
            in.skipSection(s.name);
        } else {
            in.skipSection(s.name);
        }
    }
    if (!nodesRead) failIn(file, "no $Nodes section");
    if (!elementsRead) failIn(file, "no $Elements section");
    Mesh mesh = c.mesh.finish(file);
    c.data.finish(mesh, file);
    return mesh;
}

// }==================================================================

// A binary MSH file, from just after its format line: the sections' names
// and 2.2's counts are text lines, the records are raw numbers in the byte
// order the file declares with the integer 1 after its format line. Faults
// are named by their byte offset, with the ASCII reader's words.
class BinaryMsh {
public:
    struct Section {
        string_view name;
        size_t at = 0;  // where its line starts
    };

    // Reads the byte-order check that follows the format line at offset, and $EndMeshFormat.
    BinaryMsh(const SourceText& text, size_t offset, MshContent& content)
        : text_(text), bytes_(text.bytes), pos_(offset), c_(content) {
        const size_t at = pos_;
        if (bytes_.size() - pos_ < 4) fail(at, "the file ends before the binary byte-order check (the integer 1)");
        const string_view one(bytes_.data() + pos_, 4);
        if (one == string_view("\1\0\0\0", 4))
            big_ = false;
        else if (one == string_view("\0\0\0\1", 4))
            big_ = true;
        else
            fail(at, "the binary byte-order check is not the integer 1 in either byte order");
        pos_ += 4;
        expectEnd("$EndMeshFormat");
    }

    bool nextSection(Section& s) {
        skipBlanks();
        if (pos_ == bytes_.size()) return false;
        s.at = pos_;
        s.name = line();
        if (!s.name.starts_with('$')) fail(s.at, "expected a section such as $Nodes, found " + quoted(s.name));
        return true;
    }
    [[noreturn]] void fail(const Section& s, string_view what) const { fail(s.at, what); }

    void readNodes() { c_.version == 2 ? readNodes2() : readNodes4(); }
    void readElements() { c_.version == 2 ? readElements2() : readElements4(); }

    void expectEnd(string_view end) {
        skipBlanks();
        const size_t at = pos_;
        if (at == bytes_.size()) fail(at, "missing " + std::string(end) + " (the file ends)");
        const string_view l = line();
        if (l != end) fail(at, "missing " + std::string(end) + " (found " + quoted(l) + ")");
    }

    // Skips to the line "$End<name>", which follows a line end.
    void skipSection(string_view name) {
        const std::string end = "$End" + std::string(name.substr(1));
        const size_t at = endLine(end);
        if (at == std::string::npos) fail(bytes_.size(), "missing " + quoted(end) + " (the file ends)");
        pos_ = at + end.size();
    }

    // The name the header of the data section that starts here gives; reads nothing.
    std::string blockName() {
        const size_t start = pos_;
        std::string name = dataBlockName([&]() -> std::optional<string_view> {
            skipBlanks();
            if (pos_ == bytes_.size()) return std::nullopt;
            return line();
        });
        pos_ = start;
        return name;
    }

    // A $NodeData block: the header's text lines, then per node an int32 tag
    // and the components as doubles.
    void readNodeData(string_view name) {
        size_t at = pos_;
        const NodeDataHeader h = readNodeDataHeader(
            [&](string_view what) {
                skipBlanks();
                at = pos_;
                if (at == bytes_.size()) fail(at, "the file ends before " + std::string(what));
                return line();
            },
            [&](const std::string& what) { fail(at, what); });
        if (!c_.data.start(h, c_.mesh.numNodes(), [&](const std::string& what) { fail(at, what); }))
            return skipSection(name);
        const uint64_t record = 4 + 8 * static_cast<uint64_t>(h.components);
        if (static_cast<uint64_t>(h.count) > left() / record) {
            // The whole records there are before the end line, or else before the file's end.
            const size_t end = endLine("$EndNodeData");
            const auto given = std::to_string(((end == std::string::npos ? bytes_.size() : end) - pos_) / record);
            const std::string of = given + " of " + std::to_string(h.count) + " node values";
            if (end == std::string::npos) fail(bytes_.size(), "the file ends after " + of);
            fail(end, "'$EndNodeData' after " + of);
        }
        for (int64_t i = 0; i < h.count; ++i) {
            const size_t recordAt = pos_;
            double* out =
                valuesOfTag(c_.mesh, c_.data, int32(), [&](const std::string& what) { fail(recordAt, what); });
            for (int64_t k = 0; k < h.components; ++k) out[k] = number();
        }
        expectEnd("$EndNodeData");
    }

private:
    [[noreturn]] void fail(size_t at, string_view what) const {
        failIn(text_.name, "byte " + std::to_string(at) + ": " + std::string(what));
    }

    size_t left() const noexcept { return bytes_.size() - pos_; }

    // The next n-byte unsigned number, in the file's byte order; the caller
    // has made sure that the bytes are there.
    uint64_t raw(size_t n) {
        unsigned char b[8] = {};
        std::memcpy(b, bytes_.data() + pos_, n);
        pos_ += n;
        uint64_t v = 0;
        for (size_t k = 0; k < n; ++k) v |= uint64_t{b[big_ ? n - 1 - k : k]} << (8 * k);
        return v;
    }
    int64_t int32() { return static_cast<int32_t>(static_cast<uint32_t>(raw(4))); }
    uint64_t size() { return raw(c_.sizeBytes); }
    double number() {
        const uint64_t bits = raw(8);
        double v = 0;
        std::memcpy(&v, &bits, 8);
        return v;
    }

    // Fails as the ASCII reader does when fewer than n bytes are left for
    // the record after done of declared "what".
    void need(uint64_t n, int64_t done, int64_t declared, string_view what) const {
        if (n > left())
            fail(bytes_.size(), "the file ends after " + std::to_string(done) + " of " + std::to_string(declared) +
                                    " " + std::string(what));
    }

    // A count read at byte at: 0 <= value <= max.
    int64_t count(uint64_t v, size_t at) const {
        if (v > static_cast<uint64_t>(kMaxMatrixElements))
            fail(at, std::to_string(v) + " is more than a matrix can hold (at most " +
                         std::to_string(kMaxMatrixElements) + ")");
        return static_cast<int64_t>(v);
    }

    // The text line at pos_, blanks at its ends cut off; moves past it.
    string_view line() {
        const size_t end = bytes_.find('\n', pos_);
        string_view l(bytes_.data() + pos_, (end == std::string::npos ? bytes_.size() : end) - pos_);
        pos_ = end == std::string::npos ? bytes_.size() : end + 1;
        while (!l.empty() && (l.back() == '\r' || l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
        return l;
    }

    void skipBlanks() {
        while (pos_ < bytes_.size() && (bytes_[pos_] == '\n' || bytes_[pos_] == '\r' || bytes_[pos_] == ' ')) ++pos_;
    }

    // Where the next line that is end starts, from pos_ on, or npos.
    size_t endLine(const std::string& end) const {
        for (size_t at = pos_; (at = bytes_.find(end, at)) != std::string::npos; ++at) {
            const size_t after = at + end.size();
            if ((at == pos_ || bytes_[at - 1] == '\n') &&
                (after == bytes_.size() || bytes_[after] == '\n' || bytes_[after] == '\r'))
                return at;
        }
        return std::string::npos;
    }

    // MSH 2.2's count line before the records: one integer.
    int64_t countLine(string_view layout) {
        const size_t at = pos_;
        if (at == bytes_.size()) fail(at, "the file ends before " + std::string(layout));
        const string_view l = line();
        int64_t v = 0;
        if (!parseInteger(l, v)) fail(at, quoted(l) + " is not " + std::string(layout));
        if (v < 0) fail(at, quoted(l) + " is not a count");
        return count(static_cast<uint64_t>(v), at);
    }

    void addNode(int64_t tag, const double (&xyz)[3], size_t at) {
        if (!c_.mesh.addNode(tag, xyz, 0)) fail(at, "node tag " + std::to_string(tag) + " is listed twice");
    }

    // Reads an element's node tags, keeping the corners as 1-based vertices
    // (and every node of a quadratic simplex).
    void addElement(const ElementType& t, bool wide, std::vector<double>& out) {
        std::vector<double>* whole = t.quadratic() ? &c_.mesh.wholeNodes(t.corners) : nullptr;
        for (int32_t k = 0; k < t.nodes; ++k) {
            const size_t at = pos_;
            const auto tag = static_cast<int64_t>(wide ? size() : static_cast<uint64_t>(int32()));
            if (k >= t.corners && !whole) continue;
            const int32_t vertex = vertexOfTag(c_.mesh, tag, [&](const std::string& what) { fail(at, what); });
            if (k < t.corners) out.push_back(static_cast<double>(vertex) + 1.0);
            if (whole) whole->push_back(static_cast<double>(vertex) + 1.0);
        }
    }

    void readNodes2() {
        const int64_t declared = countLine("the node count");
        constexpr size_t kRecord = 4 + 3 * 8;
        c_.mesh.reserveNodes(cappedReserve(declared, left(), kRecord));
        for (int64_t i = 0; i < declared; ++i) {
            need(kRecord, i, declared, "nodes");
            const size_t at = pos_;
            const int64_t tag = int32();
            const double xyz[3] = {number(), number(), number()};
            addNode(tag, xyz, at);
        }
    }

    struct BlockHeader {
        size_t at;         // where it starts
        int64_t blocks;    // numEntityBlocks
        int64_t declared;  // numNodes or numElements
    };

    // MSH 4.1's four numbers before the blocks of nodes or elements, laid
    // out as layout says; the tag range is not needed.
    BlockHeader blockHeader(string_view layout) {
        if (left() < 4 * c_.sizeBytes) fail(bytes_.size(), "the file ends before " + std::string(layout));
        const size_t at = pos_;
        const int64_t blocks = count(size(), at);
        const int64_t declared = count(size(), at);
        pos_ += 2 * c_.sizeBytes;
        return {at, blocks, declared};
    }

    void readNodes4() {
        const auto [headerAt, blocks, declared] = blockHeader("numEntityBlocks numNodes minNodeTag maxNodeTag");
        c_.mesh.reserveNodes(cappedReserve(declared, left(), c_.sizeBytes + 3 * 8));
        int64_t done = 0;
        std::vector<int64_t> tags;
        for (int64_t b = 0; b < blocks; ++b) {
            need(12 + c_.sizeBytes, b, blocks, "node blocks");
            const size_t at = pos_;
            const int64_t entityDim = int32();
            int32();
            const int64_t parametric = int32();
            const int64_t inBlock = count(size(), at);
            if (const auto f = nodeBlockFault(entityDim, parametric, inBlock, declared, done)) fail(at, f->what);
            const size_t values = 3 + static_cast<size_t>(parametric != 0 ? entityDim : 0);
            if (static_cast<uint64_t>(inBlock) > left() / c_.sizeBytes) need(left() + 1, done, declared, "node tags");
            tags.resize(static_cast<size_t>(inBlock));
            for (auto& t : tags) t = static_cast<int64_t>(size());
            if (static_cast<uint64_t>(inBlock) > left() / (8 * values))
                need(left() + 1, done, declared, "node coordinates");
            for (int64_t i = 0; i < inBlock; ++i) {
                const size_t nodeAt = pos_;
                const double xyz[3] = {number(), number(), number()};
                pos_ += 8 * (values - 3);
                addNode(tags[static_cast<size_t>(i)], xyz, nodeAt);
            }
            done += inBlock;
        }
        if (const std::string f = blocksTotalFault("node", done, declared); !f.empty()) fail(headerAt, f);
    }

    // The type's entry; binary records of a type the reader does not know
    // cannot be read past.
    const ElementType& knownType(int64_t type, size_t at) const {
        const ElementType* t = elementType(type);
        if (!t) fail(at, "element type " + std::to_string(type) + " is not known, so its records cannot be read past");
        return *t;
    }

    void readElements2() {
        const int64_t declared = countLine("the element count");
        int64_t done = 0;
        while (done < declared) {
            need(12, done, declared, "elements");
            const size_t at = pos_;
            const int64_t type = int32();
            const int64_t follow = int32();
            const int64_t ntags = int32();
            const ElementType& t = knownType(type, at);
            if (follow < 1 || follow > declared - done)
                fail(at, std::to_string(follow) + " elements follow, but " + std::to_string(declared - done) +
                             " of the " + std::to_string(declared) + " declared are left");
            if (ntags < 0) fail(at, std::to_string(ntags) + " is not a count of tags");
            const uint64_t record = 4 * (1 + static_cast<uint64_t>(ntags) + static_cast<uint64_t>(t.nodes));
            if (static_cast<uint64_t>(follow) > left() / record) need(left() + 1, done, declared, "elements");
            if (t.corners > 0) c_.mesh.reserveSimplices(t.corners, static_cast<size_t>(follow * t.corners));
            std::vector<double>& out = c_.mesh.simplices(t.corners);
            for (int64_t i = 0; i < follow; ++i) {
                const int64_t tag = int32();
                pos_ += 4 * static_cast<size_t>(ntags);
                if (t.corners > 0) {
                    addElement(t, false, out);
                    c_.mesh.tagSimplex(t.corners, tag);
                } else {
                    pos_ += 4 * static_cast<size_t>(t.nodes);
                }
            }
            c_.mesh.count(type, follow);
            done += follow;
        }
    }

    void readElements4() {
        const auto [headerAt, blocks, declared] =
            blockHeader("numEntityBlocks numElements minElementTag maxElementTag");
        int64_t done = 0;
        for (int64_t b = 0; b < blocks; ++b) {
            need(12 + c_.sizeBytes, b, blocks, "element blocks");
            const size_t at = pos_;
            int32();
            int32();
            const int64_t type = int32();
            const int64_t inBlock = count(size(), at);
            const ElementType& t = knownType(type, at);
            if (const auto f = elementBlockFault(inBlock, declared, done)) fail(at, f->what);
            const uint64_t record = c_.sizeBytes * (1 + static_cast<uint64_t>(t.nodes));
            if (static_cast<uint64_t>(inBlock) > left() / record) need(left() + 1, done, declared, "elements");
            if (t.corners > 0) c_.mesh.reserveSimplices(t.corners, static_cast<size_t>(inBlock * t.corners));
            std::vector<double>& out = c_.mesh.simplices(t.corners);
            for (int64_t i = 0; i < inBlock; ++i) {
                const auto tag = static_cast<int64_t>(size());
                if (t.corners > 0) {
                    addElement(t, true, out);
                    c_.mesh.tagSimplex(t.corners, tag);
                } else {
                    pos_ += c_.sizeBytes * static_cast<size_t>(t.nodes);
                }
            }
            c_.mesh.count(type, inBlock);
            done += inBlock;
        }
        if (const std::string f = blocksTotalFault("element", done, declared); !f.empty()) fail(headerAt, f);
    }

    const SourceText& text_;
    const std::string& bytes_;
    size_t pos_;        // the next byte to read
    bool big_ = false;  // numbers are stored most significant byte first
    MshContent& c_;
};

// An ASCII MSH file, from just after its format section: a record per line,
// fields split on blanks; faults named by line and field.
class TextMsh {
public:
    struct Section {
        string_view name;
    };

    TextMsh(Records& in, MshContent& content) : in_(in), c_(content) {}

    bool nextSection(Section& s) {
        if (!in_.next()) return false;
        s.name = in_.trimmed();
        if (!in_.isSection()) in_.fail("expected a section such as $Nodes, found " + quoted(s.name));
        return true;
    }
    // The section's line is the one read last.
    [[noreturn]] void fail(const Section&, string_view what) const { in_.fail(what); }

    void readNodes() { c_.version == 2 ? readNodes2() : readNodes4(); }
    void readElements() { c_.version == 2 ? readElements2() : readElements4(); }

    void expectEnd(string_view end) {
        if (!in_.next()) in_.failEnd("missing " + std::string(end) + " (the file ends)");
        if (in_.trimmed() != end) in_.fail("missing " + std::string(end) + " (found " + quoted(in_.trimmed()) + ")");
    }

    void skipSection(string_view name) {
        const std::string end = "$End" + std::string(name.substr(1));
        while (in_.next())
            if (in_.trimmed() == end) return;
        in_.failEnd("missing " + quoted(end) + " (the file ends)");
    }

    // The name the header of the data section that starts here gives; reads nothing.
    std::string blockName() const {
        Records ahead = in_;
        return dataBlockName([&]() -> std::optional<string_view> {
            if (!ahead.next() || ahead.isSection()) return std::nullopt;
            return ahead.trimmed();
        });
    }

    // A $NodeData block: the header, then a line per node, its tag and components.
    void readNodeData(string_view name) {
        const NodeDataHeader h = readNodeDataHeader(
            [&](string_view what) {
                if (!in_.next()) in_.failEnd("the file ends before " + std::string(what));
                if (in_.isSection()) in_.fail(quoted(in_.trimmed()) + " where " + std::string(what) + " was expected");
                return in_.trimmed();
            },
            [&](const std::string& what) { in_.fail(what); });
        if (!c_.data.start(h, c_.mesh.numNodes(), [&](const std::string& what) { in_.fail(what); }))
            return skipSection(name);
        const size_t fields = 1 + static_cast<size_t>(h.components);
        const std::string layout =
            "a node tag and " + std::to_string(h.components) + (h.components == 1 ? " value" : " values");
        for (int64_t i = 0; i < h.count; ++i) {
            in_.nextRecord(i, h.count, "node values");
            in_.expectFields(fields, layout);
            double* out =
                valuesOfTag(c_.mesh, c_.data, in_.integer(0), [&](const std::string& what) { in_.failField(0, what); });
            for (size_t k = 1; k < fields; ++k) out[k - 1] = in_.number(k);
        }
        expectEnd("$EndNodeData");
    }

private:
    [[noreturn]] void failAt(const Fault& f) const { in_.failField(f.field, f.what); }

    // Prepares for declared nodes: reservations capped by the bytes left.
    void startNodes(int64_t declared) {
        c_.mesh.reserveNodes(cappedReserve(declared, in_.bytesLeft(), kMinRecordBytes));
    }

    // The node of the tag, with the coordinates in fields first to first+2.
    void addNode(int64_t tag, size_t first) {
        const double xyz[3] = {in_.number(first), in_.number(first + 1), in_.number(first + 2)};
        if (!c_.mesh.addNode(tag, xyz, in_.line()))
            in_.failField(0, "node tag " + std::to_string(tag) + " is listed twice");
    }

    // The line of counts that opens a section, laid out as layout says.
    void countLine(size_t fields, string_view layout) {
        if (!in_.next()) in_.failEnd("the file ends before " + std::string(layout));
        in_.expectFields(fields, layout);
    }

    void readNodes2() {
        countLine(1, "the node count");
        const int64_t declared = in_.count(0, kMaxMatrixElements);
        startNodes(declared);
        for (int64_t i = 0; i < declared; ++i) {
            in_.nextRecord(i, declared, "nodes");
            in_.expectFields(4, "tag x y z");
            addNode(in_.integer(0), 1);
        }
    }

    void readNodes4() {
        countLine(4, "numEntityBlocks numNodes minNodeTag maxNodeTag");
        const int64_t headerLine = in_.line();
        const int64_t blocks = in_.count(0, kMaxMatrixElements);
        const int64_t declared = in_.count(1, kMaxMatrixElements);
        startNodes(declared);
        int64_t done = 0;
        std::vector<std::pair<int64_t, int64_t>> tags;  // tag and its line
        for (int64_t b = 0; b < blocks; ++b) {
            in_.nextRecord(b, blocks, "node blocks");
            in_.expectFields(4, "entityDim entityTag parametric numNodesInBlock");
            const int64_t entityDim = in_.integer(0);
            const int64_t parametric = in_.integer(2);
            const int64_t inBlock = in_.count(3, kMaxMatrixElements);
            if (const auto f = nodeBlockFault(entityDim, parametric, inBlock, declared, done)) failAt(*f);
            // The block lists its tags, then the coordinates in the same order.
            tags.clear();
            tags.reserve(cappedReserve(inBlock, in_.bytesLeft(), 2));
            for (int64_t i = 0; i < inBlock; ++i) {
                in_.nextRecord(done + i, declared, "node tags");
                in_.expectFields(1, "a node tag");
                tags.emplace_back(in_.integer(0), in_.line());
            }
            const size_t fields = 3 + static_cast<size_t>(parametric != 0 ? entityDim : 0);
            const char* layout = fields == 3   ? "x y z"
                                 : fields == 4 ? "x y z u"
                                 : fields == 5 ? "x y z u v"
                                               : "x y z u v w";
            for (int64_t i = 0; i < inBlock; ++i) {
                in_.nextRecord(done + i, declared, "node coordinates");
                in_.expectFields(fields, layout);
                const auto& [tag, tagLine] = tags[static_cast<size_t>(i)];
                const double xyz[3] = {in_.number(0), in_.number(1), in_.number(2)};
                if (!c_.mesh.addNode(tag, xyz, in_.line()))
                    failAtField(in_.file(), tagLine, 1, "node tag " + std::to_string(tag) + " is listed twice");
            }
            done += inBlock;
        }
        if (const std::string f = blocksTotalFault("node", done, declared); !f.empty())
            io::failAt(in_.file(), headerLine, f);
    }

    // Appends the vertex numbers of fields [first, first+n) to out, 1-based.
    // The element's corners, from field first on, as 1-based vertices (and
    // every node of a quadratic simplex).
    void addSimplex(size_t first, const ElementType& t) {
        std::vector<double>& out = c_.mesh.simplices(t.corners);
        std::vector<double>* whole = t.quadratic() ? &c_.mesh.wholeNodes(t.corners) : nullptr;
        const size_t n = static_cast<size_t>(whole ? t.nodes : t.corners);
        for (size_t k = 0; k < n; ++k) {
            const size_t f = first + k;
            const int32_t vertex =
                vertexOfTag(c_.mesh, in_.integer(f), [&](const std::string& what) { in_.failField(f, what); });
            if (k < static_cast<size_t>(t.corners)) out.push_back(static_cast<double>(vertex) + 1.0);
            if (whole) whole->push_back(static_cast<double>(vertex) + 1.0);
        }
        c_.mesh.tagSimplex(t.corners, in_.integer(0));
    }

    void readElements2() {
        countLine(1, "the element count");
        const int64_t declared = in_.count(0, kMaxMatrixElements);
        // MSH 2.2 does not say how many elements are of which type: room for
        // all of them as triangles, capped by the bytes left.
        c_.mesh.reserveSimplices(3, 3 * cappedReserve(declared, in_.bytesLeft(), kMinRecordBytes));
        for (int64_t i = 0; i < declared; ++i) {
            in_.nextRecord(i, declared, "elements");
            in_.expectAtLeast(3, "tag type ntags tags... nodes...");
            const int64_t type = in_.integer(1);
            const int64_t ntags = in_.count(2, kMaxMatrixElements);
            if (static_cast<uint64_t>(ntags) > in_.size() - 3)
                in_.failField(in_.size(), "missing (the element has " + std::to_string(ntags) + " tags)");
            const size_t first = 3 + static_cast<size_t>(ntags);
            const ElementType* t = elementType(type);
            if (t && t->corners > 0) {
                in_.expectFields(
                    first + static_cast<size_t>(t->nodes),
                    "tag " + std::to_string(type) + " ntags tags... and " + std::to_string(t->nodes) + " nodes");
                addSimplex(first, *t);
            }
            c_.mesh.count(type, 1);
        }
    }

    void readElements4() {
        countLine(4, "numEntityBlocks numElements minElementTag maxElementTag");
        const int64_t headerLine = in_.line();
        const int64_t blocks = in_.count(0, kMaxMatrixElements);
        const int64_t declared = in_.count(1, kMaxMatrixElements);
        int64_t done = 0;
        for (int64_t b = 0; b < blocks; ++b) {
            in_.nextRecord(b, blocks, "element blocks");
            in_.expectFields(4, "entityDim entityTag elementType numElementsInBlock");
            const int64_t type = in_.integer(2);
            const int64_t inBlock = in_.count(3, kMaxMatrixElements);
            if (const auto f = elementBlockFault(inBlock, declared, done)) failAt(*f);
            const ElementType* t = elementType(type);
            const bool simplex = t && t->corners > 0;
            const std::string layout = simplex ? "tag and " + std::to_string(t->nodes) + " nodes" : "";
            if (simplex)
                c_.mesh.reserveSimplices(t->corners, static_cast<size_t>(t->corners) *
                                                         cappedReserve(inBlock, in_.bytesLeft(), kMinRecordBytes));
            for (int64_t i = 0; i < inBlock; ++i) {
                in_.nextRecord(done + i, declared, "elements");
                if (!simplex) continue;
                in_.expectFields(1 + static_cast<size_t>(t->nodes), layout);
                addSimplex(1, *t);
            }
            c_.mesh.count(type, inBlock);
            done += inBlock;
        }
        if (const std::string f = blocksTotalFault("element", done, declared); !f.empty())
            io::failAt(in_.file(), headerLine, f);
    }

    Records& in_;
    MshContent& c_;
};

// Reads the format line into c; true for a binary file, whose
// $EndMeshFormat follows binary data.
bool readFormat(Records& in, MshContent& c) {
    if (!in.next() || in.trimmed() != "$MeshFormat")
        in.fail(in.size() == 0 ? std::string("expected $MeshFormat, found an empty file")
                               : "expected $MeshFormat, found " + quoted(in.trimmed()));
    if (!in.next() || in.isSection()) in.fail("expected the format line: version file-type data-size");
    in.expectAtLeast(2, "version file-type data-size");
    const string_view v = in.field(0);
    if (v == "2" || v == "2.0" || v == "2.1" || v == "2.2")
        c.version = 2;
    else if (v == "4.1")
        c.version = 4;
    else
        in.failField(0, "MSH version " + quoted(v) + " is not supported (2.2 and 4.1 are)");
    const int64_t fileType = in.integer(1);
    if (fileType != 0 && fileType != 1)
        in.failField(1, "file-type " + quoted(in.field(1)) + " is not 0 (ASCII) or 1 (binary)");
    if (fileType == 1) {
        in.expectFields(3, "version file-type data-size");
        const int64_t dataSize = in.integer(2);
        if (dataSize != 8 && !(c.version == 4 && dataSize == 4))
            in.failField(2, "data-size " + quoted(in.field(2)) + " is not " + (c.version == 4 ? "4 or 8" : "8"));
        c.sizeBytes = static_cast<size_t>(dataSize);
    }
    return fileType == 1;
}

}  // namespace

Mesh readGmsh(const SourceText& msh, const NodeDataRequest& request) {
    Records in(msh, false);
    MshContent c(request);
    if (readFormat(in, c)) {
        BinaryMsh binary(msh, msh.bytes.size() - in.bytesLeft(), c);
        return readSections(binary, c, msh.name);
    }
    TextMsh text(in, c);
    text.expectEnd("$EndMeshFormat");
    return readSections(text, c, msh.name);
}

}  // namespace halbrin::io
