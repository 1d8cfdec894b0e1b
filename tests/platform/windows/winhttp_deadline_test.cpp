// The WinHTTP client against loopback servers that misbehave, and the words for TLS failures.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/http_client.hpp"
#include "platform/windows/tls_failures.hpp"

namespace kelvor::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A server on loopback that takes one connection and then does what `serve` says with it until the
// test is over.
class LoopbackServer {
public:
    template <typename Serve>
    explicit LoopbackServer(Serve serve) {
        WSADATA data{};
        WSAStartup(MAKEWORD(2, 2), &data);
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listener, 4);
        int size = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, serve] {
            const SOCKET client = accept(m_listener, nullptr, nullptr);
            if (client == INVALID_SOCKET) {
                return;
            }
            serve(client, m_stop);
            closesocket(client);
        });
    }
    ~LoopbackServer() {
        m_stop = true;
        closesocket(m_listener);
        m_thread.join();
        WSACleanup();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/api/v1/auth/me"; }

private:
    SOCKET m_listener = INVALID_SOCKET;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void wait_until_stopped(const std::atomic<bool>& stop, std::chrono::milliseconds at_most = 15s) {
    const auto until = Clock::now() + at_most;
    while (!stop && Clock::now() < until) {
        std::this_thread::sleep_for(20ms);
    }
}

std::unique_ptr<HttpClient> short_client() {
    HttpClientOptions options;
    options.user_agent = "KELVOR-Toolbox/0.1.0";
    options.connect_timeout = 1000ms;
    options.total_timeout = 2000ms;
    auto client = make_http_client(options);
    EXPECT_TRUE(client) << client.error().message;
    return client ? std::move(*client) : nullptr;
}

TEST(WinHttpDeadline, TheWholeRequestEndsAtTheTotalTimeout) {
    struct Case {
        const char* what;
        void (*serve)(SOCKET, const std::atomic<bool>&);
    };
    const Case cases[] = {
        {"accepts and never answers", [](SOCKET, const std::atomic<bool>& stop) { wait_until_stopped(stop); }},
        // Every read gets a byte well within its own timeout, so only a limit on the whole request ends it.
        {"sends its headers a byte at a time",
         [](SOCKET client, const std::atomic<bool>& stop) {
             const std::string head = "HTTP/1.1 200 OK\r\nX-Slow: ";
             send(client, head.data(), static_cast<int>(head.size()), 0);
             const auto until = Clock::now() + 15s;
             while (!stop && Clock::now() < until && send(client, "a", 1, 0) == 1) {
                 std::this_thread::sleep_for(150ms);
             }
         }},
    };
    for (const auto& c : cases) {
        LoopbackServer server(c.serve);
        const auto client = short_client();
        ASSERT_NE(client, nullptr);
        const auto started = Clock::now();
        const auto result = client->send({"GET", server.url(), {}, std::nullopt, true});
        const auto took = Clock::now() - started;
        EXPECT_FALSE(result) << c.what;
        EXPECT_GE(took, 1900ms) << c.what;
        EXPECT_LT(took, 3500ms) << c.what;
    }
}

TEST(WinHttpDeadline, AnAnswerInTimeIsUnaffected) {
    LoopbackServer server([](SOCKET client, const std::atomic<bool>& stop) {
        char buffer[4096];
        recv(client, buffer, sizeof buffer, 0);
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"data\":1}\n";
        send(client, answer.data(), static_cast<int>(answer.size()), 0);
        wait_until_stopped(stop, 3s);
    });
    const auto client = short_client();
    ASSERT_NE(client, nullptr);
    const auto result = client->send({"GET", server.url(), {}, std::nullopt, true});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, "{\"data\":1}\n");
    EXPECT_TRUE(result->body_complete);
}

TEST(TlsFailures, EachCertificateProblemSaysWhatToDo) {
    struct Case {
        DWORD code;
        DWORD flags;
        const char* starts;
    };
    const Case cases[] = {
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "服务器证书不在有效期内"},
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "服务器证书不受本机信任"},
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "服务器证书与 KELVOR 的地址不符"},
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "无法确认服务器证书是否已被吊销"},
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "服务器证书已被吊销"},
        // Revoked outweighs everything; a wrong clock outweighs an unknown root it may cause.
        {ERROR_WINHTTP_SECURE_FAILURE,
         WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED | WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
         "服务器证书已被吊销"},
        {ERROR_WINHTTP_SECURE_FAILURE,
         WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA | WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID,
         "服务器证书不在有效期内"},
        {ERROR_WINHTTP_SECURE_FAILURE, 0, "与 KELVOR 建立加密连接失败"},
        // The codes alone, where no notification came.
        {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, 0, "服务器证书不在有效期内"},
        {ERROR_WINHTTP_SECURE_INVALID_CA, 0, "服务器证书不受本机信任"},
        {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, 0, "服务器证书与 KELVOR 的地址不符"},
        {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, 0, "无法确认服务器证书是否已被吊销"},
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, 0, "与 KELVOR 建立加密连接失败"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(tls_failure_text(c.code, c.flags).starts_with(c.starts)) << c.code << " " << c.flags;
    }
    EXPECT_EQ(tls_failure_text(ERROR_WINHTTP_TIMEOUT, 0), "");
    EXPECT_EQ(tls_failure_text(ERROR_WINHTTP_CANNOT_CONNECT, 0), "");
}

} // namespace
} // namespace kelvor::platform
