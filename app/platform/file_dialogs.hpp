#pragma once
// Native file-open and file-save dialogs, non-blocking: a screen starts one,
// the frame loop pumps it once per frame, and the screen takes the chosen
// path in a later frame. On Linux they are GTK 3's, GTK being initialised at
// the first dialog; on Windows the system's common dialogs, each shown by a
// thread of its own (file_dialogs_windows.cpp).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lateryn {

// Which field a dialog fills; a result waits until that field's screen takes it.
enum class DialogPurpose : std::uint8_t { SealInput, SealOutput, OpenCapsule, OpenOutput, VerifyCapsule };

struct FileFilter {
  std::string name;       // "Капсула времени (.zorb)"
  std::string extension;  // "zorb"
};

class FileDialogs {
 public:
  FileDialogs() = default;
  ~FileDialogs();
  FileDialogs(const FileDialogs&) = delete;
  FileDialogs& operator=(const FileDialogs&) = delete;

  // While a dialog is open the window ignores its own input.
  bool busy() const { return dialog_ != nullptr; }

  // Each returns false (and does nothing) when a dialog is already open or
  // cannot start.
  bool open_file(DialogPurpose purpose);
  bool save_file(DialogPurpose purpose, const std::string& proposed_name, const std::vector<FileFilter>& filters);

  // Runs pending dialog work without waiting; call once per frame.
  void pump();

  // The program's "remember recent capsules" switch. GTK adds every file
  // chosen in a dialog to the desktop's list of recently used files by
  // itself; while the switch is off, such an addition is taken back before
  // GTK writes the list out. (Turning off GTK's own recent-files setting
  // instead would empty the desktop's whole list, every program's entries.)
  // (On Windows the dialog is told not to add the file instead.)
  void set_remember_recent(bool remember) {
    remember_recent_ = remember;
#ifndef _WIN32
    if (remember) unrecorded_uri_.clear();
#endif
  }

  // The path chosen for this purpose, once; nothing if cancelled or pending.
  std::optional<std::string> take(DialogPurpose purpose);

 private:
  void* dialog_ = nullptr;  // GtkFileChooserNative*, or the Windows dialog's Pending
  DialogPurpose purpose_ = DialogPurpose::SealInput;
  std::optional<std::pair<DialogPurpose, std::string>> result_;
  bool remember_recent_ = true;
#ifdef _WIN32
  struct Pending;
  std::shared_ptr<Pending> pending_;  // shared with the dialog's thread
  bool start(std::shared_ptr<Pending> pending, DialogPurpose purpose);
#else
  static void on_response(void* dialog, int response, void* self);
  bool gtk_ready();
  bool start(void* dialog, DialogPurpose purpose);

  bool gtk_ready_ = false;
  bool gtk_failed_ = false;
  // When the open dialog was shown (Unix seconds), and a file chosen while
  // remembering was off whose entry GTK has yet to add.
  std::int64_t opened_at_ = 0;
  std::string unrecorded_uri_;
  void take_back_recent();
#endif
};

inline std::optional<std::string> FileDialogs::take(DialogPurpose purpose) {
  if (!result_ || result_->first != purpose) return std::nullopt;
  std::string path = std::move(result_->second);
  result_.reset();
  return path;
}

}  // namespace lateryn
