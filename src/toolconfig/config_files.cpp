#include "toolconfig/config_files.hpp"

#include <algorithm>
#include <limits>

#include "core/json_error.hpp"
#include "core/json_output.hpp"
#include "core/json_reader.hpp"
#include "core/text.hpp"
#include "core/time_stamp.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "toolconfig/backup_store.hpp"

namespace kelvor::toolconfig {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

bool is_auth_header(std::string_view name) {
    return text::equals_ignore_ascii_case(name, "authorization") ||
           text::equals_ignore_ascii_case(name, "x-openai-actor-authorization");
}

// True when the text's first line ends with CRLF: the file is kept in that style.
bool uses_crlf(std::string_view text) {
    const auto newline = text.find('\n');
    return newline != std::string_view::npos && newline > 0 && text[newline - 1] == '\r';
}

// The target's current bytes, nothing when it does not exist; failures carry the system's text.
platform::FileResult<std::optional<std::string>> current_bytes(const std::filesystem::path& path) {
    if (!platform::metadata_readable(path)) {
        return std::optional<std::string>();
    }
    auto bytes = platform::read_file(path);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    return std::optional<std::string>(std::move(*bytes));
}

} // namespace

ConfigEnvironment system_environment(std::string relay_origin, std::string relay_api_base,
                                     platform::Registry* registry) {
    return ConfigEnvironment{platform::user_profile_dir,
                             platform::user_data_dir,
                             std::move(relay_origin),
                             std::move(relay_api_base),
                             registry,
                             {}};
}

Result<std::optional<std::string>> read_config_text(const std::filesystem::path& path) {
    auto bytes = current_bytes(path);
    if (!bytes) {
        return fail("读取配置失败：" + bytes.error());
    }
    if (!*bytes) {
        return std::optional<std::string>();
    }
    if (const auto position = text::invalid_utf8_position(**bytes)) {
        return fail("读取配置失败：文件不是有效的 UTF-8 文本（第 " + std::to_string(*position + 1) + " 字节）");
    }
    return std::move(*bytes);
}

Loaded<toml::Document> load_toml_text(const std::optional<std::string>& text) {
    if (!text) {
        return toml::Document();
    }
    auto document = toml::parse(*text);
    if (!document) {
        const auto& error = document.error();
        return std::unexpected(
            LoadFailure{Error{"现有 TOML 配置无法解析，未进行覆盖：" + error.describe(), std::nullopt},
                        TextPosition{error.line, error.column}});
    }
    return std::move(*document);
}

Result<toml::Document> parse_toml_document(const std::optional<std::string>& text) {
    auto document = load_toml_text(text);
    if (!document) {
        return std::unexpected(std::move(document.error().error));
    }
    return std::move(*document);
}

namespace {

constexpr std::size_t max_json_depth = 512;

// A decimal number in a canonical form: sign, significant digits without leading or trailing zeros,
// and the exponent of the last digit ("-12e3" for -12000, "0" for every zero). Two texts denote the
// same value exactly when their forms are equal. Expects the JSON number grammar.
std::string canonical_decimal(std::string_view text) {
    std::string sign;
    if (!text.empty() && text.front() == '-') {
        sign = "-";
        text.remove_prefix(1);
    }
    std::string digits;
    long long exponent = 0;
    bool fraction = false;
    std::size_t i = 0;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            fraction = true;
            continue;
        }
        digits += text[i];
        if (fraction) {
            --exponent;
        }
    }
    if (i < text.size()) {
        long long written = 0;
        bool negative = false;
        for (++i; i < text.size(); ++i) {
            if (text[i] == '-') {
                negative = true;
            } else if (text[i] != '+' && written < 1000000000LL) {
                written = written * 10 + (text[i] - '0');
            }
        }
        exponent += negative ? -written : written;
    }
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        return "0";
    }
    digits.erase(0, first);
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    return sign + digits + "e" + std::to_string(exponent);
}

// Looks at a document before it is loaded for the two things that would not survive being written
// back: numbers whose value changes on the way through a double (an integer beyond 64 bits, more
// digits than a double holds) and nesting so deep that writing it could exhaust the stack.
class JsonFidelityCheck : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<std::string> refusal;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t value, const string_t& text) override {
        if (canonical_decimal(nlohmann::json(value).dump()) != canonical_decimal(text)) {
            refusal = "现有 JSON 配置中的数字 " + text + " 无法原样保留，未进行覆盖";
            return false;
        }
        return true;
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool enter() {
        if (++m_depth > max_json_depth) {
            refusal = "现有 JSON 配置嵌套超过 " + std::to_string(max_json_depth) + " 层，未进行覆盖";
            return false;
        }
        return true;
    }
    bool leave() {
        --m_depth;
        return true;
    }
    std::size_t m_depth = 0;
};

TextPosition position_of_byte(std::string_view text, std::size_t byte) {
    const auto position = json_error::position_of_byte(text, byte);
    return TextPosition{position.line, position.column};
}

LoadFailure refusal(std::string message, std::optional<TextPosition> position = std::nullopt) {
    return LoadFailure{Error{std::move(message), std::nullopt}, position};
}

} // namespace

Loaded<nlohmann::json> load_json_text(const std::optional<std::string>& text) {
    if (!text) {
        return nlohmann::json::object();
    }
    std::string_view body = *text;
    // A byte-order mark is not JSON; it is set aside here and written back with the new content.
    if (body.starts_with(byte_order_mark)) {
        body.remove_prefix(byte_order_mark.size());
    }
    // Syntax errors are left to the parse below, which describes them.
    JsonFidelityCheck check;
    nlohmann::json::sax_parse(body, &check, nlohmann::json::input_format_t::json, true, false);
    if (check.refusal) {
        return std::unexpected(refusal(*check.refusal));
    }
    json_reader::ReadOptions bounded;
    bounded.max_depth = max_json_depth;
    bounded.max_values = std::numeric_limits<std::size_t>::max(); // the user's own file, read from disk
    auto parsed = json_reader::parse_json_bounded<nlohmann::json>(body, bounded);
    if (!parsed) {
        if (parsed.error().fault != json_reader::Fault::syntax) {
            return std::unexpected(refusal("现有 JSON 配置无法解析，未进行覆盖"));
        }
        return std::unexpected(
            refusal("现有 JSON 配置无法解析，未进行覆盖：" + json_error::place_of_byte(body, parsed.error().byte),
                    position_of_byte(body, parsed.error().byte)));
    }
    nlohmann::json value = std::move(*parsed);
    if (!value.is_object()) {
        return std::unexpected(refusal("现有 JSON 配置不是对象，未进行覆盖"));
    }
    return value;
}

Result<nlohmann::json> parse_json_object(const std::optional<std::string>& text) {
    auto value = load_json_text(text);
    if (!value) {
        return std::unexpected(std::move(value.error().error));
    }
    return std::move(*value);
}

Result<toml::Document> load_toml_document(const std::filesystem::path& path) {
    auto text = read_config_text(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    return parse_toml_document(*text);
}

Result<nlohmann::json> load_json_object(const std::filesystem::path& path) {
    auto text = read_config_text(path);
    if (!text) {
        return std::unexpected(text.error());
    }
    return parse_json_object(*text);
}

Result<std::string> render_json_config(const nlohmann::json& object, const std::optional<std::string>& original,
                                       std::string_view what) {
    auto rendered = json_output::to_file_text(object);
    if (!rendered) {
        return fail("生成 " + std::string(what) + " 配置失败：" + rendered.error().message);
    }
    if (!original) {
        return rendered;
    }
    std::string out = original->starts_with(byte_order_mark) ? std::string(byte_order_mark) : std::string();
    if (uses_crlf(*original)) {
        // The output has no raw line breaks inside values (they are escaped), so every one is a line end.
        for (const char c : *rendered) {
            if (c == '\n') {
                out += '\r';
            }
            out += c;
        }
    } else {
        out += *rendered;
    }
    return out;
}

void strip_auth_headers(toml::Table& headers) {
    for (const auto& key : headers.keys()) {
        if (is_auth_header(key)) {
            headers.remove(key);
        }
    }
}

void strip_auth_headers(nlohmann::json& headers) {
    for (auto it = headers.begin(); it != headers.end();) {
        it = is_auth_header(it.key()) ? headers.erase(it) : std::next(it);
    }
}

nlohmann::json* object_member(nlohmann::json& object, const std::string& key) {
    auto it = object.find(key);
    if (it == object.end()) {
        return &(object[key] = nlohmann::json::object());
    }
    return it->is_object() ? &*it : nullptr;
}

std::string WrittenFile::display() const {
    const std::string shown = platform::path_text(path);
    return target == path ? shown : shown + " → " + platform::path_text(target);
}

Result<WriteOutcome> write_config_file(const ConfigEnvironment& env, std::string_view label,
                                       const std::filesystem::path& path, std::string_view content,
                                       const std::optional<std::string>& expected,
                                       const std::optional<std::filesystem::path>& restoring) {
    const auto folder = path.parent_path();
    if (folder.empty() || !path.has_filename()) {
        return fail("配置路径无效");
    }
    if (auto created = platform::create_folders(folder, false); !created) {
        return fail("创建配置目录失败：" + created.error());
    }
    // A configuration kept elsewhere and linked into place (a dotfiles checkout) is updated where it
    // lives; replacing the link itself would cut it off from its real file.
    const auto target = platform::resolve_link(path);
    const auto target_folder = target.parent_path();
    const std::string name = backup_file_name(target);

    // The desktop app and the command line may write the same file at the same moment; they take
    // turns on its folder, which this write needs anyway, so the lock adds no failure of its own.
    // Should the folder refuse the lock, the write goes on unlocked: the check just before the replace
    // below still keeps it from overwriting another writer's change.
    auto writers = platform::FolderLock::acquire(target_folder);
    if (writers) {
        // No other writer is inside this folder now, so temporary files of this target's pattern are
        // remnants of a write that was killed halfway.
        for (const auto& stale : platform::stamped_files(target_folder, "." + name + ".", ".tmp")) {
            platform::remove_file_quietly(stale);
        }
        platform::settle_interrupted_replace(target);
    }

    auto before = current_bytes(target);
    if (!before) {
        return fail("备份旧配置失败：" + before.error());
    }
    if (*before != expected) {
        return WriteOutcome::target_changed;
    }
    // A file the user made read-only is a choice to respect, on every system alike: the folder's rules
    // would let a rename replace it, but the user said it is not to change.
    if (*before && platform::is_read_only(target)) {
        return fail(std::string(read_only_refusal) + platform::path_text(target));
    }
    // A store with a link among its folders would keep backups where the list never looks: refused
    // before anything is written, whether or not this write needs a backup.
    if (auto linked = linked_store_folder(env, label); linked && *linked) {
        return fail(std::string(linked_store_refusal) + platform::path_text(**linked));
    }
    // The series a new backup went to: the store is pruned once the new content is in place, never
    // before, so a write that fails costs no backup.
    std::optional<BackupSeries> backed_up;
    // Nothing is lost when the write changes nothing (a restore of a backup equal to the file).
    if (*before && content != **before) {
        auto backups = backup_directory(env, label);
        if (!backups) {
            return std::unexpected(backups.error());
        }
        const auto series = file_series(*backups, target);
        auto kept = keep_backup(env, series, **before);
        if (!kept) {
            return fail("备份旧配置失败：" + kept.error().message);
        }
        if (kept->written) {
            backed_up = series;
        }
    }

    const auto temporary =
        target_folder / platform::path_from_text("." + name + "." + time_stamp::nanoseconds_since_epoch() + ".tmp");
    auto file = platform::NewFile::create(temporary, *before ? std::optional(target) : std::nullopt);
    if (!file) {
        return fail("创建临时文件失败：" + file.error());
    }
    if (auto written = file->write(content); !written) {
        return fail("写入临时配置失败：" + written.error());
    }
    if (auto flushed = file->flush(); !flushed) {
        return fail("写入临时配置失败：" + flushed.error());
    }

    // Another program may have rewritten the file while the new content was being prepared; replacing
    // it now would silently throw that change away.
    auto now = current_bytes(target);
    if (!now) {
        return fail("读取配置失败：" + now.error());
    }
    if (*now != expected) {
        return WriteOutcome::target_changed;
    }
    if (auto replaced = file->replace(target); !replaced) {
        return fail("替换配置失败：" + replaced.error());
    }
    if (backed_up) {
        prune_backups(*backed_up, restoring);
    }
    return WriteOutcome::written;
}

Result<WrittenFile> update_config_file(const ConfigEnvironment& env, std::string_view label,
                                       const std::filesystem::path& path, const MergeConfig& merge,
                                       const UpdateOptions& options) {
    const auto read = [&]() -> Result<std::optional<std::string>> {
        if (!options.any_bytes) {
            return read_config_text(path);
        }
        auto bytes = current_bytes(path);
        if (!bytes) {
            return fail("读取配置失败：" + bytes.error());
        }
        return std::move(*bytes);
    };
    auto current = read();
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!current) {
            return std::unexpected(current.error());
        }
        auto content = merge(*current);
        if (!content) {
            return std::unexpected(content.error());
        }
        auto outcome = write_config_file(env, label, path, *content, *current, options.restoring);
        if (!outcome) {
            return std::unexpected(outcome.error());
        }
        if (*outcome == WriteOutcome::written) {
            return WrittenFile{path, platform::resolve_link(path)};
        }
        current = read();
    }
    return fail(std::string(options.changed_message));
}

Result<std::filesystem::path> profile_file(const ConfigEnvironment& env, std::span<const std::string_view> parts) {
    auto path = env.profile_dir ? env.profile_dir() : std::nullopt;
    if (!path) {
        return fail("无法确定用户目录");
    }
    for (const auto part : parts) {
        *path /= platform::path_from_text(part);
    }
    return *path;
}

std::string backup_folder_name(const ConfigEnvironment& env, std::string_view label) {
    std::string folder = std::string(label) + env.target_label;
    std::replace(folder.begin(), folder.end(), ':', '-');
    return folder;
}

} // namespace kelvor::toolconfig
