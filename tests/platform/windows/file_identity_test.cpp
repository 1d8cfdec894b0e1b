// File identity under Wine: an 8.3 short name, other casing and a dot segment lead to the same file;
// a copy is another file. (A second drive letter for the folder, as subst or a moved profile gives,
// is tried with the desktop app's single-instance hand-over in the window test, which can map one.)
#include <gtest/gtest.h>

#include <windows.h>

#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/windows/file_identity.hpp"
#include "platform/windows/wide.hpp"

namespace kelvor::platform {
namespace {

namespace fs = std::filesystem;

// A scratch folder with a program-like file and a copy of it.
class SecondPath : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / (L"kelvor identity " + std::to_wstring(GetCurrentProcessId()));
        fs::create_directories(folder);
        program = folder / L"kelvor-toolbox-identity.exe";
        copy = folder / L"kelvor-toolbox-identity copy.exe";
        std::ofstream(program, std::ios::binary) << "MZ program";
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    fs::path program;
    fs::path copy;
};

TEST_F(SecondPath, PathsToOneFileAreTheSameAndACopyIsNot) {
    std::wstring short_name(MAX_PATH, L'\0');
    short_name.resize(GetShortPathNameW(program.c_str(), short_name.data(), MAX_PATH));
    ASSERT_FALSE(short_name.empty());
    ASSERT_NE(short_name, program.wstring());
    std::wstring upper = program.wstring();
    for (auto& c : upper) {
        c = static_cast<wchar_t>(std::towupper(c));
    }

    const struct {
        const char* what;
        std::wstring second;
        bool same;
    } cases[] = {
        {"the 8.3 short name", short_name, true},
        {"other casing", upper, true},
        {"a dot segment", (folder / L"." / program.filename()).wstring(), true},
        {"a copy of the file", copy.wstring(), false},
        {"a file that does not exist", (folder / L"missing.exe").wstring(), false},
        {"no path", L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same_file(program.wstring(), c.second), c.same) << c.what << ": " << narrow(c.second);
    }
    const auto direct = file_identity(program.wstring());
    ASSERT_TRUE(direct);
    EXPECT_EQ(file_identity(short_name), direct);
    EXPECT_NE(file_identity(copy.wstring()), direct);
    EXPECT_FALSE(file_identity((folder / L"missing.exe").wstring()));
}

} // namespace
} // namespace kelvor::platform
