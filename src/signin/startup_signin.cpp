/*
 * Gives back the start address unchanged, as an independent copy.
 */
#include "signin_app/startup_signin.hpp"

namespace signin_app {

std::string start_shared_signin(const std::string& start_address) { return start_address; }

}  // namespace signin_app
