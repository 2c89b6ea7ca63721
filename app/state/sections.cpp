/*
 * Changes the current section: a plain switch keeps the page's scroll offset, a hand-off zeroes
 * its vertical part.
 */
#include "app/state/sections.hpp"

namespace lateryn {

void set_section(AppState& state, Section section) { state.section = section; }

void hand_off_to(AppState& state, Section section) {
  state.page_scroll[static_cast<std::size_t>(section)].y = 0.0f;
  set_section(state, section);
}

}  // namespace lateryn
