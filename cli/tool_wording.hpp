#pragma once
// The jobs' texts as the tool shows them: the few that name a control of the
// window read, in the tool, with the option that does the same.

#include <string>
#include <string_view>

namespace lateryn::cli {

// `seal_output` is the display form of a seal's output path, when the text is a seal's.
std::string tool_wording(std::string text, std::string_view seal_output = {});

}  // namespace lateryn::cli
