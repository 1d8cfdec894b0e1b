#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <toml++/toml.h>

#include "core/time_stamp.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "toolconfig/config_files.hpp"

namespace kelvor::toolconfig::testing {

namespace fs = std::filesystem;

inline constexpr const char* test_origin = "https://relay.example.test";
inline constexpr const char* test_gateway = "https://relay.example.test/v1";
inline constexpr const char* test_key = "sk-test-0123456789";

inline std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every file below `root` with its bytes: two snapshots are equal exactly when nothing was created,
// removed or changed, byte for byte.
inline std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code error;
    if (!fs::exists(root, error)) {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto relative = fs::relative(entry.path(), root).generic_string();
        files[relative] = entry.is_directory() ? std::string("<dir>") : read_bytes(entry.path());
    }
    return files;
}

// Names of the files directly in a folder whose name ends with `suffix`.
inline std::vector<std::string> files_ending(const fs::path& folder, std::string_view suffix) {
    std::vector<std::string> names;
    std::error_code error;
    if (!fs::exists(folder, error)) {
        return names;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        const auto name = entry.path().filename().string();
        if (name.ends_with(suffix)) {
            names.push_back(name);
        }
    }
    return names;
}

// A throw-away profile folder and data folder for one test.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '-';
            }
        }
        m_root =
            fs::temp_directory_path() / ("kelvor-toolconfig-" + name + "-" + time_stamp::nanoseconds_since_epoch());
        fs::remove_all(m_root);
        fs::create_directories(home());
        fs::create_directories(data());
    }
    void TearDown() override {
        std::error_code error;
        fs::remove_all(m_root, error);
    }

    fs::path home() const { return m_root / "home"; }
    fs::path data() const { return m_root / "data"; }
    fs::path backups(std::string_view label) const {
        return data() / std::string(platform::app_data_folder_name()) / "backups" / std::string(label);
    }

    ConfigEnvironment env(platform::Registry* registry = nullptr) const {
        const auto h = home();
        const auto d = data();
        return ConfigEnvironment{[h] { return std::optional(h); },
                                 [d] { return std::optional(d); },
                                 test_origin,
                                 test_gateway,
                                 registry,
                                 {}};
    }

    fs::path m_root;
};

// Injects a fault into one step of the file layer and clears it however the test ends.
struct FaultGuard {
    explicit FaultGuard(platform::FileStep step) { platform::inject_file_fault(step, platform::io_error_code()); }
    ~FaultGuard() { platform::inject_file_fault(std::nullopt); }
    FaultGuard(const FaultGuard&) = delete;
    FaultGuard& operator=(const FaultGuard&) = delete;
};

// Sets the clock the time stamps are read from, and the system clock back however the test ends.
struct ClockGuard {
    explicit ClockGuard(std::int64_t (*clock)()) { time_stamp::set_clock(clock); }
    ~ClockGuard() { time_stamp::set_clock(nullptr); }
    ClockGuard(const ClockGuard&) = delete;
    ClockGuard& operator=(const ClockGuard&) = delete;
};

// The document read by toml++, failing the test with the parser's message when it is not TOML.
inline ::toml::table parse_toml(const std::string& text) {
    try {
        return ::toml::parse(text);
    } catch (const ::toml::parse_error& e) {
        ADD_FAILURE() << "not TOML: " << e.description() << "\n" << text;
        return {};
    }
}

inline std::string toml_string(const ::toml::table& table, std::initializer_list<std::string_view> path) {
    ::toml::node_view<const ::toml::node> current = table[*path.begin()];
    for (auto it = path.begin() + 1; it != path.end(); ++it) {
        current = current[*it];
    }
    return current.value<std::string>().value_or("<missing>");
}

} // namespace kelvor::toolconfig::testing
