// command_line.h: what the user asked for, from argv.
//
//   halbrin locate --header -o out.csv points.csv simplices.csv queries.csv
//   halbrin nearest --mesh plate.msh queries.csv
//   halbrin interpolate --mesh plate.msh --field temperature queries.csv
//
// Options may come anywhere after the command, as "--name value" or
// "--name=value"; "--" ends them; "-" is a file name (standard input).
#ifndef HALBRIN_CLI_COMMAND_LINE_H
#define HALBRIN_CLI_COMMAND_LINE_H

#include <stdexcept>
#include <string>
#include <vector>

namespace halbrin::cli {

enum class Command { locate, nearest, simplex, interpolate, help, version };

struct Options {
    Command command = Command::help;
    std::vector<std::string> files;  // POINTS SIMPLICES QUERIES, or QUERIES with a mesh
    std::string mesh;                // --mesh, or empty
    std::string output;              // -o, or empty for standard output
    std::string module;              // --module, or empty for the default place
    std::string svg;                 // --svg: the picture, or empty
    std::string vtk;                 // --vtk: the mesh's .vtu (the queries' beside it), or empty
    bool header = false;             // --header
    bool tags = false;               // --tags: the mesh file's element and node tags for the numbers

    // How the search runs. By default the module takes the queries in curve
    // order and the exact search follows its call: every query inside the mesh
    // gets a simplex, every query its nearest vertex, the output in input
    // order. --walk-only (or --order input with --no-complete) is one module
    // call over the queries in input order and nothing else: exactly the
    // module's own answers. walkOnly() is the one test of that meaning; code
    // that would split or reorder the work asks it first.
    std::string order;            // --order as given: "input", "spatial", or empty
    bool spatialOrder = true;     // the queries in curve order: unless --order input, --walk-only
    bool complete = true;         // the exact search after the call: on unless --no-complete, --walk-only
    bool reportComplete = false;  // --complete given: say on standard error what the exact search did
    bool walkOnly() const noexcept { return !spatialOrder && !complete; }

    // interpolate only; its files are POINTS SIMPLICES, or none with a mesh,
    // then VALUES unless fields are named, then QUERIES unless onto is given.
    std::vector<std::string> fields;  // --field, each once: $NodeData of the mesh file
    std::string step;                 // --step: the fields' time step, or empty for the last
    std::string fill;                 // --fill: the value of queries in no simplex, or empty (NaN)
    std::string method;               // --method: "quadratic", "linear", "nearest", or empty: quadratic
                                      // on a mesh of quadratic elements, else linear; --linear: "linear"
    std::string onto;                 // --onto: a mesh whose vertices are the queries, or empty
    int jobs = 0;                     // --jobs: threads; 0 (not given) the machine's cores
};

// Bad usage; the message says what is wrong, the caller adds kTryHelp.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Options parseCommandLine(int argc, const char* const* argv);

extern const char kUsage[];
// What follows the one line that says what is wrong with the usage.
extern const char kTryHelp[];

}  // namespace halbrin::cli

#endif
