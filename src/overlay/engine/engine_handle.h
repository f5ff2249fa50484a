// The handle through which the window program owns the overlay engine thread: create once,
// start and stop (stop joins the thread), ask whether it runs. Destroying the handle stops the
// engine. The flags and the status outlive every run.
#pragma once

#include <memory>
#include <optional>
#include <thread>

#include "overlay/engine/engine_sources.h"
#include "overlay/engine/engine_status.h"

namespace qv::engine {

class OverlayEngine {
public:
    OverlayEngine() = default;
    ~OverlayEngine();
    OverlayEngine(const OverlayEngine&) = delete;
    OverlayEngine& operator=(const OverlayEngine&) = delete;

    EngineFlags flags;
    std::shared_ptr<SharedStatus> status = std::make_shared<SharedStatus>();
    std::optional<std::thread> thread;
};

// Five new flags (false), a new status, no thread.
OverlayEngine new_overlay_engine();

// Stops a running engine first, then starts the thread (and with `spawn_overlay` its child) on
// the platform's capture, OCR and keys. The caller must hold none of the shared mutexes.
void start_overlay_engine(OverlayEngine& engine, std::shared_ptr<SharedConfig> settings,
                          std::shared_ptr<CorpusSlot> corpus_slot, std::shared_ptr<OverrideSlot> override_slot,
                          bool spawn_overlay);
// The same on other sources.
void start_overlay_engine(OverlayEngine& engine, std::shared_ptr<SharedConfig> settings,
                          std::shared_ptr<CorpusSlot> corpus_slot, std::shared_ptr<OverrideSlot> override_slot,
                          bool spawn_overlay, std::unique_ptr<EngineSources> sources);

// Raises stop, joins the thread (at most one pass and its sleep), marks the status not running.
void stop_overlay_engine(OverlayEngine& engine);

bool is_engine_running(OverlayEngine& engine);

}  // namespace qv::engine
