#include "toolconfig/backups.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "toolconfig/adapters.hpp"
#include "toolconfig/configure.hpp"
#include "toolconfig/targets.hpp"

namespace kelvor::toolconfig {

namespace {

constexpr std::string_view not_in_store = "该路径不是本应用备份目录中的备份文件，未进行恢复";

// The stamp between `prefix` and `suffix` in a backup's file name, or nothing when the name does not
// have that form (at least one digit, nothing else, and a value a 64-bit count of nanoseconds holds).
std::optional<std::string> stamp_in(std::string_view name, std::string_view prefix, std::string_view suffix) {
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return std::nullopt;
    }
    const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return std::to_string(value);
}

std::uint64_t stamp_value(std::string_view stamp) {
    std::uint64_t value = 0;
    std::from_chars(stamp.data(), stamp.data() + stamp.size(), value);
    return value;
}

// What one label's backups are called and what they were taken from.
struct LabelStore {
    std::string label;
    std::filesystem::path folder;
    std::string target;                        // display form
    std::optional<std::filesystem::path> file; // the configuration file; nothing for the registry label
    std::vector<std::string> prefixes;         // file names start with one of these, then the stamp
    std::string suffix;
};

Result<LabelStore> label_store(const ConfigEnvironment& env, std::string_view label) {
    auto store = backup_store(env);
    if (!store) {
        return std::unexpected(store.error());
    }
    LabelStore found{std::string(label), *store / platform::path_from_text(label), {}, {}, {}, {}};
    if (label == registry_label) {
        found.target = "HKCU\\" + std::string(claude_policy_key);
        found.prefixes = {"registry."};
        found.suffix = ".json";
        return found;
    }
    auto file = config_file_of(env, label);
    if (!file) {
        return std::unexpected(file.error());
    }
    found.target = platform::path_text(*file);
    found.file = *file;
    // A linked configuration is backed up under the name of the file the link leads to.
    found.prefixes = {backup_file_name(*file) + "."};
    if (const auto linked = backup_file_name(platform::resolve_link(*file)) + "."; linked != found.prefixes.front()) {
        found.prefixes.push_back(linked);
    }
    found.suffix = ".bak";
    return found;
}

std::optional<std::string> stamp_of(const LabelStore& store, std::string_view name) {
    for (const auto& prefix : store.prefixes) {
        if (auto stamp = stamp_in(name, prefix, store.suffix)) {
            return stamp;
        }
    }
    return std::nullopt;
}

// Whether `path` is a plain file reached without a link: only such files are listed and restored, so a
// link planted in the store cannot make a restore read from anywhere else.
bool plain_file(const std::filesystem::path& path) {
    std::error_code error;
    return platform::resolve_link(path) == path && platform::resolve_link(path.parent_path()) == path.parent_path() &&
           std::filesystem::is_regular_file(path, error);
}

// A backup named by the caller, checked to be one this app wrote into its own store, and its bytes.
struct NamedBackup {
    LabelStore store;
    std::filesystem::path path;
    std::string bytes;
};

Result<NamedBackup> read_backup(const ConfigEnvironment& env, std::string_view text) {
    if (text.empty() || text::invalid_utf8_position(text)) {
        return fail("备份路径无效，未进行恢复");
    }
    const auto path = platform::path_from_text(text);
    if (!path.is_absolute() || !path.has_filename()) {
        return fail("备份路径必须是备份文件的完整路径，未进行恢复");
    }
    for (const auto& part : path) {
        if (part == ".." || part == ".") {
            return fail(std::string(not_in_store));
        }
    }
    auto root = backup_store(env);
    if (!root) {
        return std::unexpected(root.error());
    }
    if (path.parent_path().parent_path() != *root) {
        return fail(std::string(not_in_store));
    }
    const std::string label = platform::path_text(path.parent_path().filename());
    const auto labels = backup_labels();
    if (std::ranges::find(labels, std::string_view(label)) == labels.end()) {
        return fail(std::string(not_in_store));
    }
    auto store = label_store(env, label);
    if (!store) {
        return std::unexpected(store.error());
    }
    if (!stamp_of(*store, platform::path_text(path.filename()))) {
        return fail("该文件不是本应用写入的 " + label + " 备份，未进行恢复");
    }
    if (!platform::metadata_readable(path)) {
        return fail("备份文件不存在，未进行恢复");
    }
    if (!plain_file(path)) {
        return fail("备份路径不是普通文件（目录或链接），未进行恢复");
    }
    auto bytes = platform::read_file(path);
    if (!bytes) {
        return fail("读取备份失败：" + bytes.error());
    }
    return NamedBackup{std::move(*store), path, std::move(*bytes)};
}

// A target's bytes as they are now, nothing when it does not exist.
Result<std::optional<std::string>> current_content(const std::filesystem::path& target) {
    if (!platform::metadata_readable(target)) {
        return std::optional<std::string>();
    }
    auto bytes = platform::read_file(target);
    if (!bytes) {
        return fail("读取配置失败：" + bytes.error());
    }
    return std::optional<std::string>(std::move(*bytes));
}

// A secret shown as its first 3 and last 4 characters around a fixed run of dots, which says nothing
// of its length.
std::string masked(std::string_view secret) {
    constexpr std::string_view hidden = "••••";
    const std::size_t length = text::scalar_count(secret);
    // Showing 7 characters of a short value would give most of it away.
    if (length < 12) {
        return std::string(hidden) + std::string(hidden);
    }
    const std::string_view head = text::first_scalars(secret, 3);
    const std::string_view all_but_tail = text::first_scalars(secret, length - 4);
    return std::string(head) + std::string(hidden) + std::string(secret.substr(all_but_tail.size()));
}

// Names that say their value is a secret, compared lower-case with "_" and "-" left out.
bool secret_name(std::string_view name) {
    std::string folded;
    for (const char c : name) {
        if (c != '_' && c != '-') {
            folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
    }
    for (const std::string_view word :
         {"apikey", "token", "secret", "password", "passwd", "authorization", "bearer", "accesskey", "privatekey"}) {
        if (folded.find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

bool key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// A run of key characters that looks like a credential whatever it is called: an "sk-" key, or a long
// run mixing letters and digits (model names and words are shorter or lack one of the two).
bool key_like(std::string_view run) {
    if (run.size() >= 12 && (run.starts_with("sk-") || run.starts_with("sk_"))) {
        return true;
    }
    if (run.size() < 32) {
        return false;
    }
    const bool digits = std::ranges::any_of(run, [](char c) { return c >= '0' && c <= '9'; });
    const bool letters =
        std::ranges::any_of(run, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    return digits && letters;
}

// One line's tokens: quoted strings (their content), bare words and single punctuation marks.
struct Token {
    enum class Kind { quoted, word, mark } kind;
    std::size_t begin; // content, without the quotes
    std::size_t end;
};

std::vector<Token> tokens_of(std::string_view line) {
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            while (j < line.size() && line[j] != c) {
                j += c == '"' && line[j] == '\\' ? 2 : 1;
            }
            tokens.push_back({Token::Kind::quoted, i + 1, std::min(j, line.size())});
            i = j + 1;
        } else if (c == '=' || c == ':' || c == ',' || c == '{' || c == '}' || c == '[' || c == ']' || c == '#') {
            tokens.push_back({Token::Kind::mark, i, i + 1});
            ++i;
        } else {
            std::size_t j = i;
            while (j < line.size() && std::string_view(" \t\r\"'=:,{}[]#").find(line[j]) == std::string_view::npos) {
                ++j;
            }
            tokens.push_back({Token::Kind::word, i, j});
            i = j;
        }
    }
    return tokens;
}

std::string mask_line(std::string_view line) {
    // Spans of the line to hide, found first and replaced from the back so offsets stay valid.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    const auto tokens = tokens_of(line);
    for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
        const auto& name = tokens[i];
        const auto& mark = tokens[i + 1];
        const auto& value = tokens[i + 2];
        const bool assignment = mark.kind == Token::Kind::mark && (line[mark.begin] == '=' || line[mark.begin] == ':');
        if (name.kind != Token::Kind::mark && assignment && value.kind != Token::Kind::mark &&
            value.end > value.begin && secret_name(line.substr(name.begin, name.end - name.begin))) {
            spans.emplace_back(value.begin, value.end);
        }
    }
    for (std::size_t i = 0; i < line.size();) {
        if (!key_char(line[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < line.size() && key_char(line[j])) {
            ++j;
        }
        const bool covered =
            std::ranges::any_of(spans, [&](const auto& span) { return span.first <= i && j <= span.second; });
        if (!covered && key_like(line.substr(i, j - i))) {
            spans.emplace_back(i, j);
        }
        i = j;
    }
    std::ranges::sort(spans, std::greater<>());
    std::string out(line);
    std::size_t limit = std::string::npos;
    for (const auto& [begin, end] : spans) {
        if (end > limit) {
            continue; // overlaps a span already hidden
        }
        out.replace(begin, end - begin, masked(line.substr(begin, end - begin)));
        limit = begin;
    }
    return out;
}

// Days since 1970-01-01 as a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t days, int& year, unsigned& month, unsigned& day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

bool newer(const BackupEntry& a, const BackupEntry& b) {
    const auto x = stamp_value(a.stamp);
    const auto y = stamp_value(b.stamp);
    return x != y ? x > y : a.path > b.path;
}

} // namespace

Json BackupEntry::to_json() const {
    Json object = Json::object();
    object["toolId"] = tool_id;
    object["label"] = label;
    object["target"] = target;
    object["path"] = path;
    object["createdAt"] = created_at;
    object["size"] = size;
    return object;
}

Json BackupPreview::to_json() const {
    Json object = Json::object();
    object["target"] = target;
    object["backup"] = backup;
    object["current"] = current ? Json(*current) : Json(nullptr);
    return object;
}

std::string iso_utc_from_stamp(std::string_view stamp) {
    const std::uint64_t nanoseconds = stamp_value(stamp);
    const std::uint64_t seconds = nanoseconds / 1000000000ULL;
    const auto milliseconds = static_cast<unsigned>(nanoseconds / 1000000ULL % 1000);
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civil_from_days(static_cast<std::int64_t>(seconds / 86400), year, month, day);
    const auto in_day = static_cast<unsigned>(seconds % 86400);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u.%03uZ", year, month, day, in_day / 3600,
                  in_day / 60 % 60, in_day % 60, milliseconds);
    return buffer;
}

void prune_backups(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix) {
    std::vector<std::pair<std::uint64_t, std::filesystem::path>> found;
    for (auto& path : platform::stamped_files(folder, prefix, suffix)) {
        if (const auto stamp = stamp_in(platform::path_text(path.filename()), prefix, suffix)) {
            found.emplace_back(stamp_value(*stamp), std::move(path));
        }
    }
    if (found.size() <= kept_recent_backups + 1) {
        return;
    }
    std::ranges::sort(found);
    // found[0] is the first backup ever taken; the last kept_recent_backups are the newest.
    for (std::size_t i = 1; i + kept_recent_backups < found.size(); ++i) {
        platform::remove_file_quietly(found[i].second);
    }
}

std::string mask_secrets(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const auto line = text.substr(0, newline);
        out += mask_line(line);
        if (newline == std::string_view::npos) {
            break;
        }
        out += '\n';
        text.remove_prefix(newline + 1);
    }
    return out;
}

Result<std::vector<BackupEntry>> list_backups(const ConfigEnvironment& env, const std::optional<std::string>& tool_id) {
    std::vector<std::string_view> labels;
    if (tool_id) {
        const auto label = backup_label_of(*tool_id);
        if (!label) {
            return fail("该工具尚未提供配置适配器");
        }
        labels.push_back(*label);
    } else {
        labels.assign(backup_labels().begin(), backup_labels().end());
    }
    std::vector<BackupEntry> entries;
    for (const auto label : labels) {
        auto store = label_store(env, label);
        if (!store) {
            return std::unexpected(store.error());
        }
        std::error_code error;
        for (const auto& item : std::filesystem::directory_iterator(store->folder, error)) {
            const auto stamp = stamp_of(*store, platform::path_text(item.path().filename()));
            if (!stamp || !plain_file(item.path())) {
                continue;
            }
            std::error_code size_error;
            const auto size = std::filesystem::file_size(item.path(), size_error);
            // Every label is also the id of the tool it belongs to.
            entries.push_back(BackupEntry{tool_id ? *tool_id : std::string(label), store->label, store->target,
                                          platform::path_text(item.path()), *stamp, iso_utc_from_stamp(*stamp),
                                          size_error ? 0 : size});
        }
    }
    std::ranges::sort(entries, newer);
    return entries;
}

Result<BackupPreview> preview_backup(const ConfigEnvironment& env, std::string_view path) {
    auto backup = read_backup(env, path);
    if (!backup) {
        return std::unexpected(backup.error());
    }
    BackupPreview preview{backup->store.target, {}, std::nullopt};
    if (backup->store.label == registry_label) {
        auto described = describe_policy_backup(backup->bytes);
        if (!described) {
            return std::unexpected(described.error());
        }
        auto current = describe_current_policy(env);
        if (!current) {
            return std::unexpected(current.error());
        }
        preview.backup = mask_secrets(*described);
        preview.current = mask_secrets(*current);
        return preview;
    }
    preview.backup = mask_secrets(text::utf8_lossy(backup->bytes));
    auto current = current_content(*backup->store.file);
    if (!current) {
        return std::unexpected(current.error());
    }
    if (*current) {
        preview.current = mask_secrets(text::utf8_lossy(**current));
    }
    return preview;
}

Result<ConfigureOutcome> restore_backup(const ConfigEnvironment& env, std::string_view path) {
    return under_config_write_lock([&]() -> Result<ConfigureOutcome> {
        auto backup = read_backup(env, path);
        if (!backup) {
            return std::unexpected(backup.error());
        }
        if (backup->store.label == registry_label) {
            auto changed = restore_claude_desktop_policy(env, backup->bytes);
            if (!changed) {
                return std::unexpected(changed.error());
            }
            return ConfigureOutcome{std::string(restored_message), std::nullopt, std::move(*changed)};
        }
        // The target comes from the label alone, never from the caller.
        const std::filesystem::path& target = *backup->store.file;
        for (int attempt = 0; attempt < 2; ++attempt) {
            auto current = current_content(target);
            if (!current) {
                return std::unexpected(current.error());
            }
            auto written = write_config_file(env, backup->store.label, target, backup->bytes, *current);
            if (!written) {
                return std::unexpected(written.error());
            }
            if (*written == WriteOutcome::written) {
                return ConfigureOutcome{std::string(restored_message), std::nullopt, {backup->store.target}};
            }
        }
        return fail("配置文件在恢复期间被其他程序修改，未进行恢复");
    });
}

} // namespace kelvor::toolconfig
