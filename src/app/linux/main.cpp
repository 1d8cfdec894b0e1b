#include <iostream>
#include <string>
#include <vector>

#include "shell/app_usage.hpp"
#include "shell/gtk/desktop_app.hpp"

int main(int argc, char** argv) {
    // The version and the usage are answered before GTK starts: they need no display, no keyring and
    // no running instance (which would otherwise receive the arguments).
    switch (kelvor::shell::start_request(std::vector<std::string>(argv, argv + argc))) {
    case kelvor::shell::StartRequest::version:
        std::cout << kelvor::shell::app_version_line() << '\n';
        return 0;
    case kelvor::shell::StartRequest::help:
        kelvor::shell::print_app_help(std::cout);
        return 0;
    case kelvor::shell::StartRequest::open:
        break;
    }
    return kelvor::shell::gtk::run_desktop_app(argc, argv);
}
