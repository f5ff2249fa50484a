// Roles whose subsystems have not landed yet. Each one moves to its own file when it is built.
#include "app/roles.h"

namespace qv::app {


}  // namespace qv::app
