#include "cli/windows/console_output.hpp"

#include <algorithm>

#include "platform/windows/wide.hpp"

namespace kelvor::cli::windows {

namespace {

// The length of the leading part of a UTF-8 text that ends on a character boundary: a trailing lead
// byte whose continuation bytes have not all arrived is left out. Invalid bytes count as whole
// characters (the conversion shows them as replacement marks).
std::size_t complete_length(const std::string& text) {
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) {
            continue; // a continuation byte: look further back for its lead byte
        }
        std::size_t needed = 1;
        if ((byte & 0xE0) == 0xC0) {
            needed = 2;
        } else if ((byte & 0xF0) == 0xE0) {
            needed = 3;
        } else if ((byte & 0xF8) == 0xF0) {
            needed = 4;
        }
        return needed > back ? size - back : size;
    }
    return size;
}

} // namespace

HANDLE ConsoleOutput::console_of(DWORD standard_handle) {
    HANDLE handle = GetStdHandle(standard_handle);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) {
        return nullptr;
    }
    return handle;
}

bool ConsoleOutput::write_complete() {
    const std::size_t length = complete_length(m_pending);
    if (length == 0) {
        return true;
    }
    const std::wstring text = platform::widen(std::string_view(m_pending).substr(0, length));
    m_pending.erase(0, length);
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
        if (WriteConsoleW(m_console, text.data() + done, chunk, &written, nullptr) == 0 || written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

ConsoleOutput::int_type ConsoleOutput::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    // Whole characters go out at once, as they did unbuffered; only an incomplete one waits.
    m_pending.push_back(traits_type::to_char_type(c));
    return write_complete() ? c : traits_type::eof();
}

std::streamsize ConsoleOutput::xsputn(const char* data, std::streamsize size) {
    m_pending.append(data, static_cast<std::size_t>(size));
    return write_complete() ? size : 0;
}

int ConsoleOutput::sync() {
    return write_complete() ? 0 : -1;
}

} // namespace kelvor::cli::windows
