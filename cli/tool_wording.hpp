#pragma once
// The jobs' texts as the tool shows them: the few that name a control of the
// window read, in the tool, with the option that does the same.

#include <string>

namespace lateryn::cli {

std::string tool_wording(std::string text);

}  // namespace lateryn::cli
