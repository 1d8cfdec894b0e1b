/*
 * Applies Windows path rules to plain text and looks programs up by them. find_executable() splits
 * PATH and PATHEXT, joins each absolute folder with the name and each extension, and asks the
 * caller's `is_file` about every candidate until one fits. Nothing here touches the disk or keeps
 * state, so results depend on the arguments and `is_file` alone.
 */
#include "platform/windows_paths.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace kelvor::platform::windows_paths {

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_drive_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

} // namespace

std::vector<std::string> split_pathext(const std::optional<std::string>& pathext) {
    const std::string value = pathext.value_or(".EXE;.CMD;.BAT;.COM");
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto end = value.find(';', start);
        // For the last piece `end` is npos and the length becomes huge; substr cuts it to what is
        // left. ".EXE;;.CMD" gives ".exe", "" and ".cmd".
        pieces.push_back(text::ascii_lower(std::string_view(value).substr(start, end - start)));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return pieces;
}

// Each quote only switches the quoted state, so "C:\a;b";D:\c gives C:\a;b and D:\c. After an
// unclosed quote, the rest of the text belongs to the last entry.
std::vector<std::string> split_path_list(std::string_view path) {
    std::vector<std::string> entries;
    std::string current;
    bool quoted = false;
    for (const char c : path) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            entries.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    entries.push_back(std::move(current));
    return entries;
}

std::string merge_search_path(std::string_view machine, std::string_view user, std::string_view process) {
    std::vector<std::string> seen;
    std::string merged;
    for (const auto list : {machine, user, process}) {
        for (const auto& entry : split_path_list(list)) {
            std::string key = text::ascii_lower(entry);
            // The key serves comparison only; the entry is kept as written. "C:\Tools\" and
            // "c:\tools" share the key "c:\tools". Stopping at three characters keeps "c:\" from
            // becoming "c:", which means something else.
            while (key.size() > 3 && is_separator(key.back())) {
                key.pop_back();
            }
            if (entry.empty() || std::find(seen.begin(), seen.end(), key) != seen.end()) {
                continue;
            }
            seen.push_back(std::move(key));
            if (!merged.empty()) {
                merged += ';';
            }
            // split_path_list() removed the quotes, so an entry holding ";" gets them back;
            // otherwise it would fall apart when the result is split again.
            merged += entry.find(';') == std::string::npos ? entry : "\"" + entry + "\"";
        }
    }
    return merged;
}

bool has_folder_part(std::string_view name) {
    if (name.find_first_of("\\/") != std::string_view::npos) {
        return true;
    }
    // "C:tool.exe" has no separator but still names a drive.
    return name.size() >= 2 && name[1] == ':' && is_drive_letter(name[0]);
}

std::string join(std::string_view dir, std::string_view name) {
    std::string joined(dir);
    // A bare drive such as "C:" also gets no backslash: "C:" and "a.exe" give "C:a.exe", since
    // adding one would turn a drive-relative path into one from the root.
    if (!joined.empty() && !is_separator(joined.back()) && !(joined.size() == 2 && joined[1] == ':')) {
        joined += '\\';
    }
    joined += name;
    return joined;
}

std::optional<std::string> find_executable(std::string_view name, const std::optional<std::string>& path,
                                           const std::optional<std::string>& pathext,
                                           const std::function<bool(const std::string&)>& is_file) {
    // The direct look takes the name exactly as given, with no extension added. If it is no file,
    // the search below still runs.
    if (has_folder_part(name) && is_file(std::string(name))) {
        return std::string(name);
    }
    if (!path) {
        return std::nullopt;
    }
    const auto extensions = split_pathext(pathext);
    for (const auto& dir : split_path_list(*path)) {
        // An empty or relative entry stands for the current folder, which is whatever folder the app
        // was started in: a trailing ";" would otherwise find (and the probe run) a file planted there.
        if (!is_absolute(dir)) {
            continue;
        }
        for (const auto& ext : extensions) {
            std::string candidate = join(dir, std::string(name) + ext);
            if (is_file(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

// A name that could be opened is judged by what it led to; the tag matters only when opening
// failed.
bool counts_as_program(const FileFacts& facts) {
    if (facts.opened) {
        return !facts.directory;
    }
    return facts.reparse_tag == app_execution_alias_tag && !facts.directory;
}

// Only the last component counts, so the dot in "C:\a.b\tool" gives no extension, while "x.tar.GZ"
// gives "gz".
std::string extension(std::string_view path) {
    const auto slash = path.find_last_of("\\/");
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return text::ascii_lower(last.substr(dot + 1));
}

bool is_batch_script(std::string_view path) {
    const auto ext = extension(path);
    return ext == "cmd" || ext == "bat";
}

bool is_absolute(std::string_view path) {
    if (path.size() >= 3 && is_drive_letter(path[0]) && path[1] == ':' && is_separator(path[2])) {
        return true;
    }
    // "\\server\share\..." and the "\\?\" and "\\.\" device forms.
    return path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2]);
}

} // namespace kelvor::platform::windows_paths
