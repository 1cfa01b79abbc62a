// xml_document.h: an XML file as a tree of elements, parsed by expat
// (internal to cli/io, for the VTK XML reader).
//
// Each element keeps its name, its attributes, the text directly inside it
// and the line it starts on, so that a reader can name where a fault is.
// Anything expat refuses (a tag left open, a bad character, an attribute
// given twice, ...) is an InputError "FILE:LINE: XML: what expat says".
//
//   <VTKFile type="UnstructuredGrid"><Piece NumberOfPoints="3"/></VTKFile>
//   -> root "VTKFile" {type: UnstructuredGrid}, one child "Piece" on line 1
#ifndef HALBRIN_CLI_IO_XML_DOCUMENT_H
#define HALBRIN_CLI_IO_XML_DOCUMENT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halbrin::io {

struct XmlElement {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;  // in the file's order
    std::vector<std::unique_ptr<XmlElement>> children;
    std::string text;   // the character data directly inside, entities resolved
    int64_t line = 0;   // 1-based line of its start tag
    size_t textAt = 0;  // byte offset of the first character of its text

    // The attribute's value, or null when the element has none of that name.
    const std::string* attribute(std::string_view key) const;
    // The children of that name, in order.
    std::vector<const XmlElement*> childrenNamed(std::string_view child) const;
};

// Parses bytes (the whole document or, for a file with raw appended data,
// the part before it, closed by the caller); file names it in messages.
std::unique_ptr<XmlElement> parseXml(std::string_view bytes, const std::string& file);

}  // namespace halbrin::io

#endif
