// string_table_test.cpp: the version stamp of halbrin.dll as the Windows
// loader reads it.
//
// The module is loaded as the host loads it (LoadLibrary, which needs libqv.dll
// and libzel.dll beside it), and its strings are read with LoadStringW: 100 and
// 101 carry the stamp, the other fourteen strings of block 7 are empty. The
// block itself is one RT_STRING resource of 88 bytes in English (US).
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "module/version_stamp.h"

namespace {

namespace stamp = halbrin::stamp;

// The text of string id as the loader returns it.
std::wstring wideTextOf(int id) {
    const std::string_view text = stamp::textOf(id);
    return std::wstring(text.begin(), text.end());
}

class ModuleFile : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryA(HALBRIN_MODULE_PATH);
        ASSERT_NE(module_, nullptr) << HALBRIN_MODULE_PATH << ": error " << GetLastError();
    }
    void TearDown() override {
        if (module_ != nullptr) FreeLibrary(module_);
    }

    // String id as LoadStringW gives it, read in place (a buffer size of 0
    // returns a pointer into the resource and the length).
    std::wstring stringInPlace(UINT id) const {
        const wchar_t* text = nullptr;
        const int length = LoadStringW(module_, id, reinterpret_cast<LPWSTR>(&text), 0);
        return length > 0 && text != nullptr ? std::wstring(text, static_cast<size_t>(length)) : std::wstring();
    }

    HMODULE module_ = nullptr;
};

TEST_F(ModuleFile, StringsOfBlockSevenReadBackThroughTheLoader) {
    for (int id = stamp::kFirstId; id < stamp::kFirstId + stamp::kStrings; ++id) {
        const std::wstring expected = wideTextOf(id);
        const UINT uid = static_cast<UINT>(id);
        EXPECT_EQ(stringInPlace(uid), expected) << "string " << id;
        // Copied into a buffer: the same text, terminated, its length returned.
        wchar_t buffer[64];
        buffer[0] = L'?';
        EXPECT_EQ(LoadStringW(module_, uid, buffer, 64), static_cast<int>(expected.size())) << "string " << id;
        EXPECT_EQ(std::wstring(buffer), expected) << "string " << id;
    }
}

TEST_F(ModuleFile, TheStampIsOneEnglishResourceOf88Bytes) {
    HRSRC block = FindResourceExW(module_, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(stamp::kBlock),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(SizeofResource(module_, block), stamp::kBlockBytes);
    // No other block: strings 0..95 and 112 on are absent.
    EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(stamp::kBlock - 1), MAKEINTRESOURCEW(6)), nullptr);
    EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(stamp::kBlock + 1), MAKEINTRESOURCEW(6)), nullptr);
    wchar_t buffer[8];
    EXPECT_EQ(LoadStringW(module_, static_cast<UINT>(stamp::kFirstId + stamp::kStrings), buffer, 8), 0);
}

TEST_F(ModuleFile, OnlyZelFunctionIsFoundByName) {
    EXPECT_NE(GetProcAddress(module_, "zelFunction"), nullptr);
    for (const char* name : {"_zelFunction", "zelFunction@16", "DllMain", "runQueries"})
        EXPECT_EQ(GetProcAddress(module_, name), nullptr) << name;
}

}  // namespace
