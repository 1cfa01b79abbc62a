// read_msh.cpp: fuzz target for the MSH reader, built once per format version
// (HALBRIN_MSH_VERSION "2.2" or "4.1").
//
// An input that starts with "$MeshFormat" is the whole file; any other input is
// the body of a file whose format section, of this target's version, is put in
// front of it, so that mutations spend their time on the sections of that
// version. The reader must return a mesh that checkMesh accepts, or throw
// InputError naming the file; so must it, for an input that has data
// sections, when asked for the $NodeData fields "temperature" and
// "velocity" as well (the seeds' names), at the last time step and at step
// 1, and when asked for the file's one field, which it must then give exactly
// when the file names one field.
#include "fuzz_target.h"
#include "mesh_check.h"

#include <optional>
#include <string>
#include <string_view>

#ifndef HALBRIN_MSH_VERSION
#error "HALBRIN_MSH_VERSION: the format version this target writes in front"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    halbrin::io::SourceText msh{"fuzz.msh", {}};
    if (!input.starts_with("$MeshFormat")) msh.bytes = "$MeshFormat\n" HALBRIN_MSH_VERSION " 0 8\n$EndMeshFormat\n";
    msh.bytes += input;
    halbrin_fuzz::readOrRefuse([&] { return halbrin::io::readGmsh(msh); }, {msh.name});
    if (input.find("Data") != std::string_view::npos) {
        for (const std::optional<int64_t> step : {std::optional<int64_t>{}, std::optional<int64_t>{1}}) {
            const halbrin::io::NodeDataRequest request{{"temperature", "velocity"}, step};
            halbrin_fuzz::readOrRefuse([&] { return halbrin::io::readGmsh(msh, request); }, {msh.name});
        }
        halbrin::io::NodeDataRequest only;
        only.onlyField = true;
        halbrin_fuzz::readOrRefuse(
            [&] {
                halbrin::io::Mesh m = halbrin::io::readGmsh(msh, only);
                HALBRIN_FUZZ_CHECK(m.fields.size() == (m.fieldNames.size() == 1 ? 1u : 0u),
                                   "the one field is read exactly when the file has one");
                HALBRIN_FUZZ_CHECK(m.fields.empty() || m.fields[0].name == m.fieldNames[0],
                                   "the one field read is the one named");
                return m;
            },
            {msh.name});
    }
    return 0;
}
