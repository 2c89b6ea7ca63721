#include "jobs/capsule_file.hpp"

#include "jobs/file_io.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/container.hpp"

namespace lateryn::jobs {

Expected<std::string, AppError> read_capsule_file(const std::filesystem::path& path,
                                                  std::vector<std::string>* container_problems) {
  auto bytes = read_whole_file(path);
  if (!bytes) return AppError{"не удалось прочитать " + display_path(path), {os_error_text(bytes.error())}};
  const std::string& data = bytes.value();
  const auto* raw = reinterpret_cast<const std::uint8_t*>(data.data());
  const std::span<const std::uint8_t> view(raw, data.size());
  if (is_zorb_container(view)) {
    auto text = extract_capsule_json(view);
    if (!text) return AppError{display_path(path) + ": " + text.error().display(), {}};
    if (container_problems) *container_problems = check_container(view);
    return std::move(text).value();
  }
  if (!is_valid_utf8(data))
    return AppError{display_path(path) +
                        " — не UTF-8 JSON и не .zorb-контейнер (файл повреждён или это не капсула)",
                    {}};
  return std::move(bytes).value();
}

}  // namespace lateryn::jobs
