// progress.h: what a long run of the command is doing, on standard error.
//
// From about two seconds after the start of a run on, and only when standard
// error is a terminal, one line there says what the run is doing, redrawn in
// place a few times a second:
//
//   halbrin: reading queries.csv
//   halbrin: searching 1000000 queries
//   halbrin: writing the output
//
// The line is erased before anything else is written to standard error
// (clear()) and when the run ends; a run that stays shorter shows nothing.
#ifndef HALBRIN_CLI_PROGRESS_H
#define HALBRIN_CLI_PROGRESS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace halbrin::cli {

class Progress {
public:
    Progress();
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Before each input file is read, by the name messages give it.
    void reading(const std::string& file) { say("reading " + file); }
    // The search of `queries` queries.
    void searching(int64_t queries) {
        say("searching " + std::to_string(queries) + (queries == 1 ? " query" : " queries"));
    }
    void writing() { say("writing the output"); }
    // Erases the line, and shows nothing until the next phase.
    void clear();
    // Writes text (whole lines) to standard error, the line erased first and
    // drawn again afterwards; without a terminal, just the text.
    void note(const std::string& text);

private:
    void say(std::string text);
    void draw();  // with mutex_ held
    void loop();

    bool terminal_ = false;
    std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string text_;      // what the line says now; empty: nothing to show
    bool shown_ = false;    // a line is on the terminal
    bool changed_ = false;  // text_ differs from what is shown
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace halbrin::cli

#endif
