/*
 * Turns the argument vector into one checked Options value, or throws UsageError with a single
 * message. A loop first collects the command, the files and the raw option values; the rules that
 * involve several options run after it, so the order in which options are typed rarely matters.
 * Value options go through a table of member pointers, while flags and the repeatable --field have
 * branches of their own. Throughout, an empty string in Options means that the option was not
 * given, which is why empty values are refused.
 */
#include "command_line.h"

#include <charconv>
#include <string_view>
#include <utility>
#include "face/search.h"

#include "io/numbers.h"
#include "viz/view_files.h"

namespace halbrin::cli {

// Raw string, so its line breaks and indentation are printed as they stand. Nothing ties it to the
// parser: an option added to kValueOptions or to the loop in parseCommandLine has to be described
// here by hand.
const char kUsage[] = R"(usage: halbrin COMMAND [options] POINTS SIMPLICES QUERIES
       halbrin COMMAND [options] --mesh MESH QUERIES
       halbrin interpolate [options] POINTS SIMPLICES VALUES QUERIES
       halbrin interpolate [options] --mesh MESH [VALUES | --field NAME ...] [QUERIES | --onto MESH2]
       halbrin --help | --version [--module PATH]

Locates query points in a mesh of triangles (2-D) or tetrahedra (3-D). By
default every query inside the mesh gets a simplex and every query its nearest
vertex, in any query order; --walk-only gives the module's walk alone, exactly
as one call of it answers.

commands:
  locate    the simplex that encloses each query, and its barycentric coordinates
  nearest   the vertex nearest to each query, and the squared distance
  simplex   the simplex that encloses each query
  interpolate
            the values of fields given at the vertices, at each query: the sum of the
            enclosing simplex's vertex values weighted by the query's barycentric
            coordinates (on 6-node triangles and 10-node tetrahedra: all their nodes'
            values weighted by the quadratic shape functions; or the nearest vertex's
            values, --method nearest)

files (plain text: one row per line, numbers separated by commas and/or blanks):
  POINTS     one vertex per line: x y, or x y z
  SIMPLICES  one simplex per line: its 1-based vertex numbers
  QUERIES    one query point per line
  VALUES     one line per vertex, one column per field (a header line names them)
  MESH       a Gmsh .msh file (2.2 or 4.1, ASCII or binary), a VTK unstructured grid (.vtu, or
             legacy .vtk), or a Triangle/TetGen .node or .ele file
  -          standard input, for one of the files at most

options:
  --mesh MESH         read the vertices and simplices from a mesh file
  -o, --output FILE   write to FILE, which is replaced only when the run succeeds
  --header            start the output with a line of column names
  --tags              with --mesh: write the file's element tag (locate, simplex) or node
                      tag (nearest) in place of the 1-based simplex or vertex number:
                      Gmsh's tags of an MSH file, the numbers of a .node/.ele pair
  --svg FILE          also draw the mesh and each query's outcome in an SVG picture (2-D;
                      interpolate: each query in the colour of its value)
  --vtk FILE.vtu      also write the mesh to FILE.vtu and the queries, with what was
                      found for each, to FILE-queries.vtu (VTK unstructured grids;
                      interpolate: the queries with their values to FILE.vtu);
                      -o, --svg and --vtk files are replaced only when the run succeeds
  --walk-only         the module's own answers: one call of its walk over the queries
                      in input order, nothing added (the same as --order input
                      --no-complete); queries the walk misses stay NaN, and nearest
                      may give a vertex that is not the nearest
  --complete          the exact search (the default): the mesh is indexed once, then
                      each query inside it gets the lowest-numbered simplex that
                      holds it and each query its nearest vertex (the lowest-
                      numbered of equally near ones); given explicitly, standard
                      error also says how many queries it found a simplex for
  --no-complete       the module's walk in place of the exact search
  --order ORDER       with --no-complete, the order in which the module sees the
                      queries: spatial (the default: sorted along a Hilbert curve,
                      fast for scattered queries) or input; the output is in input
                      order either way
  --jobs N            search on at most N threads (1: this one alone); the default
                      uses the machine's cores. The answers do not depend on N
  --module PATH       use the module at PATH instead of the installed one
  -h, --help          show this text
  --version           show the version of the tool and of the module

interpolate options:
  --field NAME        take the field NAME from the mesh file's $NodeData (MSH) or point data (VTK); may be
                      given for several fields, each a column or more of the output;
                      with neither --field nor VALUES, the mesh file's one field
  --step N            the fields' time step N (default: the last one each has)
  --fill VALUE        the value of queries in no simplex (default NaN)
  --method METHOD     quadratic (the default on a mesh file of 6-node triangles or 10-node
                      tetrahedra: all their nodes), linear (the corners; the default on
                      any other mesh) or nearest (the nearest vertex's values)
  --linear            --method linear: the corners only, also of quadratic elements
  --onto MESH2        the queries are the vertices of the mesh file MESH2; with
                      --vtk FILE.vtu, FILE.vtu is MESH2 with the values as point data

Output: one comma-separated line per query, in the order of QUERIES; NaN where
no simplex holds the query (with --walk-only: where the walk found none);
interpolate: one column per field value, headed by the fields' names when they have names.
Exit status: 0 done, 1 error, 2 bad usage (one line says what is wrong).
)";

const char kTryHelp[] = "Try 'halbrin --help'.\n";

namespace {

// Links one spelling of an option to the Options string that receives its value. A null field
// marks an option whose value is converted while parsing instead of being stored as text.
struct ValueOption {
    std::string_view name;  // as typed, without "=value"
    std::string Options::*field;
};

// Two spellings of one option share a field, as -o and --output do. --field is absent because it
// may be repeated, and this table's options may be given once only.
constexpr ValueOption kValueOptions[] = {
    {"--mesh", &Options::mesh},     {"-o", &Options::output},   {"--output", &Options::output},
    {"--module", &Options::module}, {"--svg", &Options::svg},   {"--vtk", &Options::vtk},
    {"--order", &Options::order},   {"--step", &Options::step}, {"--fill", &Options::fill},
    {"--method", &Options::method}, {"--onto", &Options::onto}, {"--jobs", nullptr},
};

// --jobs N: a whole number from 1 to kMaxJobs.
int jobsOf(std::string_view value) {
    int n = 0;
    // from_chars skips no blanks and takes no plus sign. For '4x' it reads 4 but stops before the
    // x, so the end check refuses it; a number too large for int sets err; '-3' parses and then
    // fails n < 1.
    const auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (err != std::errc() || end != value.data() + value.size() || n < 1 || n > kMaxJobs)
        throw UsageError("--jobs must be a whole number from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                         std::string(value) + "'");
    return n;
}

// What is wrong with the options and files of interpolate, or "" when
// nothing is; the options of interpolate alone given to another command.
std::string interpolateProblem(const Options& opts) {
    // For the other commands the only question is whether an option of interpolate was given. The
    // first one in the order of this array is reported, whatever the order typed.
    if (opts.command != Command::interpolate) {
        const std::pair<const char*, bool> own[] = {{"--field", !opts.fields.empty()},
                                                    {"--step", !opts.step.empty()},
                                                    {"--fill", !opts.fill.empty()},
                                                    {"--method", !opts.method.empty()},
                                                    {"--onto", !opts.onto.empty()}};
        for (const auto& [name, given] : own)
            if (given) return std::string(name) + " is an option of interpolate only";
        return "";
    }
    if (!opts.fields.empty() && opts.mesh.empty()) return "--field reads the $NodeData of a mesh file: give --mesh";
    // Tested before the number itself, so --step without --field is refused even when the mesh
    // file's one field would be used. The parsed step is dropped: this only checks the text, which
    // stays in opts.step.
    if (!opts.step.empty()) {
        int64_t step = 0;
        if (opts.fields.empty()) return "--step chooses the time step of the --field fields: give --field";
        if (!io::parseInteger(opts.step, step)) return "--step must be a whole number, not '" + opts.step + "'";
    }
    // Parsed only to check it; opts.fill keeps the text.
    double fill = 0;
    if (!opts.fill.empty() && io::parseNumber(opts.fill, fill) != io::ParseStatus::ok)
        return "--fill must be a number (or NaN, Inf), not '" + opts.fill + "'";
    if (!opts.method.empty() && opts.method != "quadratic" && opts.method != "linear" && opts.method != "nearest")
        return "--method must be quadratic, linear or nearest, not '" + opts.method + "'";
    // Builds the list of positional files that the options leave open. With neither --mesh nor
    // --onto it is POINTS SIMPLICES VALUES QUERIES; with --mesh, --field and --onto it is empty
    // and no file may follow.
    std::vector<std::string> expected;
    if (opts.mesh.empty()) expected = {"POINTS", "SIMPLICES"};
    if (opts.fields.empty()) expected.push_back("VALUES");
    if (opts.onto.empty()) expected.push_back("QUERIES");
    // With a mesh file, neither --field nor VALUES: the mesh file's one field.
    const bool fieldOfMesh = !opts.mesh.empty() && opts.fields.empty() && opts.files.size() + 1 == expected.size();
    // One file fewer is accepted when VALUES can come from the mesh. For '--mesh m.msh q.txt' the
    // list is VALUES QUERIES, and 1 + 1 == 2, so q.txt passes as the queries; with --onto as well,
    // the list is VALUES alone and no file is needed.
    if (opts.files.size() != expected.size() && !fieldOfMesh) {
        std::string names;
        for (const auto& e : expected) names += (names.empty() ? "" : " ") + e;
        // Singular for exactly one file, so an empty list reads 'expected 0 files, got 1', without
        // names.
        const std::string count = std::to_string(expected.size()) + (expected.size() == 1 ? " file" : " files");
        return "interpolate expected " + count + (names.empty() ? "" : ", " + names) + ", got " +
               std::to_string(opts.files.size());
    }
    return "";
}

// Whether flag is among those given so far.
bool given(const std::vector<std::string_view>& flags, std::string_view flag) {
    // Compares the text, not the pointers, so views of argv and literals can be mixed.
    for (const auto f : flags)
        if (f == flag) return true;
    return false;
}

// The search options from --order and the flags: the defaults (spatial order,
// exact search), what each flag changes, and the pairs that contradict
// each other, refused as bad usage.
void resolveSearch(Options& opts, const std::vector<std::string_view>& flags) {
    const bool walkOnly = given(flags, "--walk-only"), complete = given(flags, "--complete"),
               noComplete = given(flags, "--no-complete");
    // Only real contradictions are refused. --walk-only with --no-complete or with --order input
    // asks for the same thing twice and passes.
    if (complete && noComplete) throw UsageError("--complete and --no-complete contradict each other");
    if (walkOnly && complete) throw UsageError("--walk-only and --complete contradict each other");
    if (walkOnly && opts.order == "spatial") throw UsageError("--walk-only and --order spatial contradict each other");
    // An empty order counts as spatial here, and so would any unknown word; the caller must have
    // checked --order before this call.
    opts.spatialOrder = !walkOnly && opts.order != "input";
    // --order input alone does not turn the exact search off; that takes --no-complete or
    // --walk-only.
    opts.complete = !walkOnly && !noComplete;
    // Set only when --complete was typed, not when the exact search is merely the default, since
    // the usage text promises the extra report for the explicit flag.
    opts.reportComplete = complete;
}

}  // namespace

// The loop sees each argument once, and an option that takes a separate value advances i past it.
// An error inside the loop is thrown even if --help was given: '--help --bogus' is bad usage. The
// checks after the loop run in order, and the first that fails decides the message.
Options parseCommandLine(int argc, const char* const* argv) {
    Options opts;
    bool haveCommand = false;
    bool help = false, version = false, linear = false;
    bool optionsEnded = false;
    // Holding views is enough: they refer to argv or to the literals in kValueOptions, and both
    // outlive this call.
    std::vector<std::string_view> seen;         // value options given, to refuse repeats
    std::vector<std::string_view> searchFlags;  // --complete, --no-complete, --walk-only as given
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A lone '-' means standard input and so counts as a file, not an option. After '--'
        // everything is positional, including names that start with a dash and a second '--'.
        if (optionsEnded || arg == "-" || !arg.starts_with('-')) {
            // The first positional argument is the command, unless --help or --version came before
            // it. Then it is stored as a file, which help ignores and the version check below
            // refuses.
            if (!haveCommand && !help && !version) {
                if (arg == "locate")
                    opts.command = Command::locate;
                else if (arg == "nearest")
                    opts.command = Command::nearest;
                else if (arg == "simplex")
                    opts.command = Command::simplex;
                else if (arg == "interpolate")
                    opts.command = Command::interpolate;
                else
                    throw UsageError("unknown command '" + std::string(arg) + "'");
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
        if (arg == "--linear") {
            // Kept aside rather than written to opts.method at once, because a --method later on
            // the line would overwrite it and hide a contradiction.
            linear = true;
            continue;
        }
        if (arg == "--tags") {
            opts.tags = true;
            continue;
        }
        if (arg == "--complete" || arg == "--no-complete" || arg == "--walk-only") {
            if (given(searchFlags, arg)) throw UsageError(std::string(arg) + " is given twice");
            searchFlags.push_back(arg);
            continue;
        }
        if (arg == "--field" || arg.starts_with("--field=")) {
            // Leaves nothing for '--field T' and '=T' for '--field=T', so an empty rest means that
            // the value is the next argument.
            std::string_view name = arg.substr(std::string_view("--field").size());
            if (name.empty()) {
                if (i + 1 >= argc) throw UsageError("--field needs a value");
                // The next argument is taken whatever it looks like, even with a leading dash;
                // moving i keeps the loop from reading it again as an option or file.
                name = argv[++i];
            } else {
                name.remove_prefix(1);
            }
            // Catches '--field=' as well as an empty argument after --field.
            if (name.empty()) throw UsageError("--field needs a value");
            for (const auto& f : opts.fields)
                if (f == name) throw UsageError("--field " + std::string(name) + " is given twice");
            opts.fields.emplace_back(name);
            continue;
        }
        const ValueOption* option = nullptr;
        std::string_view value;
        bool inlineValue = false;
        // Accepts '--svg a.svg' and '--svg=a.svg'. In the second form arg[5] is '=' and the value
        // starts at index 6; the size test comes first so that the index stays inside arg. Short
        // options have no '=' form, so '-o=x' matches nothing and ends as an unknown option.
        for (const auto& o : kValueOptions) {
            if (arg == o.name) {
                option = &o;
            } else if (arg.starts_with(o.name) && arg.size() > o.name.size() && arg[o.name.size()] == '=' &&
                       o.name.starts_with("--")) {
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
        // An empty value would look the same as an option not given in the checks below.
        if (value.empty()) throw UsageError(std::string(option->name) + " needs a value");
        // Maps --output to -o, so that '-o a --output b' is refused as a repeat instead of the
        // second silently replacing the first.
        const std::string_view canonical = option->field == &Options::output ? "-o" : option->name;
        if (given(seen, canonical)) throw UsageError(std::string(option->name) + " is given twice");
        seen.push_back(canonical);
        // The null field belongs to --jobs. jobsOf returns at least 1, so the version check below
        // can take a nonzero opts.jobs to mean that the option was given.
        if (option->field)
            opts.*(option->field) = value;
        else
            opts.jobs = jobsOf(value);
    }

    // Comes before the other checks, so help is shown with a missing command, extra files or
    // contradictory options, and also when --version is given.
    if (help) {
        opts.command = Command::help;
        return opts;
    }
    if (version) {
        // Lists what must be absent next to --version; only opts.module is left out, since it
        // chooses the module whose version is shown. A new option needs a line here, or --version
        // will accept and ignore it.
        if (haveCommand || !opts.files.empty() || !opts.mesh.empty() || !opts.output.empty() || opts.header ||
            opts.tags || !opts.svg.empty() || !opts.vtk.empty() || !searchFlags.empty() || !opts.order.empty() ||
            !opts.fields.empty() || !opts.step.empty() || !opts.fill.empty() || !opts.method.empty() ||
            !opts.onto.empty() || linear || opts.jobs != 0)
            throw UsageError("--version takes no command or files (only --module)");
        opts.command = Command::version;
        return opts;
    }
    if (!haveCommand) throw UsageError("no command given");
    if (opts.tags && opts.command == Command::interpolate)
        throw UsageError(
            "--tags names the simplices and vertices that locate, nearest and simplex write; "
            "interpolate writes none");
    if (opts.tags && opts.mesh.empty()) throw UsageError("--tags writes the tags of a mesh file: give --mesh");
    // Must precede resolveSearch, which treats whatever is not 'input' as spatial and would let a
    // misspelt order through.
    if (!opts.order.empty() && opts.order != "input" && opts.order != "spatial")
        throw UsageError("--order must be input or spatial, not '" + opts.order + "'");
    resolveSearch(opts, searchFlags);
    // Folded into opts.method before interpolateProblem runs, so the rest sees one setting. The
    // command is tested here first; otherwise '--linear' with locate would be reported as a
    // misplaced --method, which the user did not type. --linear with --method linear is accepted.
    if (linear) {  // --method linear
        if (opts.command != Command::interpolate) throw UsageError("--linear is an option of interpolate only");
        if (!opts.method.empty() && opts.method != "linear")
            throw UsageError("--linear and --method " + opts.method + " contradict each other");
        opts.method = "linear";
    }
    // Called for each command: for the others it refuses the options that belong to interpolate.
    // Its file count depends on the options, so the fixed count below skips interpolate.
    if (const std::string bad = interpolateProblem(opts); !bad.empty()) throw UsageError(bad);
    // --mesh replaces POINTS and SIMPLICES, leaving QUERIES alone.
    const size_t want = opts.mesh.empty() ? 3 : 1;
    if (opts.command != Command::interpolate && opts.files.size() != want)
        throw UsageError(opts.mesh.empty()
                             ? "expected 3 files, POINTS SIMPLICES QUERIES, got " + std::to_string(opts.files.size())
                             : "with --mesh, expected 1 file, QUERIES, got " + std::to_string(opts.files.size()));
    // Standard input can be read through only once, so '-' is counted over all the inputs
    // together: --mesh, --onto and the positional files.
    int fromStdin = (opts.mesh == "-" ? 1 : 0) + (opts.onto == "-" ? 1 : 0);
    for (const auto& f : opts.files) fromStdin += f == "-" ? 1 : 0;
    if (fromStdin > 1) throw UsageError("standard input ('-') can be read for one file only");
    // Runs last, on the output names. The final argument is false for interpolate, for which the
    // usage text has --vtk write FILE.vtu and no FILE-queries.vtu.
    if (const std::string bad =
            viz::namingProblem(opts.output, opts.svg, opts.vtk, opts.command != Command::interpolate);
        !bad.empty())
        throw UsageError(bad);
    return opts;
}

}  // namespace halbrin::cli
