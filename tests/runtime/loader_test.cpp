// Module loading: each way a file can fail to be a module gets its own error.
#include "test_support.h"

#include <cstdio>
#include <string>

namespace {

// Gives the text of the LoadError, or "(loaded)" when the load succeeds, so an unexpected success
// shows up as a readable mismatch. Any other exception type passes through and fails the test.
std::string loadError(const std::string& path) {
    try {
        (void)korvex::Module::load(path);
    } catch (const korvex::LoadError& e) {
        return e.what();
    }
    return "(loaded)";
}

TEST(Loader, RefusesWhatIsNotAModule) {
    const std::string missing = std::string(FIXTURE_LEAK) + ".missing";
    // The cut needs a forward slash in the fixture path: without one, find_last_of gives npos and
    // substr returns the whole path.
    const std::string directory = std::string(FIXTURE_LEAK).substr(0, std::string(FIXTURE_LEAK).find_last_of('/'));
    struct Case {
        std::string path;
        std::string message;  // the start of the message
    };
    const Case cases[] = {
        {missing, "cannot load module \"" + missing + "\": no such file"},
        {"", "cannot load module \"\": no such file"},
        {directory, "cannot load module \"" + directory + "\": it is a directory"},
        {FIXTURE_NOT_A_LIBRARY,
         "cannot load module \"" + std::string(FIXTURE_NOT_A_LIBRARY) + "\": not a loadable shared library: "},
        {FIXTURE_WRONG_EXPORT,
         "cannot load module \"" + std::string(FIXTURE_WRONG_EXPORT) + "\": it does not export zelFunction"},
    };
    for (const Case& c : cases) {
        const std::string message = loadError(c.path);
        // Only the leading c.message.size() characters are compared, which leaves the text after
        // "not a loadable shared library: " open.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
    }
}

TEST(Loader, LoadsAModuleAndKeepsItsPath) {
    const korvex::Module m = korvex::Module::load(FIXTURE_LEAK);
    EXPECT_EQ(m.path(), FIXTURE_LEAK);
    const korvex::CallResult r = m.call({}, 1);
    ASSERT_TRUE(r.ok()) << *r.error;
    EXPECT_EQ(r.outputs[0]->data()[0], 42.0);
}

TEST(Loader, AModuleOutlivesAMoveAndCanBeLoadedTwice) {
    korvex::Module first = korvex::Module::load(FIXTURE_ECHO);
    korvex::Module second = korvex::Module::load(FIXTURE_ECHO);
    // From here on only the moved-to module and the second load are called; the views below are
    // built from the address of x, so x has to live through both calls.
    korvex::Module moved = std::move(first);
    const double x = 3;
    const korvex::MatrixView in[] = {{1, 1, &x}};
    EXPECT_EQ(moved.call(in, 1).outputs[0]->data()[0], 3.0);
    EXPECT_EQ(second.call(in, 1).outputs[0]->data()[0], 3.0);
}

}  // namespace
