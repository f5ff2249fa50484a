// Defaults only, until the settings file lands.
#include "config/app_config.h"

namespace qv::config {

const char* const kDefaultFallbackApiUrl = "https://api.openai.com/v1/chat/completions";
const char* const kDefaultManifestUrl = "https://releases.quorvale-vi.example.net/vi-tools/manifest.json";

FontConfig default_font_config() { return FontConfig{}; }
OverlayConfig default_overlay_config() { return OverlayConfig{}; }
AppConfig default_app_config() { return AppConfig{}; }

}  // namespace qv::config
