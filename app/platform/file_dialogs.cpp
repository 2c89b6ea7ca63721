#include "app/platform/file_dialogs.hpp"

#include <gtk/gtk.h>

#include <ctime>

#include "jobs/texts.hpp"

namespace lateryn {

FileDialogs::~FileDialogs() {
  if (dialog_) g_object_unref(dialog_);
}

bool FileDialogs::start(void* dialog, DialogPurpose purpose) {
  unrecorded_uri_.clear();
  opened_at_ = std::time(nullptr) - 1;  // the list keeps whole seconds
  dialog_ = dialog;
  purpose_ = purpose;
  result_.reset();
  g_signal_connect(dialog, "response", G_CALLBACK(&FileDialogs::on_response), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return true;
}

bool FileDialogs::gtk_ready() {
  // GTK starts at the first dialog; a failed start is not retried.
  if (!gtk_ready_ && !gtk_failed_) {
    gtk_ready_ = gtk_init_check(nullptr, nullptr);
    gtk_failed_ = !gtk_ready_;
  }
  return gtk_ready_;
}

bool FileDialogs::open_file(DialogPurpose purpose) {
  if (busy() || !gtk_ready()) return false;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(texts::kDialogOpenTitle.data(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN,
                                  texts::kDialogOpen.data(), texts::kDialogCancel.data());
  return start(dialog, purpose);
}

bool FileDialogs::save_file(DialogPurpose purpose, const std::string& proposed_name,
                            const std::vector<FileFilter>& filters) {
  if (busy() || !gtk_ready()) return false;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(texts::kDialogSaveTitle.data(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                  texts::kDialogSave.data(), texts::kDialogCancel.data());
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (!proposed_name.empty()) gtk_file_chooser_set_current_name(chooser, proposed_name.c_str());
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    gtk_file_filter_add_pattern(filter, ("*." + f.extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes ownership
  }
  return start(dialog, purpose);
}

void FileDialogs::on_response(void* dialog, int response, void* user) {
  auto* self = static_cast<FileDialogs*>(user);
  if (response == GTK_RESPONSE_ACCEPT) {
    // GTK adds the file to the recent list by itself, a main-loop turn or
    // two before this answer, and writes the list 250 ms later. An entry
    // made since the dialog opened is ours to take back; an older one
    // belongs to the desktop's history and stays.
    if (!self->remember_recent_) {
      if (gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dialog))) {
        GtkRecentManager* manager = gtk_recent_manager_get_default();
        if (GtkRecentInfo* info = gtk_recent_manager_lookup_item(manager, uri, nullptr)) {
          if (gtk_recent_info_get_added(info) >= self->opened_at_) {
            gtk_recent_manager_remove_item(manager, uri, nullptr);
          }
          gtk_recent_info_unref(info);
        } else {
          self->unrecorded_uri_ = uri;  // still on its way: taken back when it arrives
        }
        g_free(uri);
      }
    }
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      // Paths travel as UTF-8 text; names in another encoding are shown lossily.
      gchar* display = g_utf8_make_valid(file, -1);
      self->result_.emplace(self->purpose_, display);
      g_free(display);
      g_free(file);
    }
  }
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
  g_object_unref(dialog);
  self->dialog_ = nullptr;
}

void FileDialogs::pump() {
  if (!gtk_ready_) return;
  take_back_recent();
  while (gtk_events_pending()) {
    gtk_main_iteration_do(FALSE);
    take_back_recent();
  }
}

void FileDialogs::take_back_recent() {
  if (unrecorded_uri_.empty()) return;
  GtkRecentManager* manager = gtk_recent_manager_get_default();
  // Removed in the turn that added it, so the list GTK writes never holds it.
  if (gtk_recent_manager_has_item(manager, unrecorded_uri_.c_str())) {
    gtk_recent_manager_remove_item(manager, unrecorded_uri_.c_str(), nullptr);
    unrecorded_uri_.clear();
  }
}

}  // namespace lateryn
