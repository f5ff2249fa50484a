/*
 * Starts, stops and queries the one thread that runs the overlay engine. A start first stops the
 * previous run, so a handle never owns two threads. The handle and the thread share the flags and
 * the status through shared pointers, and the status mutex guards what both sides write.
 */
#include "overlay/engine/engine_handle.h"

#include <utility>

#include "overlay/engine/scan_pass.h"

namespace qv::engine {

OverlayEngine::~OverlayEngine() { stop_overlay_engine(*this); }

OverlayEngine new_overlay_engine() { return {}; }

void start_overlay_engine(OverlayEngine& engine, std::shared_ptr<SharedConfig> settings,
                          std::shared_ptr<CorpusSlot> corpus_slot, std::shared_ptr<OverrideSlot> override_slot,
                          bool spawn_overlay) {
    start_overlay_engine(engine, std::move(settings), std::move(corpus_slot), std::move(override_slot), spawn_overlay,
                         make_platform_engine_sources());
}

void start_overlay_engine(OverlayEngine& engine, std::shared_ptr<SharedConfig> settings,
                          std::shared_ptr<CorpusSlot> corpus_slot, std::shared_ptr<OverrideSlot> override_slot,
                          bool spawn_overlay, std::unique_ptr<EngineSources> sources) {
    stop_overlay_engine(engine);
    // Lowered only after the old thread is joined: lowered earlier, that thread could miss the
    // stop and the join would not return.
    engine.flags.stop->store(false);
    EngineShared shared{std::move(settings), engine.status, engine.flags, std::move(corpus_slot),
                        std::move(override_slot)};
    {
        // Status before settings: the one place where two locks are held.
        std::lock_guard status_lock(engine.status->mutex);
        std::lock_guard settings_lock(shared.settings->mutex);
        EngineStatus& s = engine.status->status;
        s.running = true;
        s.visible = true;
        s.click_through = shared.settings->config.overlay.click_through;
        s.last_error.reset();
    }
    // The status is set before the thread exists, so a run that ends at once cannot have its
    // `running = false` overwritten.
    engine.thread.emplace(run_overlay_engine, std::move(shared), std::move(sources), spawn_overlay);
}

void stop_overlay_engine(OverlayEngine& engine) {
    engine.flags.stop->store(true);
    std::optional<std::thread> thread = std::move(engine.thread);
    engine.thread.reset();
    // Joined without the status mutex, which the engine thread needs to finish its pass; holding
    // it here would deadlock.
    if (thread && thread->joinable()) thread->join();
    std::lock_guard lock(engine.status->mutex);
    engine.status->status.running = false;
}

bool is_engine_running(OverlayEngine& engine) {
    std::lock_guard lock(engine.status->mutex);
    return engine.status->status.running;
}

}  // namespace qv::engine
