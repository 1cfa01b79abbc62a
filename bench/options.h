// options.h: the command line of the benchmark programs: positional arguments
// and "--name value" options, with errors that name the argument at fault, and
// the one place where a program's failure becomes its message and exit status.
#ifndef HALBRIN_BENCH_OPTIONS_H
#define HALBRIN_BENCH_OPTIONS_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

class Options {
public:
    // Accepts the options named in `known` (without the leading "--").
    Options(int argc, char** argv, const std::set<std::string>& known) {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg.rfind("--", 0) != 0) {
                positional.push_back(arg);
                continue;
            }
            const std::string name = arg.substr(2);
            if (!known.count(name)) throw std::invalid_argument("unknown option " + arg);
            if (i + 1 >= argc) throw std::invalid_argument("option " + arg + " needs a value");
            values_[name] = argv[++i];
        }
    }

    std::vector<std::string> positional;

    bool has(const std::string& name) const { return values_.count(name) != 0; }

    std::string text(const std::string& name, const std::string& fallback) const {
        const auto it = values_.find(name);
        return it == values_.end() ? fallback : it->second;
    }

    // The option as a finite number in [low, high], or the fallback.
    double number(const std::string& name, double fallback, double low, double high) const {
        const auto it = values_.find(name);
        if (it == values_.end()) return fallback;
        char* end = nullptr;
        const double v = std::strtod(it->second.c_str(), &end);
        if (end == it->second.c_str() || *end != '\0' || !std::isfinite(v) || v < low || v > high)
            throw std::invalid_argument("option --" + name + ": bad value '" + it->second + "'");
        return v;
    }

private:
    std::map<std::string, std::string> values_;
};

// A program's main: runs body(argc, argv) and turns any exception into
// "<program>: <what>" on stderr and exit status 2.
template <class Body>
int runMain(const char* program, Body body, int argc, char** argv) {
    try {
        return body(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 2;
    }
}

}  // namespace bench

#endif
