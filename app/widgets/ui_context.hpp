#pragma once
// What the screens need besides AppState: fonts, images, the native
// dialogs, the window commands and the repaint clock. Not state of the
// application; it lives as long as the window.

#include <string>
#include <vector>

#include "app/platform/file_dialogs.hpp"
#include "app/platform/fonts.hpp"
#include "app/platform/images.hpp"
#include "app/platform/window_controls.hpp"

namespace lateryn {

struct Ui {
  Fonts fonts;
  Images images;
  FileDialogs dialogs;
  WindowControls window;
  RepaintClock repaint;
  std::vector<std::string> dropped_files;  // this frame's drops, in order
  float desktop_scale = 1.0f;  // what the desktop asks for, shown beside "Авто" in Settings
};

}  // namespace lateryn
