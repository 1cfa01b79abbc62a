#include "io/xml_document.h"

#include <expat.h>
#include <exception>
#include <new>

#include "io/input_error.h"

namespace halbrin::io {
namespace {

// Deeper than any VTK file nests; a limit keeps the tree's recursive
// destruction off the end of the stack.
constexpr size_t kMaxDepth = 64;

// What the parse callbacks build: the open elements, innermost last. A
// callback never lets an exception into expat's C frames: it keeps it and
// stops the parser, and parseXml throws it afterwards.
struct Builder {
    XML_Parser parser = nullptr;
    std::unique_ptr<XmlElement> root;
    std::vector<XmlElement*> open;
    std::exception_ptr thrown;
    int64_t tooDeepAt = 0;  // the line where elements nest deeper than kMaxDepth
};

template <typename Step>
void guarded(Builder& b, Step&& step) {
    try {
        step();
    } catch (...) {
        b.thrown = std::current_exception();
        XML_StopParser(b.parser, XML_FALSE);
    }
}

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& b = *static_cast<Builder*>(data);
    if (b.open.size() == kMaxDepth) {
        b.tooDeepAt = static_cast<int64_t>(XML_GetCurrentLineNumber(b.parser));
        XML_StopParser(b.parser, XML_FALSE);
        return;
    }
    guarded(b, [&] {
        auto e = std::make_unique<XmlElement>();
        e->name = name;
        for (const XML_Char** a = attributes; *a; a += 2) e->attributes.emplace_back(a[0], a[1]);
        e->line = static_cast<int64_t>(XML_GetCurrentLineNumber(b.parser));
        XmlElement* raw = e.get();
        if (b.open.empty())
            b.root = std::move(e);
        else
            b.open.back()->children.push_back(std::move(e));
        b.open.push_back(raw);
    });
}

void XMLCALL endElement(void* data, const XML_Char*) { static_cast<Builder*>(data)->open.pop_back(); }

void XMLCALL characters(void* data, const XML_Char* s, int length) {
    auto& b = *static_cast<Builder*>(data);
    if (b.open.empty()) return;
    XmlElement& e = *b.open.back();
    guarded(b, [&] {
        if (e.text.empty()) e.textAt = static_cast<size_t>(XML_GetCurrentByteIndex(b.parser));
        e.text.append(s, static_cast<size_t>(length));
    });
}

}  // namespace

const std::string* XmlElement::attribute(std::string_view key) const {
    for (const auto& [k, v] : attributes)
        if (k == key) return &v;
    return nullptr;
}

std::vector<const XmlElement*> XmlElement::childrenNamed(std::string_view child) const {
    std::vector<const XmlElement*> found;
    for (const auto& c : children)
        if (c->name == child) found.push_back(c.get());
    return found;
}

std::unique_ptr<XmlElement> parseXml(std::string_view bytes, const std::string& file) {
    Builder b;
    b.parser = XML_ParserCreate(nullptr);
    if (!b.parser) throw std::bad_alloc();
    XML_SetUserData(b.parser, &b);
    XML_SetElementHandler(b.parser, startElement, endElement);
    XML_SetCharacterDataHandler(b.parser, characters);
    // Fed in pieces of at most INT_MAX bytes, as expat counts them.
    constexpr size_t kPiece = size_t{1} << 30;
    XML_Status status = XML_STATUS_OK;
    for (size_t at = 0; status == XML_STATUS_OK;) {
        const size_t n = bytes.size() - at < kPiece ? bytes.size() - at : kPiece;
        const bool last = at + n == bytes.size();
        status = XML_Parse(b.parser, bytes.data() + at, static_cast<int>(n), last ? 1 : 0);
        at += n;
        if (last) break;
    }
    if (b.thrown) {
        XML_ParserFree(b.parser);
        std::rethrow_exception(b.thrown);
    }
    if (b.tooDeepAt > 0) {
        XML_ParserFree(b.parser);
        failAt(file, b.tooDeepAt, "XML: elements nested deeper than " + std::to_string(kMaxDepth));
    }
    if (status != XML_STATUS_OK) {
        const auto line = static_cast<int64_t>(XML_GetCurrentLineNumber(b.parser));
        const std::string what = std::string("XML: ") + XML_ErrorString(XML_GetErrorCode(b.parser));
        XML_ParserFree(b.parser);
        failAt(file, line, what);
    }
    XML_ParserFree(b.parser);
    if (!b.root) failIn(file, "XML: no element");
    return std::move(b.root);
}

}  // namespace halbrin::io
