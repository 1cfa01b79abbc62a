// tool_process.h: running the built `halbrin` tool as a child process.
//
//   ToolProcess p({"locate", "-o", "out.csv", "p.csv", "s.csv", "q.csv"}, dir);
//   ... p.pid() ...                      // signal it, watch its files
//   ToolProcess::Finished f = p.wait();  // f.status: exit status, or 128 + signal
//
// Standard input is /dev/null; standard error goes to a file that wait() hands
// back; standard output is discarded. With an address-space limit the child
// cannot even reserve more memory than that: a request beyond it fails there
// instead of being granted by overcommit and never touched.
#ifndef HALBRIN_TESTS_SOAK_TOOL_PROCESS_H
#define HALBRIN_TESTS_SOAK_TOOL_PROCESS_H

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace halbrin_soak {

class ToolProcess {
public:
    struct Finished {
        int status = -1;              // exit status, or 128 + the signal that ended it
        std::string standardError;
    };

    // Starts the tool in directory cwd, with at most addressSpaceBytes of
    // address space (0: no limit); throws std::runtime_error if it cannot.
    ToolProcess(const std::vector<std::string>& args, const std::string& cwd,
                int64_t addressSpaceBytes = 0);
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;
    // Kills and reaps a child that was not waited for.
    ~ToolProcess();

    pid_t pid() const noexcept { return pid_; }
    // True once the child has ended (it is then reaped by wait()).
    bool ended();
    Finished wait();

private:
    pid_t pid_ = -1;
    std::string errPath_;
    bool reaped_ = false;
};

// Runs the tool to its end.
ToolProcess::Finished runTool(const std::vector<std::string>& args, const std::string& cwd,
                              int64_t addressSpaceBytes = 0);

}  // namespace halbrin_soak

#endif
