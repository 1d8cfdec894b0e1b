#include "tools/wsl.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "tools/detection.hpp"

namespace kelvor::tools::wsl {

using namespace kelvor::text;

namespace {

constexpr std::string_view unreadable_report = "WSL 探测结果无法解析";

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

bool is_utf16_looking(std::string_view bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        return true;
    }
    // Without a mark: ASCII names in UTF-16LE have a NUL in every second byte.
    if (bytes.size() < 2 || bytes.size() % 2 != 0) {
        return false;
    }
    std::size_t nuls = 0;
    for (std::size_t i = 1; i < bytes.size(); i += 2) {
        nuls += bytes[i] == '\0' ? 1 : 0;
    }
    return nuls * 2 >= bytes.size() / 2;
}

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignore_ascii_case(text.substr(0, prefix.size()), prefix);
}

} // namespace

std::optional<std::string> decode_output(std::string_view bytes) {
    std::string text;
    if (is_utf16_looking(bytes)) {
        if (bytes.size() % 2 != 0) {
            return std::nullopt;
        }
        std::u16string units;
        for (std::size_t i = 0; i < bytes.size(); i += 2) {
            units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                  (static_cast<unsigned char>(bytes[i + 1]) << 8)));
        }
        if (!units.empty() && units.front() == u'\xFEFF') {
            units.erase(units.begin());
        }
        // An unpaired surrogate is no text wsl.exe writes.
        for (std::size_t i = 0; i < units.size(); ++i) {
            const char16_t unit = units[i];
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF) {
                ++i;
            } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                return std::nullopt;
            }
        }
        text = utf8_from_utf16(units);
    } else {
        if (invalid_utf8_position(bytes)) {
            return std::nullopt;
        }
        text.assign(bytes);
        if (text.starts_with("\xEF\xBB\xBF")) {
            text.erase(0, 3);
        }
    }
    std::erase(text, '\0');
    return text;
}

bool valid_distro_name(std::string_view name) {
    if (name.empty() || name.size() > 64 || name.front() == '-' || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

Result<std::vector<std::string>> parse_quiet_list(std::string_view text) {
    std::vector<std::string> names;
    for (const auto line : split_lines(text)) {
        const auto name = trim(line);
        if (name.empty()) {
            continue;
        }
        if (!valid_distro_name(name)) {
            return fail("WSL 发行版列表无法解析");
        }
        if (std::find(names.begin(), names.end(), name) == names.end()) {
            names.emplace_back(name);
        }
    }
    return names;
}

std::optional<std::string> parse_verbose_default(std::string_view text) {
    for (const auto line : split_lines(text)) {
        const auto trimmed = trim(line);
        if (!trimmed.starts_with('*')) {
            continue;
        }
        const auto rest = trim(trimmed.substr(1));
        const auto end = rest.find_first_of(" \t");
        const auto name = rest.substr(0, end);
        return valid_distro_name(name) ? std::optional(std::string(name)) : std::nullopt;
    }
    return std::nullopt;
}

Result<ProbeReport> parse_probe_report(std::string_view text) {
    const auto lines = split_lines(text);
    auto line = std::find(lines.begin(), lines.end(), probe_start_line);
    if (line == lines.end()) {
        return fail(std::string(unreadable_report));
    }
    ++line;
    ProbeReport report;
    if (line == lines.end() || !line->starts_with("home\t")) {
        return fail(std::string(unreadable_report));
    }
    report.home = std::string(line->substr(5));
    if (!valid_linux_path(report.home)) {
        return fail(std::string(unreadable_report));
    }
    ++line;
    for (const auto id : probed_tools) {
        if (line == lines.end()) {
            return fail(std::string(unreadable_report));
        }
        const auto fields = split(*line, '\t');
        if (fields.size() != 5 || fields[0] != "tool" || fields[1] != id || (fields[2] != "0" && fields[2] != "1")) {
            return fail(std::string(unreadable_report));
        }
        ProbedTool tool{.id = std::string(id)};
        tool.present = fields[2] == "1";
        if (tool.present) {
            if (!fields[3].starts_with('/') || holds_control(fields[3]) || invalid_utf8_position(fields[3])) {
                return fail(std::string(unreadable_report));
            }
            tool.path = std::string(fields[3]);
            tool.version = version_from_output(utf8_lossy(fields[4]), "");
        } else if (!fields[3].empty() || !fields[4].empty()) {
            return fail(std::string(unreadable_report));
        }
        report.tools.push_back(std::move(tool));
        ++line;
    }
    if (line == lines.end() || *line != "end") {
        return fail(std::string(unreadable_report));
    }
    // Nothing but blank lines may follow: a second report or stray output makes the answer doubtful.
    for (++line; line != lines.end(); ++line) {
        if (!trim(*line).empty()) {
            return fail(std::string(unreadable_report));
        }
    }
    return report;
}

bool valid_linux_path(std::string_view path) {
    if (!path.starts_with('/') || invalid_utf8_position(path) || holds_control(path)) {
        return false;
    }
    for (const auto part : split(path.substr(1), '/')) {
        if (part == "." || part == "..") {
            return false;
        }
        if (part.find_first_of("\\:*?\"<>|") != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> windows_path_of(std::string_view share_root, std::string_view distro,
                                           std::string_view linux_path) {
    if (!valid_distro_name(distro) || !valid_linux_path(linux_path)) {
        return std::nullopt;
    }
    std::string path(share_root);
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) {
        path.pop_back();
    }
    path += '\\';
    path += distro;
    for (const auto part : split(linux_path.substr(1), '/')) {
        if (!part.empty()) {
            path += '\\';
            path += part;
        }
    }
    return path;
}

std::optional<SharePath> share_path_of(std::string_view windows_path, std::optional<std::string_view> test_root) {
    std::string path(windows_path);
    std::replace(path.begin(), path.end(), '/', '\\');
    std::string_view rest;
    std::string root;
    if (test_root) {
        root.assign(*test_root);
        std::replace(root.begin(), root.end(), '/', '\\');
        while (!root.empty() && root.back() == '\\') {
            root.pop_back();
        }
        root += '\\';
    }
    if (starts_with_ignore_case(path, "\\\\wsl.localhost\\")) {
        rest = std::string_view(path).substr(16);
    } else if (starts_with_ignore_case(path, "\\\\wsl$\\")) {
        rest = std::string_view(path).substr(7);
    } else if (test_root && starts_with_ignore_case(path, root)) {
        rest = std::string_view(path).substr(root.size());
    } else {
        return std::nullopt;
    }
    const auto slash = rest.find('\\');
    SharePath found{.distro = std::string(rest.substr(0, slash)), .linux_path = {}};
    if (!valid_distro_name(found.distro)) {
        return std::nullopt;
    }
    if (slash != std::string_view::npos) {
        for (const auto part : split(rest.substr(slash + 1), '\\')) {
            if (!part.empty()) {
                found.linux_path += '/';
                found.linux_path += part;
            }
        }
    }
    if (found.linux_path.empty()) {
        found.linux_path = "/";
    }
    if (!valid_linux_path(found.linux_path)) {
        return std::nullopt;
    }
    return found;
}

std::string display_path(std::string_view linux_path, std::string_view home, std::string_view distro) {
    std::string shown(linux_path);
    if (!home.empty() && home != "/") {
        std::string base(home);
        while (base.size() > 1 && base.back() == '/') {
            base.pop_back();
        }
        if (linux_path == base) {
            shown = "~";
        } else if (linux_path.starts_with(base + "/")) {
            shown = "~" + std::string(linux_path.substr(base.size()));
        }
    }
    return shown + " (WSL: " + std::string(distro) + ")";
}

Result<std::optional<std::string>> parse_target(std::optional<std::string_view> target) {
    if (!target || *target == "windows") {
        return std::optional<std::string>();
    }
    if (target->starts_with("wsl:") && valid_distro_name(target->substr(4))) {
        return std::optional(std::string(target->substr(4)));
    }
    return fail("目标无效：" + clean_outside_text(*target));
}

} // namespace kelvor::tools::wsl
