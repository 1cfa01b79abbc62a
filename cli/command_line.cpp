#include "command_line.h"

#include <string_view>

#include "viz/view_files.h"

namespace halbrin::cli {

const char kUsage[] = R"(usage: halbrin COMMAND [options] POINTS SIMPLICES QUERIES
       halbrin COMMAND [options] --mesh MESH QUERIES
       halbrin --help | --version [--module PATH]

Locates query points in a mesh of triangles (2-D) or tetrahedra (3-D).

commands:
  locate    the simplex that encloses each query, and its barycentric coordinates
  nearest   the vertex the search finds nearest to each query, and the squared distance
  simplex   the simplex that encloses each query

files (plain text: one row per line, numbers separated by commas and/or blanks):
  POINTS     one vertex per line: x y, or x y z
  SIMPLICES  one simplex per line: its 1-based vertex numbers
  QUERIES    one query point per line
  MESH       a Gmsh .msh file (2.2 or 4.1, ASCII or binary), or a Triangle/TetGen .node or .ele file
  -          standard input, for one of the files at most

options:
  --mesh MESH         read the vertices and simplices from a mesh file
  -o, --output FILE   write to FILE, which is replaced only when the run succeeds
  --header            start the output with a line of column names
  --svg FILE          also draw the mesh and each query's outcome in an SVG picture (2-D)
  --vtk FILE.vtu      also write the mesh to FILE.vtu and the queries, with what was
                      found for each, to FILE-queries.vtu (VTK unstructured grids);
                      -o, --svg and --vtk files are replaced only when the run succeeds
  --complete          after the walk, search the whole mesh: a simplex for each query
                      the walk left at NaN that lies in one (locate, simplex), the
                      nearest vertex where the walk stopped at a farther one (nearest);
                      standard error says how many answers that supplied or changed
  --order ORDER       the order in which the module sees the queries: input (the
                      default) or spatial (sorted along a Hilbert curve, faster for
                      scattered queries); the output is in input order either way
  --module PATH       use the module at PATH instead of the installed one
  -h, --help          show this text
  --version           show the version of the tool and of the module

Output: one comma-separated line per query, NaN where the search found nothing.
Exit status: 0 done, 1 error, 2 bad usage (one line says what is wrong).
)";

const char kTryHelp[] = "Try 'halbrin --help'.\n";

namespace {

struct ValueOption {
    std::string_view name;  // as typed, without "=value"
    std::string Options::*field;
};

constexpr ValueOption kValueOptions[] = {
    {"--mesh", &Options::mesh},
    {"-o", &Options::output},
    {"--output", &Options::output},
    {"--module", &Options::module},
    {"--svg", &Options::svg},
    {"--vtk", &Options::vtk},
    {"--order", &Options::order},
};

}  // namespace

Options parseCommandLine(int argc, const char* const* argv) {
    Options opts;
    bool haveCommand = false;
    bool help = false, version = false;
    bool optionsEnded = false;
    std::vector<std::string_view> seen;  // value options given, to refuse repeats
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
            if (!haveCommand && !help && !version) {
                if (arg == "locate") opts.command = Command::locate;
                else if (arg == "nearest") opts.command = Command::nearest;
                else if (arg == "simplex") opts.command = Command::simplex;
                else throw UsageError("unknown command '" + std::string(arg) + "'");
                haveCommand = true;
            } else {
                opts.files.emplace_back(arg);
            }
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            help = true;
            continue;
        }
        if (arg == "--version") {
            version = true;
            continue;
        }
        if (arg == "--header") {
            opts.header = true;
            continue;
        }
        if (arg == "--complete") {
            opts.complete = true;
            continue;
        }
        const ValueOption* option = nullptr;
        std::string_view value;
        bool inlineValue = false;
        for (const auto& o : kValueOptions) {
            if (arg == o.name) {
                option = &o;
            } else if (arg.starts_with(o.name) && arg.size() > o.name.size() &&
                       arg[o.name.size()] == '=' && o.name.starts_with("--")) {
                option = &o;
                value = arg.substr(o.name.size() + 1);
                inlineValue = true;
            }
            if (option) break;
        }
        if (!option) throw UsageError("unknown option '" + std::string(arg) + "'");
        if (!inlineValue) {
            if (i + 1 >= argc) throw UsageError(std::string(option->name) + " needs a value");
            value = argv[++i];
        }
        if (value.empty()) throw UsageError(std::string(option->name) + " needs a value");
        const std::string_view canonical = option->field == &Options::output ? "-o" : option->name;
        for (const auto s : seen)
            if (s == canonical) throw UsageError(std::string(option->name) + " is given twice");
        seen.push_back(canonical);
        opts.*(option->field) = value;
    }

    if (help) {
        opts.command = Command::help;
        return opts;
    }
    if (version) {
        if (haveCommand || !opts.files.empty() || !opts.mesh.empty() || !opts.output.empty() || opts.header ||
            !opts.svg.empty() || !opts.vtk.empty() || opts.complete || !opts.order.empty())
            throw UsageError("--version takes no command or files (only --module)");
        opts.command = Command::version;
        return opts;
    }
    if (!haveCommand) throw UsageError("no command given");
    if (!opts.order.empty() && opts.order != "input" && opts.order != "spatial")
        throw UsageError("--order must be input or spatial, not '" + opts.order + "'");
    const size_t want = opts.mesh.empty() ? 3 : 1;
    if (opts.files.size() != want)
        throw UsageError(opts.mesh.empty()
                             ? "expected 3 files, POINTS SIMPLICES QUERIES, got " + std::to_string(opts.files.size())
                             : "with --mesh, expected 1 file, QUERIES, got " + std::to_string(opts.files.size()));
    int fromStdin = opts.mesh == "-" ? 1 : 0;
    for (const auto& f : opts.files) fromStdin += f == "-" ? 1 : 0;
    if (fromStdin > 1) throw UsageError("standard input ('-') can be read for one file only");
    if (const std::string bad = viz::namingProblem(opts.output, opts.svg, opts.vtk); !bad.empty()) throw UsageError(bad);
    return opts;
}

}  // namespace halbrin::cli
