#include "jobs/capsule_file.hpp"

#include "jobs/file_io.hpp"
#include "jobs/texts.hpp"
#include "lateryn/base/json.hpp"
#include "lateryn/zorb/container.hpp"

namespace lateryn::jobs {

Expected<std::string, AppError> read_capsule_file(const std::filesystem::path& path,
                                                  std::vector<std::string>* container_problems) {
  auto bytes = read_whole_file(path);
  if (!bytes) return AppError{texts::cannot_read(display_path(path)), {os_error_text(bytes.error())}};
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
    return AppError{texts::not_a_capsule_file(display_path(path)), {}};
  return std::move(bytes).value();
}

Expected<CapsuleDocument, AppError> load_capsule_document(const std::filesystem::path& path,
                                                          std::vector<std::string>* container_problems) {
  auto text = read_capsule_file(path, container_problems);
  if (!text) return std::move(text).error();
  auto document = parse_json(text.value());
  if (!document) return AppError{texts::not_valid_json(display_path(path)), {document.error().display()}};
  return CapsuleDocument{std::move(text).value(), std::move(document).value()};
}

Expected<CapsuleV2, AppError> load_capsule(const std::filesystem::path& path) {
  auto loaded = load_capsule_document(path);
  if (!loaded) return std::move(loaded).error();
  // The text goes before the record is built: a document of 50 MB is held once less.
  std::string().swap(loaded->text);
  auto capsule = parse_capsule(std::move(loaded->document));
  if (!capsule) return AppError{texts::capsule_refused(capsule.error().display()), {}};
  return std::move(capsule).value();
}

}  // namespace lateryn::jobs
