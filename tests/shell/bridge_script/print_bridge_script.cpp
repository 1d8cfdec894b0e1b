// Prints the bridge script of one channel ("webkit" or "webview2") exactly as the shell composes it,
// for the script's tests, which run it in Node.
#include <cstdio>
#include <string_view>

#include "shell/bridge_script.hpp"

int main(int argc, char** argv) {
    using kelvor::shell::BridgeChannel;
    const std::string_view channel = argc == 2 ? argv[1] : "";
    if (channel != "webkit" && channel != "webview2") {
        std::fputs("usage: print_bridge_script webkit|webview2\n", stderr);
        return 2;
    }
    const std::string script =
        kelvor::shell::bridge_script(channel == "webkit" ? BridgeChannel::webkit : BridgeChannel::webview2);
    std::fwrite(script.data(), 1, script.size(), stdout);
    return 0;
}
