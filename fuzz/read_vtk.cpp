// read_vtk.cpp: fuzz target for the VTK readers.
//
// An input that starts with "# vtk" is a legacy .vtk file, any other a .vtu
// file. Either reader must return a mesh that checkMesh accepts, or throw
// InputError naming the file: read for the mesh alone, asked for the point
// data "T" and "uv" (the seeds' names), and asked for the file's one field,
// which it must then give exactly when the file names one.
#include "fuzz_target.h"
#include "mesh_check.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using halbrin::io::Mesh;
    using halbrin::io::NodeDataRequest;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const bool legacy = input.starts_with("# vtk");
    const halbrin::io::SourceText text{legacy ? "fuzz.vtk" : "fuzz.vtu", std::string(input)};
    const auto read = [&](const NodeDataRequest& request) {
        return legacy ? halbrin::io::readVtkLegacy(text, request) : halbrin::io::readVtu(text, request);
    };
    halbrin_fuzz::readOrRefuse([&] { return read({}); }, {text.name});
    halbrin_fuzz::readOrRefuse([&] { return read({{"T", "uv"}, std::nullopt}); }, {text.name});
    NodeDataRequest only;
    only.onlyField = true;
    halbrin_fuzz::readOrRefuse(
        [&] {
            Mesh m = read(only);
            HALBRIN_FUZZ_CHECK(m.fields.size() == (m.fieldNames.size() == 1 ? 1u : 0u),
                               "the one field is read exactly when the file has one");
            return m;
        },
        {text.name});
    return 0;
}
