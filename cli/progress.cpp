#include "progress.h"

#include <pthread.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

namespace halbrin::cli {
namespace {

constexpr auto kQuiet = std::chrono::seconds(2);          // a run this short shows nothing
constexpr auto kRedraw = std::chrono::milliseconds(250);  // how often the line may change

void put(const std::string& s) {
    // Standard error is unbuffered; one write keeps the line whole.
    const ssize_t ignored = ::write(STDERR_FILENO, s.data(), s.size());
    (void)ignored;
}

}  // namespace

Progress::Progress() : terminal_(::isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {
    if (!terminal_) return;
    // The thread takes no signal: the run's handlers stay on the main thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    thread_ = std::thread([this] { loop(); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

Progress::~Progress() {
    if (!terminal_) return;
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    clear();
}

void Progress::say(std::string text) {
    if (!terminal_) return;
    const std::lock_guard lock(mutex_);
    if (text == text_) return;
    text_ = std::move(text);
    changed_ = true;
}

void Progress::clear() {
    if (!terminal_) return;
    const std::lock_guard lock(mutex_);
    if (shown_) put("\r\033[K");
    shown_ = false;
    text_.clear();
    changed_ = false;
}

void Progress::note(const std::string& text) {
    if (text.empty()) return;
    if (!terminal_) {
        put(text);
        return;
    }
    const std::lock_guard lock(mutex_);
    if (shown_) put("\r\033[K");
    put(text);
    if (shown_) changed_ = true;  // drawn again at the next redraw
    shown_ = false;
}

void Progress::draw() {
    if (!changed_ || text_.empty() || std::chrono::steady_clock::now() - start_ < kQuiet) return;
    put("\r\033[Khalbrin: " + text_);
    shown_ = true;
    changed_ = false;
}

void Progress::loop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        wake_.wait_for(lock, kRedraw);
        if (!stop_) draw();
    }
}

}  // namespace halbrin::cli
