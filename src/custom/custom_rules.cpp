// Placeholder until the rules engine lands: only the NFC guarantee.
#include "custom/custom_rules.h"

#include "util/unicode.h"

namespace qv::custom {

OverrideSet build_override_set(const data_files::GlossaryFile&, const config::CustomOverrides& custom) {
    OverrideSet set;
    set.twin_preset = custom.twin_preset;
    return set;
}

std::string apply_custom_rules(const OverrideSet&, std::string_view text, const std::optional<std::string>&) {
    return unicode::to_nfc(text);
}

std::string replace_whole_word(std::string_view text, std::string_view, std::string_view, bool) {
    return std::string(text);
}

}  // namespace qv::custom
