#pragma once
// The frame cycle and the operations the screens share.

#include <string>
#include <vector>

#include "app/state/app_state.hpp"
#include "app/widgets/ui_context.hpp"

namespace lateryn {

// Builds AppState: empty forms (owner = login name), recent list and settings
// from disk, Seal section; an existing regular file named by the first
// argument opens in the Open section.
AppState build_app_state(const std::vector<std::string>& arguments);

// One frame, in order: main job slot, delivery slot, dropped files, edge
// resizing, title bar, status bar, navigation column, central page.
void run_frame(AppState& state, Ui& ui);

// Called at the end of every frame with what the screens showed, when set.
// The shipped program sets none; the test build of the program sets one that
// reports the screens' status texts to the on-screen tests (test_probe.cpp).
using FrameObserver = void (*)(const AppState& state);
void set_frame_observer(FrameObserver observer);

// Takes the main job's answer, if it has come, into the status of the form
// that started the job; while the job runs, asks for a repaint in 100 ms.
void poll_main_job(AppState& state, Ui& ui);

// Where a file dropped on the window goes (nowhere for most sections).
void route_dropped_file(AppState& state, const std::string& path);

// Cursor for a pointer near the window's edge; ImGuiMouseCursor_None inside.
int edge_cursor(float x, float y, float width, float height);

}  // namespace lateryn
