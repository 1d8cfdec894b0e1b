#include "shell/gtk/desktop_app.hpp"

int main(int argc, char** argv) {
    return kelvor::shell::gtk::run_desktop_app(argc, argv);
}
