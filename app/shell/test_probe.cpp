/*
 * Turns the frame's AppState into one JSON text and writes it to the file the environment names,
 * once per change. The constant at the end registers write_test_probe as frame observer during
 * static initialisation, so no other code has to call it. From then on the observer has probe
 * build the whole object afresh, compares its text with the last one written and replaces the file
 * only when they differ. The small helpers above probe fix how states, missing texts, lists and
 * percentages look in JSON.
 */
#include "app/shell/test_probe.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>

#include "jobs/file_io.hpp"
#include "app/shell/shell.hpp"
#include "app/state/main_job.hpp"
#include "lateryn/base/json.hpp"

namespace lateryn {
namespace {

// There is no default case, so a compiler can warn when a new state lacks a name; a value outside
// the enum falls through to the empty string.
const char* state_name(JobStatus::State state) {
  switch (state) {
    case JobStatus::State::Idle: return "idle";
    case JobStatus::State::Running: return "running";
    case JobStatus::State::Succeeded: return "succeeded";
    case JobStatus::State::Failed: return "failed";
  }
  return "";
}

// A missing text becomes null with its key kept, so a reader can tell it from an empty string.
JsonValue optional_text(const std::optional<std::string>& text) {
  return text ? JsonValue(*text) : JsonValue(nullptr);
}

JsonValue texts(const std::vector<std::string>& list) {
  JsonValue::Array array;
  for (const std::string& text : list) array.emplace_back(text);
  return array;
}

// The percent the job's progress bar shows, null while no bar is drawn.
JsonValue bar(bool running, const jobs::ProgressToken& progress) {
  // Null has two causes: the job is not running, or progress_bar_percent itself gives no value.
  const std::optional<int> percent = running ? progress_bar_percent(progress.get()) : std::nullopt;
  return percent ? JsonValue::from_unsigned(static_cast<std::uint64_t>(*percent)) : JsonValue(nullptr);
}

// Seal and open share main_job's progress, so each passes its own running test to bar; otherwise
// one form's percentage would also appear under the other.
JsonValue probe(const AppState& state) {
  JsonValue::Object open{{"status", state_name(state.open.status.state)},
                         {"text", state.open.status.text},
                         {"progress", bar(open_job_running(state), state.main_job.progress)},
                         {"loadError", optional_text(state.open.load_error)},
                         {"locks", JsonValue::from_unsigned(state.open.locks.size())}};
  // Keeps the order of the locks, so entry i belongs to lock i and the length equals "locks".
  JsonValue::Array fetches;
  for (const LockCard& lock : state.open.locks) {
    fetches.emplace_back(JsonValue::Object{{"running", lock.fetch.running()},
                                           {"error", optional_text(lock.fetch.error)}});
  }
  open["fetches"] = std::move(fetches);
  JsonValue::Object verify{{"running", state.verify.job.running()},
                           {"progress", bar(state.verify.job.running(), state.verify.job.progress)}};
  if (const auto& run = state.verify.result) {
    // A run yields either "error" or a verdict with its lists, never both. The std::get below
    // throws if the outcome holds anything but these two types.
    if (const auto* error = std::get_if<std::string>(&run->outcome)) {
      verify["error"] = *error;
    } else {
      const auto& report = std::get<VerifyReport>(run->outcome);
      verify["verdict"] = run->valid() ? "VALID" : "INVALID";
      verify["errors"] = texts(report.errors);
      verify["warnings"] = texts(report.warnings);
      if (run->container) {
        // Indexed by the status's numeric value, so the order must match the enum: 0 pass, 1 warn,
        // 2 fail.
        static constexpr const char* kStatus[] = {"pass", "warn", "fail"};
        verify["container"] = JsonValue::Object{{"status", kStatus[static_cast<int>(run->container->status)]},
                                                {"errors", texts(run->container->errors)},
                                                {"warnings", texts(run->container->warnings)},
                                                {"pageOutdated", run->container->page_outdated}};
      }
      verify["creatorKey"] = optional_text(report.creator_key);
    }
  }
  verify["renewing"] = state.verify.renew.running();
  // Both keys are absent, not null, until a renewal has answered.
  if (const auto& renewed = state.verify.renew_result) {
    verify["renewOk"] = renewed->ok;
    verify["renewText"] = renewed->text;
  }
  JsonValue::Object delivery{{"running", state.delivery.running}, {"capsuleHash", state.delivery.capsule_hash}};
  if (const auto& result = state.delivery.result) {
    delivery["ok"] = result->ok;
    delivery["text"] = result->text;
  }
  JsonValue::Object seal{{"status", state_name(state.seal.status.state)},
                         {"text", state.seal.status.text},
                         {"allowPast", state.seal.allow_past},
                         {"progress", bar(seal_job_running(state), state.main_job.progress)},
                         {"inputPath", state.seal.input_path}};
  // Each page's scroll as last drawn, whole points (in view: y near maxY for the bottom, 0 for the top).
  static constexpr const char* kSections[kSectionCount] = {"seal",   "verify",   "open", "delivery",
                                                           "recent", "settings", "about"};
  JsonValue::Object pages;
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    const PageScroll& scroll = state.page_scroll[i];
    // Adding 0.5 before truncation rounds to the nearest point: 12.4 gives 12, 12.5 gives 13. This
    // relies on offsets not being negative.
    pages[kSections[i]] = JsonValue::Object{{"y", JsonValue::from_unsigned(static_cast<std::uint64_t>(scroll.y + 0.5f))},
                                            {"maxY", JsonValue::from_unsigned(static_cast<std::uint64_t>(scroll.max_y + 0.5f))}};
  }
  // The window's size in pixels as this frame was laid out, i.e. what the
  // program itself took in from the window system, which under wine can
  // differ from what the window manager shows.
  const ImGuiIO& io = ImGui::GetIO();
  // Negative sizes are clamped to 0 before the unsigned cast. Rounding matters because points can
  // be fractional: 1001 pixels at scale 1.5 are about 667.33 points, and truncating the product
  // could give 1000.
  const auto pixels = [](float points, float scale) {
    return JsonValue::from_unsigned(static_cast<std::uint64_t>(std::lround(std::max(0.0f, points * scale))));
  };
  JsonValue::Object window{{"width", pixels(io.DisplaySize.x, io.DisplayFramebufferScale.x)},
                           {"height", pixels(io.DisplaySize.y, io.DisplayFramebufferScale.y)}};
  // The enum value is the index here, so kSections must list the names in Section's order, for
  // example Open = 2 gives "open".
  return JsonValue::Object{{"section", kSections[static_cast<std::size_t>(state.section)]},
                           {"window", std::move(window)},
                           {"pages", std::move(pages)},
                           {"seal", std::move(seal)},
                           {"open", std::move(open)},
                           {"verify", std::move(verify)},
                           {"delivery", std::move(delivery)}};
}

}  // namespace

void write_test_probe(const AppState& state) {
  // Read once, at the first call; later changes to the variable go unnoticed.
  static const char* const file = std::getenv("LATERYN_TEST_STATUS_FILE");
  if (file == nullptr || *file == '\0') return;
  // Starts empty, which no JSON object's text equals, so the first call always attempts a write.
  static std::string last;
  std::string text = write_pretty_json(probe(state));
  if (text == last) return;
  // Replaced whole, so that a reader never sees half a file.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  // The text is remembered only after a successful write, so a failed one is tried again on the
  // next call even if nothing changed. The move must come after the write, because bytes points
  // into text.
  if (jobs::write_file_replacing(std::filesystem::path(file), bytes)) last = std::move(text);
}

namespace {
// Linking this file into a program is what turns the probe on.
[[maybe_unused]] const bool installed = (set_frame_observer(&write_test_probe), true);
}  // namespace

}  // namespace lateryn
