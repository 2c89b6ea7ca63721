#pragma once
// AppState: the one record that holds every form, the job slots, the recent
// list and the settings. Only the frame loop on the main thread touches it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/state/history.hpp"
#include "app/state/job_slot.hpp"
#include "jobs/jobs.hpp"
#include "app/state/lock_card.hpp"
#include "lateryn/base/secret.hpp"
#include "net/delivery_form.hpp"

namespace lateryn {

enum class Section : std::uint8_t { Seal = 0, Verify = 1, Open = 2, Delivery = 3, Recent = 4, Settings = 5, About = 6 };
inline constexpr std::size_t kSectionCount = 7;

// Where a section's page stands scrolled (points from its top) and how far it
// can scroll, as last drawn. Each page keeps its own: coming back to a
// section finds it where it was left.
struct PageScroll {
  float y = 0.0f;
  float max_y = 0.0f;
};

struct SealForm {
  JobStatus status;
  std::string input_path;
  std::string output_path;
  std::string unlock_text;
  std::string title;
  std::string owner;
  std::string location;
  SecretText password;
  SecretText password_confirmation;
  bool show_password = false;
  bool show_confirmation = false;
  bool allow_past = false;
  bool advanced_open = false;
  // Written after every successful seal; read by the delivery hand-off.
  std::string last_unlock_iso;
  std::string last_owner;
  std::string last_output_path;
};

struct OpenForm {
  JobStatus status;
  std::string capsule_path;
  std::string output_path;
  SecretText password;
  bool show_password = false;
  std::optional<std::string> load_error;
  std::vector<LockCard> locks;          // one per beacon lock of the last loaded capsule
  std::optional<UnlockPolicy> policy;   // none before a successful load
};

struct VerifyForm {
  std::string capsule_path;
  std::optional<jobs::VerificationRun> result;  // the last run; cleared by discard_verify_report
  VerificationSlot job;  // the run under way, if any
  RenewSlot renew;       // a renewal under way, if any
  std::optional<JobResult> renew_result;  // the last renewal's answer, until the next run
};

struct AppState {
  Section section = Section::Seal;
  std::array<PageScroll, kSectionCount> page_scroll{};
  std::optional<Section> page_shown;  // the section whose page the last frame drew
  SealForm seal;
  OpenForm open;
  VerifyForm verify;
  net::DeliveryForm delivery;  // with its own job slot
  MainJobSlot main_job;
  std::vector<RecentEntry> recent;
  Settings settings;
};

}  // namespace lateryn
