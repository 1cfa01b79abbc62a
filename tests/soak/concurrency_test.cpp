// concurrency_test.cpp: threads that call modules at once through the
// embedding API.
//
// The host serialises calls host-wide (a module keeps its state in module-level
// memory). So threads that call halbrin at once get exactly the answers of the
// same calls made one after another, and a module that detects a second call
// entering while one runs (fixture busy) never sees one, even while it calls
// back into the host.
#include "support/halbrin_call.h"
#include "support/meshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef HALBRIN_BUSY_MODULE
#error "HALBRIN_BUSY_MODULE: the busy fixture module"
#endif

namespace halbrin_test {
namespace {

struct Job {
    std::string name;
    std::vector<Dense> inputs;
    int32_t numOutputs;
};

std::vector<Job> jobs() {
    const Mesh plate = squareGrid(20, 20, 0.2, 31);
    const Mesh block = cubeGrid(5, 0.1, 32);
    const Dense planeQueries = randomQueries(2, 400, -1.0, 21.0, 41);
    const Dense spaceQueries = randomQueries(3, 200, -0.5, 5.5, 42);
    auto call = [](const Mesh& m, const Dense& q, double mode) {
        return std::vector<Dense>{m.points, m.simplices, q, scalar(mode)};
    };
    return {
        {"2-D mode 0", call(plate, planeQueries, 0), 2},
        {"2-D mode 1", call(plate, planeQueries, 1), 2},
        {"3-D mode 0", call(block, spaceQueries, 0), 2},
        {"3-D mode 2", call(block, spaceQueries, 2), 1},
    };
}

korvex::CallResult callOn(const korvex::Module& module, const Job& job) {
    std::vector<korvex::MatrixView> views;
    for (const Dense& d : job.inputs) views.push_back(d.view());
    return module.call(views, job.numOutputs);
}

TEST(Concurrency, ThreadsCallingHalbrinAtOnceGetTheSerialAnswers) {
    constexpr int kRounds = 15;
    const std::vector<Job> all = jobs();
    const korvex::Module module = korvex::Module::load(modulePath());
    std::vector<korvex::CallResult> serial;
    for (const Job& job : all) {
        serial.push_back(callOn(module, job));
        ASSERT_TRUE(serial.back().ok()) << job.name << ": " << *serial.back().error;
    }

    // Each thread runs every job in its own order, all threads starting together.
    const size_t numThreads = all.size();
    std::latch start(static_cast<std::ptrdiff_t>(numThreads));
    std::mutex failuresLock;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (size_t t = 0; t < numThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                const size_t j = (t + static_cast<size_t>(round)) % all.size();
                const korvex::CallResult r = callOn(module, all[j]);
                bool same = r.ok() && r.outputs.size() == serial[j].outputs.size();
                for (size_t slot = 0; same && slot < r.outputs.size(); ++slot) {
                    const auto& a = r.outputs[slot];
                    const auto& e = serial[j].outputs[slot];
                    same =
                        a.has_value() == e.has_value() && (!a || sameDoubles({a->values().begin(), a->values().end()},
                                                                             {e->values().begin(), e->values().end()}));
                }
                if (!same) {
                    std::lock_guard<std::mutex> hold(failuresLock);
                    failures.push_back("thread " + std::to_string(t) + ", round " + std::to_string(round) + ": " +
                                       all[j].name + (r.ok() ? " answered differently" : ": " + *r.error));
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(failures.empty()) << failures.size()
                                  << " calls differed, first: " << (failures.empty() ? "" : failures.front());
    serial.clear();
    EXPECT_EQ(korvex::liveArrays(), 0);
    EXPECT_EQ(korvex::liveBlocks(), 0);
}

// Four threads call the busy module at once while a fifth calls halbrin: every
// busy call completes, and each sees a different count of started calls, 1 to
// the total: they ran one at a time.
TEST(Concurrency, CallsNeverInterleaveWhileAModuleWorksOrCallsBack) {
    constexpr int kThreads = 4;
    constexpr int kCallsEach = 8;
    constexpr double kRounds = 200;  // host work and call-backs per busy call
    const korvex::Module busy = korvex::Module::load(HALBRIN_BUSY_MODULE);
    const korvex::Module halbrin = korvex::Module::load(modulePath());
    const Job halbrinJob = jobs()[2];

    std::latch start(kThreads + 1);
    std::mutex lock;
    std::vector<double> counts;
    std::vector<std::string> errors;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            const double rounds = kRounds;
            const korvex::MatrixView in[] = {{1, 1, &rounds}};
            start.arrive_and_wait();
            for (int k = 0; k < kCallsEach; ++k) {
                const korvex::CallResult r = busy.call(in, 1);
                std::lock_guard<std::mutex> hold(lock);
                if (r.ok())
                    counts.push_back(r.outputs.at(0)->data()[0]);
                else
                    errors.push_back(*r.error);
            }
        });
    }
    threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int k = 0; k < kCallsEach; ++k) {
            const korvex::CallResult r = callOn(halbrin, halbrinJob);
            std::lock_guard<std::mutex> hold(lock);
            if (!r.ok()) errors.push_back("halbrin: " + *r.error);
        }
    });
    for (std::thread& t : threads) t.join();

    EXPECT_TRUE(errors.empty()) << errors.size() << " calls failed, first: " << (errors.empty() ? "" : errors.front());
    std::sort(counts.begin(), counts.end());
    std::vector<double> expected;
    for (int k = 1; k <= kThreads * kCallsEach; ++k) expected.push_back(k);
    EXPECT_EQ(counts, expected);
    EXPECT_EQ(korvex::liveArrays(), 0);
    EXPECT_EQ(korvex::liveBlocks(), 0);
}

}  // namespace
}  // namespace halbrin_test
