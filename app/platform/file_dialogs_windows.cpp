// Windows: the system's common open and save dialogs. They are modal and run
// their own message loop, so each runs on a thread of its own while the frame
// loop goes on drawing (the window ignores its input meanwhile, and the
// dialog keeps it disabled as its owner). Paths cross in UTF-16.
#include <windows.h>
#include <commdlg.h>
#include <objbase.h>

#include <atomic>
#include <system_error>
#include <string>
#include <thread>
#include <utility>

#include "app/platform/file_dialogs.hpp"
#include "jobs/texts.hpp"

namespace lateryn {
namespace {

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
  return out;
}

std::string utf8(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
  out.pop_back();  // the terminating zero
  return out;
}

}  // namespace

struct FileDialogs::Pending {
  bool save = false;
  HWND owner = nullptr;
  DWORD flags = 0;
  std::wstring title, filters, default_extension;
  std::wstring file = std::wstring(32768, L'\0');  // long paths; the proposed name goes first
  std::atomic<bool> done{false};
  bool chosen = false;

  void run() {
    // The Explorer-style dialog is built from shell objects, which want COM.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filters.empty() ? nullptr : filters.c_str();
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrDefExt = default_extension.empty() ? nullptr : default_extension.c_str();
    dialog.Flags = flags;
    chosen = save ? GetSaveFileNameW(&dialog) : GetOpenFileNameW(&dialog);
    if (SUCCEEDED(com)) CoUninitialize();
    done.store(true, std::memory_order_release);
  }
};

FileDialogs::~FileDialogs() = default;  // a dialog still open ends with the process

bool FileDialogs::start(std::shared_ptr<Pending> pending, DialogPurpose purpose) {
  pending->owner = GetActiveWindow();  // the program's window: the click came from it
  if (!remember_recent_) pending->flags |= OFN_DONTADDTORECENT;
  result_.reset();
  purpose_ = purpose;
  try {
    std::thread([pending] { pending->run(); }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  pending_ = std::move(pending);
  dialog_ = pending_.get();
  return true;
}

bool FileDialogs::open_file(DialogPurpose purpose) {
  if (busy()) return false;
  auto pending = std::make_shared<Pending>();
  pending->title = wide(texts::kDialogOpenTitle);
  pending->flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  return start(std::move(pending), purpose);
}

bool FileDialogs::save_file(DialogPurpose purpose, const std::string& proposed_name,
                            const std::vector<FileFilter>& filters) {
  if (busy()) return false;
  auto pending = std::make_shared<Pending>();
  pending->save = true;
  pending->title = wide(texts::kDialogSaveTitle);
  pending->flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  const std::wstring name = wide(proposed_name);
  if (name.size() < pending->file.size()) pending->file.replace(0, name.size(), name);
  // Each filter is "name\0pattern\0"; the list ends with one more zero.
  for (const FileFilter& filter : filters) {
    pending->filters += wide(filter.name) + L'\0' + L"*." + wide(filter.extension) + L'\0';
    if (pending->default_extension.empty()) pending->default_extension = wide(filter.extension);
  }
  if (!pending->filters.empty()) pending->filters += L'\0';
  return start(std::move(pending), purpose);
}

void FileDialogs::pump() {
  if (!pending_ || !pending_->done.load(std::memory_order_acquire)) return;
  if (pending_->chosen) result_.emplace(purpose_, utf8(pending_->file.c_str()));
  pending_.reset();
  dialog_ = nullptr;
}

}  // namespace lateryn
