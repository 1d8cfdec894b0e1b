/*
 * Joins a blocking caller to an asynchronous GTK dialog through a promise. The picker queues a job
 * that builds and shows the dialog on the main thread, then waits on the future until on_response
 * has destroyed the dialog and set the value. It must not be called on the main thread, whose loop
 * has to keep running to deliver the response.
 */
#include "shell/gtk/folder_picker.hpp"

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/main_thread.hpp"

namespace kelvor::shell::gtk {

namespace {

using Choice = Result<std::optional<std::string>>;

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<std::promise<Choice>> answer(static_cast<std::promise<Choice>*>(data));
    std::optional<std::string> chosen;
    // Any other response, closing the dialog included, leaves `chosen` empty, so a cancel is a
    // successful result without a path.
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); path != nullptr) {
            chosen = std::string(path);
            g_free(path);
        }
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    answer->set_value(std::move(chosen));
}

} // namespace

FolderPicker make_folder_picker(std::function<GtkWindow*()> parent) {
    return [parent = std::move(parent)]() -> Choice {
        auto answer = std::make_unique<std::promise<Choice>>();
        std::future<Choice> choice = answer->get_future();
        // `parent` can be captured by reference because this call stays blocked until the dialog
        // has answered. The promise goes in as a raw pointer because std::function needs copyable
        // captures.
        run_on_main_thread([&parent, answer = answer.release()] {
            GtkWidget* dialog =
                gtk_file_chooser_dialog_new("Select working directory", parent(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                            "取消", GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
            gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
            gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            // The promise now belongs to the dialog's response handler.
            g_signal_connect(dialog, "response", G_CALLBACK(on_response), answer);
            gtk_widget_show(dialog);
        });
        return choice.get();
    };
}

} // namespace kelvor::shell::gtk
