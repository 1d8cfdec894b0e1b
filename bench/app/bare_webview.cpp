// The floor the desktop app's start-up is measured against: a bare GTK window holding a WebKitGTK view
// on about:blank, with nothing of ours in it. It traces its first painted frame after the load
// finished the same way the app does ("first-frame <microseconds>" into $KELVOR_TEST_TRACE).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void on_after_paint(GdkFrameClock* clock, gpointer) {
    if (const char* path = g_getenv("KELVOR_TEST_TRACE"); path != nullptr) {
        if (FILE* trace = std::fopen(path, "a"); trace != nullptr) {
            std::fprintf(trace, "first-frame %lld\n", static_cast<long long>(g_get_monotonic_time()));
            std::fclose(trace);
        }
    }
    g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), window);
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
    gtk_widget_queue_draw(GTK_WIDGET(window));
}

} // namespace

int main(int argc, char** argv) {
    // The same renderer choice as the app makes on a machine without a GPU render node.
    if (!g_file_test("/dev/dri", G_FILE_TEST_IS_DIR)) {
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    }
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
