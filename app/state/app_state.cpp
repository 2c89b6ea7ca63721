/*
 * Wipes the forms' three passwords before their memory is released.
 */
#include "app/state/app_state.hpp"

#include "lateryn/base/secret.hpp"

namespace lateryn {

AppState::~AppState() {
  wipe(seal.password);
  wipe(seal.password_confirmation);
  wipe(open.password);
}

}  // namespace lateryn
