// CPU time of one frame of the desktop window: the frame function and the
// toolkit's draw-list building, without a window or a GPU. The seal screen
// with every field filled, the advanced section open and a success text with
// the delivery hand-off is the busiest page.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <string>

#include "app/widgets/look.hpp"
#include "app/platform/fonts.hpp"
#include "app/platform/wiping_toolkit_memory.hpp"
#include "app/shell/shell.hpp"
#include "app/widgets/ui_context.hpp"

namespace lateryn {
namespace {

struct Headless {
  Headless() {
    wipe_toolkit_memory_on_release();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    apply_look(ImGui::GetStyle());
    ui.fonts = load_fonts();
  }
  ~Headless() { ImGui::DestroyContext(); }
  Ui ui;
};

AppState busy_seal_form() {
  AppState state;
  state.section = Section::Seal;
  SealForm& f = state.seal;
  f.input_path = "/home/anna/Документы/архив/очень длинное название папки/отчёт за 2025 год — итоговый.pdf";
  f.output_path = "/home/anna/Документы/архив/очень длинное название папки/lateryn-20250304-103000.zorb";
  f.unlock_text = "2036-01-01 00:00:00";
  f.title = "Мои документы на 2036 год";
  f.owner = "anna@example.com";
  f.location = "Казань, дома";
  f.password = "correct horse battery staple";
  f.password_confirmation = f.password.view();
  f.advanced_open = true;
  f.allow_past = true;
  f.status = {JobStatus::State::Succeeded,
              "Капсула записана: " + f.output_path + "\ncapsuleHash: sha256:" + std::string(64, 'a') +
                  "\nОткроется: 2036-01-01T00:00:00Z (round 12040883)\nКапсулу можно публиковать где угодно — из "
                  "процесса вышел только шифротекст."};
  for (int i = 0; i < 20; ++i)
    state.recent.push_back({"/tmp/capsule-" + std::to_string(i) + ".zorb", std::nullopt, "2036-01-01 00:00:00",
                            "Запечатана", "2025-01-01T00:00:00Z"});
  return state;
}

void frame(AppState& state, Ui& ui, ImVec2 size, ImVec2 mouse) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = size;
  io.DeltaTime = 1.0f / 60.0f;
  io.MousePos = mouse;
  ImGui::NewFrame();
  run_frame(state, ui);
  ImGui::Render();
}

void seal_frame(benchmark::State& bench, ImVec2 size) {
  Headless headless;
  AppState state = busy_seal_form();
  // A few frames first: icons are rasterised and cached, card heights settle.
  for (int i = 0; i < 5; ++i) frame(state, headless.ui, size, ImVec2(500, 300));
  for (auto _ : bench) {
    frame(state, headless.ui, size, ImVec2(500, 300));
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  bench.counters["vertices"] = ImGui::GetDrawData()->TotalVtxCount;
}

void BM_SealFrame960x680(benchmark::State& bench) { seal_frame(bench, ImVec2(960, 680)); }
void BM_SealFrame620x480(benchmark::State& bench) { seal_frame(bench, ImVec2(620, 480)); }
BENCHMARK(BM_SealFrame960x680)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SealFrame620x480)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lateryn
