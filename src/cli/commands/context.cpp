/*
 * Gives the command handlers their common ways to report, print and read. Notices, errors and
 * prompts go to the error stream and results to the output stream, so redirected output holds
 * results alone. usage_error and failure also return the exit status, which lets a handler end
 * with `return failure(...)`. print_outcome turns to print_json when ctx.json is set and otherwise
 * writes text.
 */
#include "cli/commands/context.hpp"

#include <algorithm>
#include <istream>
#include <iterator>
#include <ostream>

#include "cli/format.hpp"
#include "core/text.hpp"
#include "platform/terminal.hpp"
#include "tools/catalogue.hpp"

namespace kelvor::cli::commands {

int usage_error(Context& ctx, const std::string& message, std::string_view subcommand) {
    ctx.io.err << text::clean_outside_text(message, text::message_max_chars) << '\n'
               << "详见 kelvor " << subcommand << " --help\n";
    return exit_usage;
}

int failure(Context& ctx, const std::string& message) {
    ctx.io.err << text::clean_message(message) << '\n';
    return exit_failure;
}

void print_json(Context& ctx, const Json& value) {
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
    // throw.
    ctx.io.out << value.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

std::string read_secret(Context& ctx, std::string_view prompt) {
    std::string secret;
    if (ctx.io.input_is_terminal) {
        // The flush shows the prompt before getline blocks.
        ctx.io.err << prompt << std::flush;
        {
            // The inner scope ends the hidden input before the line break below is written.
            platform::HiddenInput hidden;
            std::getline(ctx.io.in, secret);
        }
        ctx.io.err << '\n';
    } else {
        secret.assign(std::istreambuf_iterator<char>(ctx.io.in), std::istreambuf_iterator<char>());
    }
    // Bytes that are not valid UTF-8 go back untrimmed, for the caller to judge.
    if (text::invalid_utf8_position(secret)) {
        return secret;
    }
    return std::string(text::trim(secret));
}

std::optional<std::uint32_t> parse_u32(const std::string& text) {
    // At most ten digits keeps std::stoull from throwing: 9999999999 fits 64 bits, then fails the
    // 32-bit check below. Signs, spaces and empty text give nullopt.
    if (text.empty() || text.size() > 10 || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const auto value = std::stoull(text);
    return value <= 0xFFFFFFFFull ? std::optional(static_cast<std::uint32_t>(value)) : std::nullopt;
}

std::string tool_name(std::string_view tool_id) {
    const auto* tool = tools::find_tool(tool_id);
    // An id the catalogue does not know is shown as it is.
    return tool != nullptr ? std::string(tool->name) : std::string(tool_id);
}

void print_outcome(Context& ctx, const Json& outcome) {
    if (ctx.json) {
        print_json(ctx, outcome);
        return;
    }
    std::string line = outcome.value("message", "");
    if (const auto files = outcome.find("changedFiles");
        files != outcome.end() && files->is_array() && !files->empty()) {
        line += "：";
        bool first = true;
        for (const auto& file : *files) {
            // A list entry that is not a string is shown as its JSON text.
            line += (first ? "" : "、") + (file.is_string() ? file.get<std::string>() : file.dump());
            first = false;
        }
    }
    ctx.io.out << format::printable(line) << '\n';
    if (const auto details = outcome.find("details"); details != outcome.end() && details->is_string()) {
        ctx.io.out << format::printable(details->get<std::string>()) << '\n';
    }
}

} // namespace kelvor::cli::commands
