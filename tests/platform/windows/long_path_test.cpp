#include <gtest/gtest.h>

#include <string>

#include "platform/windows/long_path.hpp"

namespace kelvor::platform {
namespace {

// A folder path of at least `length` characters below `top`, in segments with a non-ASCII name.
std::wstring deep(std::wstring top, std::size_t length) {
    while (top.size() < length) {
        top += L"\\配置目录 deep folder";
    }
    return top;
}

TEST(SystemForm, LongPathsTakeTheExtendedFormAndShortOnesStayAsTheyAre) {
    const std::wstring long_drive = deep(L"C:\\Users\\张 三", 300);
    const std::wstring long_share = deep(L"\\\\server\\share", 300);
    struct Case {
        const char* what;
        std::wstring given;
        std::wstring expected;
    };
    const Case cases[] = {
        {"a short path", L"C:\\Users\\me\\.codex\\config.toml", L"C:\\Users\\me\\.codex\\config.toml"},
        {"just under the folder limit", deep(L"C:\\x", 200).substr(0, 247), deep(L"C:\\x", 200).substr(0, 247)},
        {"a long drive path", long_drive + L"\\config.toml", L"\\\\?\\" + long_drive + L"\\config.toml"},
        {"a long share path", long_share + L"\\a", L"\\\\?\\UNC\\server\\share" + long_share.substr(14) + L"\\a"},
        {"forward slashes and dots are cleaned first", long_drive + L"/sub/./x/../config.toml",
         L"\\\\?\\" + long_drive + L"\\sub\\config.toml"},
        {"already extended", L"\\\\?\\" + long_drive, L"\\\\?\\" + long_drive},
        {"a device path", L"\\\\.\\" + long_drive.substr(3), L"\\\\.\\" + long_drive.substr(3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(system_form(std::filesystem::path(c.given)), c.expected) << c.what;
    }
}

TEST(PlainForm, OnlyDriveAndSharePathsLoseTheExtendedPrefix) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"\\\\?\\C:\\Users\\me\\config.toml", L"C:\\Users\\me\\config.toml"},
        {L"\\\\?\\UNC\\server\\share\\a.json", L"\\\\server\\share\\a.json"},
        // A volume mounted in a folder, without a drive letter: cut short, the path would be relative.
        {L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\cfg\\a.toml",
         L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\cfg\\a.toml"},
        {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\a", L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\a"},
        {L"\\\\?\\1:\\x", L"\\\\?\\1:\\x"},
        {L"C:\\plain", L"C:\\plain"},
    };
    for (const auto& [given, expected] : cases) {
        const auto plain = plain_form(given);
        EXPECT_EQ(plain, expected);
        EXPECT_TRUE(std::filesystem::path(plain).is_absolute() || plain.starts_with(L"\\\\")) << plain.size();
    }
}

} // namespace
} // namespace kelvor::platform
