// The history entry of the overlay frame, under the engine's name for it.
#pragma once

#include "ui/overlay_window/overlay_frame.h"

namespace qv::engine {

using overlay_window::HistoryEntry;

}  // namespace qv::engine
