#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/environment.hpp"

namespace kelvor::tools::testing {

namespace fs = std::filesystem;

// A throw-away folder with a bin/ folder that is the whole PATH of the tool environment under test.
class ToolsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvor-tools-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        bin = root / "bin";
        fs::create_directories(bin);
        env.os = platform::HostOs::linux;
        env.path = bin.string();
        env.fallback_dirs = [] { return std::vector<std::string>{}; };
        env.time_limit = std::chrono::milliseconds(300);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // A shell script that may be run (mode 0755).
    static fs::path script(const fs::path& path, const std::string& body) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path root;
    fs::path bin;
    ToolEnvironment env;
};

} // namespace kelvor::tools::testing
