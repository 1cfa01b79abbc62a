// read_node_ele.cpp: fuzz target for the .node/.ele reader.
//
// The input holds both files: the .node text, a NUL byte, then the .ele text
// (no NUL: the .ele file is empty). The reader must return a mesh that
// checkMesh accepts, or throw InputError naming one of the two files.
#include "fuzz_target.h"
#include "mesh_check.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const halbrin::io::SourceText node{"fuzz.node", std::string(input.substr(0, split))};
    const halbrin::io::SourceText ele{
        "fuzz.ele", split == std::string_view::npos ? std::string() : std::string(input.substr(split + 1))};
    halbrin_fuzz::readOrRefuse([&] { return halbrin::io::readNodeEle(node, ele); }, {node.name, ele.name});
    return 0;
}
