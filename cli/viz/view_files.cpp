/*
 * Carries the names given to --svg and --vtk through to text in files that are already open. A
 * ViewFiles holds the names, and an empty one means a file not asked for, which each step passes
 * over. openFiles() and render() take the three names in the same order, so the i-th text belongs
 * to the i-th open file, and writeFiles() pairs them by that index alone. Committing is left to
 * the caller.
 */
#include "viz/view_files.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "io/atomic_file.h"
#include "io/output_sink.h"
#include "viz/svg_picture.h"
#include "viz/vtu_files.h"

namespace halbrin::viz {
namespace {

constexpr std::string_view kVtu = ".vtu";
constexpr size_t kWriteChunk = size_t{1} << 20;  // the output sink's own buffer size
constexpr int64_t kVtkMaxDim = 3;                // lines, triangles, tetrahedra

}  // namespace

std::string queriesFileOf(const std::string& vtkMesh) {
    // vtkMesh must end in .vtu, which namingProblem() tests before it calls this; the size is
    // unsigned, so for a shorter name the subtraction would wrap and cut nothing.
    return vtkMesh.substr(0, vtkMesh.size() - kVtu.size()) + "-queries.vtu";
}

std::string namingProblem(const std::string& output, const std::string& svg, const std::string& vtk,
                          bool queriesBeside) {
    if (svg == "-") return "--svg needs a file name ('-' is not one)";
    if (!vtk.empty() && !vtk.ends_with(kVtu))
        return std::string("--vtk needs a file name ending in .vtu") +
               (queriesBeside ? " (the queries go beside it, in NAME-queries.vtu)" : "") + ", not '" + vtk + "'";
    // An empty name takes no part in the comparison, and standard output is entered as one. --vtk
    // stands twice because the derived file can clash too: --svg p-queries.vtu with --vtk p.vtu is
    // refused.
    const std::pair<const char*, std::string> named[] = {
        {"-o", output == "-" ? "" : output},
        {"--svg", svg},
        {"--vtk", vtk},
        {"--vtk", vtk.empty() || !queriesBeside ? "" : queriesFileOf(vtk)},
    };
    for (size_t i = 0; i < std::size(named); ++i)
        for (size_t j = i + 1; j < std::size(named); ++j) {
            const std::string &a = named[i].second, &b = named[j].second;
            if (a.empty() || b.empty() || !io::sameDestination(a, b)) continue;
            const std::string both = std::string(named[i].first) + " and " + named[j].first + " name the same file ";
            return a == b ? both + "'" + a + "'" : both + "('" + a + "' and '" + b + "')";
        }
    return "";
}

ViewFiles viewFilesOf(const std::string& svg, const std::string& vtk) {
    return {svg, vtk, vtk.empty() ? "" : queriesFileOf(vtk)};
}

OpenFiles openFiles(const ViewFiles& files) {
    OpenFiles open;
    for (const std::string* path : {&files.svg, &files.vtkMesh, &files.vtkQueries})
        if (!path->empty()) open.push_back(std::make_unique<io::AtomicFile>(*path));
    return open;
}

void checkDimension(const ViewFiles& files, int64_t dim) {
    // Other shapes (no columns) get the module's own message.
    if (dim < 1) return;
    // With interpolate the queries file may be the only VTK name to report.
    const std::string& vtk = files.vtkMesh.empty() ? files.vtkQueries : files.vtkMesh;
    if (!vtk.empty() && dim > kVtkMaxDim)
        throw io::OutputError(vtk + ": VTK files hold meshes of 1 to 3 dimensions, and this mesh is " +
                              std::to_string(dim) + "-D");
    // The hint about --vtk is added for a 1-D or 3-D mesh but not for a 4-D one, which VTK files
    // cannot hold either.
    if (!files.svg.empty() && dim != 2)
        throw io::OutputError(files.svg + ": a picture is drawn of 2-D meshes only, and this mesh is " +
                              std::to_string(dim) + "-D" +
                              (dim <= kVtkMaxDim ? " (--vtk writes meshes of 1 to 3 dimensions)" : ""));
}

std::vector<RenderedFile> render(const ViewFiles& files, const Scene& scene) {
    std::vector<RenderedFile> rendered;
    // make runs only for a name that was given. Its std::invalid_argument becomes an OutputError
    // carrying the path; other exceptions pass through unchanged.
    auto add = [&](const std::string& path, auto&& make) {
        if (path.empty()) return;
        try {
            rendered.push_back({path, make()});
        } catch (const std::invalid_argument& e) {
            throw io::OutputError(path + ": " + e.what());
        }
    };
    add(files.svg, [&] { return svgPicture(scene); });
    add(files.vtkMesh, [&] { return vtuMesh(scene); });
    add(files.vtkQueries, [&] { return vtuQueries(scene); });
    return rendered;
}

void writeFiles(OpenFiles& open, const std::vector<RenderedFile>& rendered) {
    for (size_t i = 0; i < rendered.size(); ++i) {
        const RenderedFile& r = rendered[i];
        io::AtomicFile& file = *open.at(i);
        io::OutputSink out(file.fd(), r.path);
        const std::string_view text = r.text;
        for (size_t at = 0; at < text.size(); at += kWriteChunk) out.text(text.substr(at, kWriteChunk));
        out.flush();
    }
}

}  // namespace halbrin::viz
