// module_call.cpp: the module's one call of a search, and the check of its
// outputs' shapes.
#include "face/module_call.h"

#include <algorithm>

namespace halbrin::modulecall {
namespace {

std::string shapeOf(const korvex::Matrix& m) { return std::to_string(m.rows()) + "-by-" + std::to_string(m.cols()); }

// What is wrong with the outputs of a call on `count` queries, if anything.
std::optional<std::string> shapeProblem(const korvex::CallResult& result, int32_t count, SearchMode mode,
                                        int32_t width) {
    // Completes both shape messages, so 3 queries give "the module returned a 2-by-1 first output
    // for 3 queries" when the first output is 2-by-1.
    const std::string forQueries = " output for " + std::to_string(count) + " queries";
    const auto& index = result.outputs.at(0);
    if (!index) return "the module returned no first output";
    const contract::Shape want = contract::indexShape(count);
    // Sparse is refused even at the right size, because callModule reads data() as one stored
    // double per entry.
    if (index->rows() != want.rows || index->cols() != want.cols || index->sparse())
        return "the module returned a " + shapeOf(*index) + " first" + forQueries;
    if (width > 0) {
        if (result.outputs.size() < 2 || !result.outputs[1]) return "the module returned no second output";
        const korvex::Matrix& second = *result.outputs[1];
        // width is dim+1 for locate, so width - 1 passes the dimension: 3 values per query on
        // triangles give 2. For nearest, width 1 passes 0.
        const contract::Shape shape = contract::secondShape(mode, count, width - 1);
        if (second.rows() != shape.rows || second.cols() != shape.cols || second.sparse())
            return "the module returned a " + shapeOf(second) + " second" + forQueries;
    }
    return std::nullopt;
}

}  // namespace

Outcome callModule(const korvex::Module& module, const MeshMatrices& mesh, korvex::MatrixView queries,
                   const SearchOptions& options, int32_t width, double* index, double* second) {
    const double mode = static_cast<double>(options.mode);
    const korvex::MatrixView args[] = {mesh.points, mesh.simplices, queries, {1, 1, &mode}};
    korvex::CallResult result = module.call(args, options.second ? 2 : 1);
    Outcome out;
    // Warnings and accounting are taken before any return, so the caller gets them when the call
    // fails too.
    out.warnings = std::move(result.warnings);
    out.accounting = result.accounting;
    out.error = std::move(result.error);
    if (out.error) return out;
    const auto& first = result.outputs.at(0);
    // Tested ahead of shapeProblem, which would otherwise compare 0-by-0 with the shape for the
    // query count. index and second stay unwritten, so the caller must look at empty before using
    // them.
    if (first && first->rows() == 0 && first->cols() == 0) {
        out.empty = true;
        return out;
    }
    out.error = shapeProblem(result, queries.cols, options.mode, width);
    if (out.error) return out;
    const auto count = static_cast<size_t>(queries.cols);
    std::copy_n(first->data(), count, index);
    // shapeProblem has already established that outputs[1] exists when width > 0. For locate on
    // triangles, 5 queries copy 5 * 3 = 15 doubles.
    if (width > 0) std::copy_n(result.outputs[1]->data(), count * static_cast<size_t>(width), second);
    return out;
}

}  // namespace halbrin::modulecall
