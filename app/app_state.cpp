/*
 * Wipes the three form passwords when the application state is destroyed.
 */
#include "app/app_state.hpp"

#include "core/secret.hpp"

namespace lateryn {

AppState::~AppState() {
  wipe(seal.password);
  wipe(seal.password_confirmation);
  wipe(open.password);
}

}  // namespace lateryn
