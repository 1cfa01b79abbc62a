// mesh_check.h: what every mesh a reader returns must satisfy, and the one
// way a reader may refuse a file.
#ifndef HALBRIN_FUZZ_MESH_CHECK_H
#define HALBRIN_FUZZ_MESH_CHECK_H

#include "fuzz_target.h"

#include "io/input_error.h"
#include "io/mesh_reader.h"

#include <cmath>
#include <functional>
#include <initializer_list>
#include <string>

namespace halbrin_fuzz {

// The tables fill their shapes, and every simplex names a vertex of the mesh by
// a whole 1-based number.
inline void checkMesh(const halbrin::io::Mesh& mesh) {
    const auto& p = mesh.points;
    const auto& s = mesh.simplices;
    HALBRIN_FUZZ_CHECK(p.values.size() == static_cast<size_t>(p.rows * p.cols), "the points fill rows by cols");
    HALBRIN_FUZZ_CHECK(s.values.size() == static_cast<size_t>(s.rows * s.cols), "the simplices fill rows by cols");
    HALBRIN_FUZZ_CHECK(mesh.skippedElements >= 0, "skipped elements are counted up");
    for (double v : s.values)
        HALBRIN_FUZZ_CHECK(v >= 1.0 && v <= static_cast<double>(p.rows) && v == std::floor(v),
                           "every vertex number names a vertex of the mesh");
    for (const auto& f : mesh.fields) {
        HALBRIN_FUZZ_CHECK(f.components >= 1, "a field has a component at least");
        HALBRIN_FUZZ_CHECK(f.values.size() == static_cast<size_t>(p.rows * f.components),
                           "a field has its components at every vertex");
        HALBRIN_FUZZ_CHECK(f.nodesGiven >= 0 && f.nodesGiven <= p.rows, "a field is given at the nodes there are");
    }
}

// Runs read; an InputError must name one of the files, anything else escapes
// to libFuzzer as a fault.
inline void readOrRefuse(const std::function<halbrin::io::Mesh()>& read, std::initializer_list<std::string> names) {
    try {
        checkMesh(read());
    } catch (const halbrin::io::InputError& e) {
        const std::string message = e.what();
        bool named = false;
        for (const std::string& name : names) named = named || message.starts_with(name + ":");
        HALBRIN_FUZZ_CHECK(named, "a reader's message starts with the file's name");
    }
}

}  // namespace halbrin_fuzz

#endif
