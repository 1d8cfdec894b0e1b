#pragma once

#include <windows.h>

#include <streambuf>
#include <string>

namespace kelvor::cli::windows {

// Text for a console window goes out as UTF-16 through WriteConsoleW. Writing the UTF-8 bytes with
// WriteFile relies on the console's output code page and breaks whenever the C runtime hands a
// character over in pieces: the console's stream is unbuffered, and a Chinese character split across
// two writes shows as replacement marks. This buffer writes whole characters at once and keeps only an
// incomplete sequence until its last byte arrives.
class ConsoleOutput : public std::streambuf {
public:
    explicit ConsoleOutput(HANDLE console) : m_console(console) {}
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;
    ~ConsoleOutput() override { sync(); }

    // The console behind a standard handle, or nullptr when the handle is a pipe or a file (those
    // get the UTF-8 bytes unchanged).
    static HANDLE console_of(DWORD standard_handle);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;

private:
    // Writes the complete characters held so far; keeps a trailing incomplete one.
    bool write_complete();

    HANDLE m_console;
    std::string m_pending;
};

} // namespace kelvor::cli::windows
