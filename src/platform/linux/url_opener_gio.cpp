#include <gio/gio.h>

#include "platform/url_opener.hpp"

namespace kelvor::platform {

namespace {

// The desktop's default handler for the URL's scheme, as GIO finds it (xdg-mime associations).
class GioUrlOpener final : public UrlOpener {
public:
    Status open(const std::string& url) override {
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            return {};
        }
        std::string text = error != nullptr && error->message != nullptr ? error->message : "未知错误";
        if (error != nullptr) {
            g_error_free(error);
        }
        return fail(std::move(text));
    }
};

} // namespace

std::unique_ptr<UrlOpener> make_system_url_opener() {
    return std::make_unique<GioUrlOpener>();
}

} // namespace kelvor::platform
