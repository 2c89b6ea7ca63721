#pragma once
// For the on-screen tests only: linked into the test build of the desktop
// program (lateryn-desktop-test), never into the shipped one, since what it
// writes includes texts decrypted from capsules. When the environment
// variable LATERYN_TEST_STATUS_FILE names a file, the test build keeps in it,
// as JSON, the status texts its screens show (open status and load error,
// each lock's test fetch, the verification verdict and messages, the
// delivery result, the percent of a progress bar while one is drawn) and the
// window's size in pixels, so that a test can tell what the user would read
// and see.
// Without the variable nothing is written.

#include "app/state/app_state.hpp"

namespace lateryn {

// Rewrites the file when what the screens show has changed since the last call.
void write_test_probe(const AppState& state);

}  // namespace lateryn
