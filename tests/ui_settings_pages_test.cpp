/*
 * Drives the settings page as a user would and checks what a click leaves in the application
 * state, the shared configuration and the settings file. Each fixture test builds its own
 * application, and frame() draws one off-screen frame of the page. click() looks up the rectangle
 * a control noted while being drawn, then feeds mouse frames at its centre, so a control must be
 * on the open tab before it can be clicked. Tests that edit the shared configuration or the job
 * state directly do so under its mutex, between frames. The plain tests call the list and text
 * helpers without an application.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <filesystem>

#include "config/settings_file.h"
#include "support/test_support.h"
#include "support/ui_fonts.h"
#include "ui/pages.h"
#include "ui/raster/offscreen.h"
#include "ui/settings_pages/advanced_settings_page.h"
#include "ui/settings_pages/filter_test.h"
#include "ui/settings_pages/glossary_tab.h"
#include "ui/settings_pages/mod_tab.h"
#include "ui/settings_pages/ocr_tab.h"
#include "ui/settings_pages/page_kit.h"
#include "ui/settings_pages/pronoun_tab.h"
#include "ui/settings_pages/updates_tab.h"
#include "ui/theme/fonts.h"

namespace qv::ui::settings_pages {
namespace {

namespace fs = std::filesystem;

// The note comes before zh in the parameter list, so a term with a Chinese form has to pass a note
// as well, if only "" as Detective does.
data_files::GlossaryTerm term(std::string en, std::string vi, std::string category, std::string note = {},
                              std::string zh = {}) {
    data_files::GlossaryTerm t;
    t.en = std::move(en);
    t.vi = std::move(vi);
    t.category = std::move(category);
    t.note = std::move(note);
    t.zh = std::move(zh);
    return t;
}

// The page drawn off-screen on an application made in test mode, with its settings folder in a
// temporary LOCALAPPDATA so that every save can be seen (and none reaches a real folder).
class SettingsPage : public ::testing::Test {
protected:
    // The two environment overrides take effect in the initialiser list, before the body loads
    // fonts and creates the application. Moving that work ahead of them would make it use the real
    // folders.
    SettingsPage()
        : local_("LOCALAPPDATA", (root_.path() / "local").string()),
          fonts_("QVVI_FONTS_DIR", fonts_dir().string()),
          ctx_(1080, 1500) {
        // The override only holds a path, so the folder itself has to be created here.
        fs::create_directories(root_.path() / "local");
        theme::apply_theme();
        theme::install_fonts(config::FontConfig{});
        app_ = create_app(GuiContext{}, config::AppConfig{}, true);
        app_->page = AppPage::AdvancedSettings;
        // Tests depend on this order: "term-on-0" and terms[0] mean Vaelium, terms[2] means
        // Halcyra.
        app_->glossary.terms = {term("Vaelium", "Vaelium", "Vật liệu", "Nguồn năng lượng"),
                                term("Detective", "Thám tử", "Danh xưng", "", "侦探"),
                                term("Halcyra", "Halcyra", "Phi thuyền")};
        app_->character_matrix.pronoun_matrix = {{"Queen Maravelle", "Detective", "Ta", "ngươi", "Uy nghiêm"}};
        // The filter test reads override_slot, which does not follow edits to the data by itself,
        // so it is rebuilt once the glossary and the pronoun matrix are in place.
        rebuild_custom_overrides(*app_);
        // Deletes whatever settings file the setup may have left, so that saved() starts out
        // false. The error_code form keeps a failed removal from throwing.
        std::error_code ec;
        fs::remove(settings_file(), ec);
    }

    // The static initialiser runs once per process, so the font folder is filled on the first call
    // and shared by later fixtures. The TempDir is held by pointer and never destroyed, which
    // keeps the path valid for each of them.
    static const fs::path& fonts_dir() {
        static test::TempDir* dir = [] {
            auto* d = new test::TempDir();
            test::fill_font_folder(d->path());
            return d;
        }();
        return dir->path();
    }

    fs::path settings_file() const { return config::locate_settings_file(); }
    bool saved() const { return fs::exists(settings_file()); }
    // saved() only asks whether the file exists, so a second save over an existing file would go
    // unseen. Removing the file first makes the next write visible; the configuration in memory is
    // untouched.
    void forget_save() {
        std::error_code ec;
        fs::remove(settings_file(), ec);
    }
    // Returns a copy, so a value taken earlier does not follow later edits; call it again after
    // each click whose effect is to be checked.
    config::AppConfig shared() { return config_snapshot(*app_->config); }

    // Any time set by the caller is overwritten: the clock moves 0.05 s per frame, so ImGui sees
    // steadily rising time that does not depend on how fast the test runs.
    const raster::Image& frame(raster::FrameInput in = {}) {
        time_ += 0.05;
        in.time = time_;
        return ctx_.draw_frame(
            [&] {
                // The window covers the whole 1080 by 1500 target and cannot be moved, so a press
                // on an empty part of the page cannot drag it away from the noted rectangles.
                ImGui::SetNextWindowPos(ImVec2(0, 0));
                ImGui::SetNextWindowSize(ImVec2(1080, 1500));
                ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                                  ImGuiWindowFlags_NoSavedSettings |
                                                  ImGuiWindowFlags_NoBringToFrontOnFocus);
                show_advanced_settings_page(*app_);
                ImGui::End();
            },
            in);
    }

    // Draws a frame, then hovers, presses and releases over the control noted under `name`.
    void click(const std::string& name) {
        // Refreshes the noted rectangles first, since an earlier action may have changed the
        // layout or the tab.
        frame();
        const auto r = noted_item(name);
        // A failed ASSERT returns from click() only; the calling test goes on, so its later
        // expectations may fail as a consequence.
        ASSERT_TRUE(r.has_value()) << name << " was not drawn";
        const float x = r->cx(), y = r->cy();
        // Hover, press and release each need a frame of their own, because ImGui recognises a
        // click from the change of the button state between frames. The last frame, without this
        // input, lets the page draw the state the click produced.
        frame({x, y, false});
        frame({x, y, true});
        frame({x, y, false});
        frame();
    }

    // Tab controls are named by the numeric value of the enumerator, such as "tab-0" for value 0,
    // so the page has to build its names the same way.
    void open_tab(SettingsTab tab) { click("tab-" + std::to_string(static_cast<int>(tab))); }

    // The picture goes to the build folder for viewing; no test here compares it with a reference.
    void save_png(const char* name) {
        // The capped scroll areas take their height from the frame before.
        for (int i = 0; i < 3; ++i) frame();
        ASSERT_TRUE(raster::write_png(fs::path(QV_BINARY_DIR) / name, ctx_.last_image()).ok());
    }

    // Copies the log under the lock, because a job thread may be appending to it. It takes the job
    // mutex itself, so call it before locking that mutex in a test.
    std::vector<std::string> log_lines() {
        std::lock_guard lock(app_->job_state->mutex);
        return app_->job_state->state.log;
    }

    // Declaration order matters. The constructor reads root_ to build local_, and destruction runs
    // backwards: the application goes first, then the drawing context, then the environment is
    // restored, and the folder is removed last.
    test::TempDir root_;
    test::ScopedEnv local_;
    test::ScopedEnv fonts_;
    raster::OffscreenContext ctx_;
    std::unique_ptr<MainApp> app_;
    double time_ = 0.0;
};

// The chosen tab lives in the application state and not in the configuration, which is why
// switching it must not cause a save.
TEST_F(SettingsPage, TabsStartAtFontAndAClickShowsTheNewTabWithoutSaving) {
    EXPECT_EQ(app_->settings_tab, SettingsTab::Font);
    frame();
    frame();
    EXPECT_FALSE(saved()) << "a frame without a change saves nothing";
    open_tab(SettingsTab::Log);
    EXPECT_EQ(app_->settings_tab, SettingsTab::Log);
    EXPECT_FALSE(saved());
    app_->page = AppPage::Home;  // the tab stays for the next visit
    app_->page = AppPage::AdvancedSettings;
    frame();
    EXPECT_EQ(app_->settings_tab, SettingsTab::Log);
}

TEST_F(SettingsPage, AChangeWritesTheCopyBackAndSavesOnceNoChangeSavesNothing) {
    open_tab(SettingsTab::Mod);
    EXPECT_FALSE(saved());
    click("target-lang-zh");
    EXPECT_TRUE(saved());
    EXPECT_EQ(shared().target_lang, "zh");
    // shared() shows the value in memory while load_config() reads the file again, so the two
    // checks together prove that the edit reached both.
    EXPECT_EQ(config::load_config().target_lang, "zh");
    forget_save();
    // Several frames are drawn because a page that compared against a stale copy would see a
    // difference, and save, on each of them.
    for (int i = 0; i < 4; ++i) frame();
    EXPECT_FALSE(saved()) << "frames without a change must not save again";
}

TEST_F(SettingsPage, GlossaryRuleEditorAddsTrimmedRulesAndIgnoresBlankSources) {
    open_tab(SettingsTab::Glossary);
    // The source is only spaces, so it is empty once trimmed and the rule is refused, although the
    // target is filled in.
    app_->new_term_source = "   ";
    app_->new_term_target = "x";
    click("glossary-add-rule");
    EXPECT_TRUE(shared().custom.custom_terms.empty());
    EXPECT_EQ(app_->new_term_target, "x") << "the fields keep their text";
    EXPECT_FALSE(saved());

    app_->new_term_source = "  Vaelium ";
    app_->new_term_target = "Tinh thể";
    app_->new_term_case_sensitive = true;
    click("glossary-add-rule");
    const auto rules = shared().custom.custom_terms;
    ASSERT_EQ(rules.size(), 1u);
    // "  Vaelium " is stored as "Vaelium", and the editor supplies the enabled flag and the
    // category text itself.
    EXPECT_EQ(rules[0], (config::CustomTermRule{true, "Vaelium", "Tinh thể", true, "Tùy chỉnh người dùng"}));
    EXPECT_TRUE(app_->new_term_source.empty());
    EXPECT_TRUE(app_->new_term_target.empty());
    // Only the two text fields are cleared after an add; the case switch keeps its setting for the
    // next rule.
    EXPECT_TRUE(app_->new_term_case_sensitive);
    EXPECT_TRUE(saved());
    // The rule set was rebuilt, so the filter test already uses the new rule.
    const std::string out = filter_test_result(*app_->override_slot, app_->filter_test_speaker, app_->filter_test_line);
    // This relies on the default test line containing "Vaelium": the new rule must put its target
    // there and leave no trace of the source.
    EXPECT_NE(out.find("Tinh thể"), std::string::npos) << out;
    EXPECT_EQ(out.find("Vaelium"), std::string::npos) << out;
}

TEST_F(SettingsPage, GlossaryRuleRemovalKeepsTheOthersInOrder) {
    {
        // The inner block releases the mutex before the page is drawn, leaving the page code free
        // to take it.
        std::lock_guard lock(app_->config->mutex);
        for (const char* s : {"a", "b", "c"}) app_->config->config.custom.custom_terms.push_back({true, s, s, false, ""});
    }
    open_tab(SettingsTab::Glossary);
    // The number in the control's name is the rule's position in the list, so 1 removes "b" and
    // leaves "a" and "c".
    click("glossary-remove-1");
    const auto rules = shared().custom.custom_terms;
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].source_term, "a");
    EXPECT_EQ(rules[1].source_term, "c");
}

TEST_F(SettingsPage, GlossaryTermSwitchOffAndOnEditsTheDisabledList) {
    open_tab(SettingsTab::Glossary);
    // The list holds the terms that are switched off, by their English name: the first click adds
    // "Vaelium" and the next takes it out again.
    click("term-on-0");
    EXPECT_EQ(shared().custom.disabled_glossary_terms, std::vector<std::string>{"Vaelium"});
    click("term-on-0");
    EXPECT_TRUE(shared().custom.disabled_glossary_terms.empty());
    click("term-on-0");
    EXPECT_EQ(shared().custom.disabled_glossary_terms, std::vector<std::string>{"Vaelium"});

    // Ticking removes every entry equal to the term but for the case of ASCII letters.
    std::vector<std::string> disabled{"VAELIUM", "Halcyra", "vaelium"};
    // Both "VAELIUM" and "vaelium" go in a single call, so duplicates left in the list cannot keep
    // a term switched off.
    set_term_enabled(disabled, app_->glossary.terms[0], true);
    EXPECT_EQ(disabled, std::vector<std::string>{"Halcyra"});
    set_term_enabled(disabled, app_->glossary.terms[2], false);
    EXPECT_EQ(disabled, std::vector<std::string>{"Halcyra"}) << "an entry already belongs to it";

    // A term that begins with a capital outside ASCII switches off once and on again.
    const auto eclat = term("Éclat Reactor", "Lò phản ứng Éclat", "Máy", "", "");
    std::vector<std::string> off;
    // Switching off twice must leave one entry, so the existing entry has to be recognised even
    // though the name starts with a letter of more than one byte.
    set_term_enabled(off, eclat, false);
    set_term_enabled(off, eclat, false);
    EXPECT_EQ(off, std::vector<std::string>{"Éclat Reactor"});
    // The É is the same here as in the term and only ASCII letters differ, so switching on removes
    // this entry along with the exact one.
    off.push_back("ÉCLAT REACTOR");
    set_term_enabled(off, eclat, true);
    EXPECT_TRUE(off.empty());
    // This key differs from the term in the case of É itself, and the override is still found, so
    // the lookup has to fold case beyond ASCII.
    ViOverrides overrides{{"éclat reactor", "cũ"}};
    EXPECT_EQ(term_override_text(overrides, eclat), "cũ");
}

TEST(GlossaryLists, FilterAndOverridesFollowTheirRules) {
    const auto vaelium = term("Vaelium", "Vaelium", "Vật liệu", "ghi chú riêng", "瓦");
    // The filter expects a key that is already prepared: "  VAEL " is trimmed and lowered to
    // "vael" before the call.
    const std::string key = lowered(trimmed("  VAEL "));
    EXPECT_TRUE(term_matches_filter(vaelium, key));
    EXPECT_TRUE(term_matches_filter(vaelium, lowered("vật")));   // category
    EXPECT_FALSE(term_matches_filter(vaelium, lowered("riêng")));  // note only
    EXPECT_FALSE(term_matches_filter(vaelium, "瓦"));             // zh only
    // An empty key matches, so an empty search field hides nothing.
    EXPECT_TRUE(term_matches_filter(vaelium, ""));

    ViOverrides overrides{{"VAELIUM", "cũ"}, {"Halcyra", "H"}};
    EXPECT_EQ(term_override_text(overrides, vaelium), "cũ");
    // The old entry is found without regard to case and replaced under the term's own spelling:
    // "VAELIUM" disappears and "Vaelium" takes its place. The value keeps its trailing space.
    set_term_override(overrides, vaelium, "Tinh thể ");
    EXPECT_EQ(overrides, (ViOverrides{{"Halcyra", "H"}, {"Vaelium", "Tinh thể "}}));
    set_term_override(overrides, vaelium, "   ");
    EXPECT_EQ(overrides, (ViOverrides{{"Halcyra", "H"}})) << "an emptied field removes the override";

    // A source of only spaces and tabs gives no rule, while an empty target, as in the next call,
    // is accepted.
    EXPECT_FALSE(new_glossary_rule(" \t", "x", false));
    const auto rule = new_glossary_rule(" Thám tử ", "", false);
    ASSERT_TRUE(rule);
    EXPECT_EQ(rule->source_term, "Thám tử");
    EXPECT_EQ(rule->target_term, "");
}

// The override is keyed by the English name, but the text being filtered is Vietnamese. The key
// "detective" finds the term Detective, whose stock wording "Thám tử" is then replaced in the line
// by "Điều tra viên".
TEST_F(SettingsPage, GlossaryOverrideReachesTheFilterTestAfterTheRebuild) {
    {
        std::lock_guard lock(app_->config->mutex);
        app_->config->config.custom.glossary_vi_overrides = {{"detective", "Điều tra viên"}};
    }
    // The configuration was edited behind the page's back, so the rebuild that a click on the page
    // would bring has to be called by hand.
    rebuild_custom_overrides(*app_);
    const std::string out = filter_test_result(*app_->override_slot, "", "Thám tử đến rồi.");
    EXPECT_EQ(out, "Điều tra viên đến rồi.");
}

TEST_F(SettingsPage, PronounRulesAddKeepTheSpeakerAndRemove) {
    open_tab(SettingsTab::PronounMatrix);
    // An empty speaker is accepted. Speaker and find text are trimmed, so " ngươi " is stored as
    // "ngouoi" would be typed without spaces, but the replacement is not.
    app_->new_pronoun_speaker = "";
    app_->new_pronoun_find = " ngươi ";
    app_->new_pronoun_replace = "  ";
    click("pronoun-add-rule");
    app_->new_pronoun_speaker = " detective ";
    app_->new_pronoun_find = "ngươi";
    app_->new_pronoun_replace = "khanh";
    click("pronoun-add-rule");
    auto rules = shared().custom.pronoun_rules;
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].speaker, "");
    EXPECT_EQ(rules[0].find_text, "ngươi");
    EXPECT_EQ(rules[0].replace_text, "  ") << "a replacement of spaces is stored as typed";
    EXPECT_EQ(rules[1].speaker, "detective");
    EXPECT_EQ(app_->new_pronoun_speaker, " detective ") << "the speaker field keeps its text";
    EXPECT_TRUE(app_->new_pronoun_find.empty());
    EXPECT_TRUE(app_->new_pronoun_replace.empty());
    click("pronoun-remove-0");
    rules = shared().custom.pronoun_rules;
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].speaker, "detective");
    // Blank find text adds nothing.
    app_->new_pronoun_find = "  ";
    // The earlier clicks have already written the file, so it is removed to let the last check
    // notice a new save.
    forget_save();
    click("pronoun-add-rule");
    EXPECT_EQ(shared().custom.pronoun_rules.size(), 1u);
    EXPECT_FALSE(saved());
}

TEST_F(SettingsPage, FilterTestAppliesSpeakerRulesByTheTestSpeaker) {
    const std::string line = app_->filter_test_line;
    // With no user rules the line must come back unchanged, which gives the later checks a known
    // starting point.
    EXPECT_EQ(filter_test_result(*app_->override_slot, app_->filter_test_speaker, line), line);
    EXPECT_EQ(filter_test_result(*app_->override_slot, app_->filter_test_speaker, ""), "");
    {
        std::lock_guard lock(app_->config->mutex);
        // The first rule names the default test speaker in capitals and has to apply; the second
        // names someone else, so its find text must survive in the line.
        app_->config->config.custom.pronoun_rules = {{true, "DETECTIVE", "", "ngươi", "cậu", ""},
                                                     {true, "Queen", "", "Halcyra", "X", ""}};
    }
    rebuild_custom_overrides(*app_);
    const std::string out = filter_test_result(*app_->override_slot, app_->filter_test_speaker, line);
    EXPECT_NE(out.find("trước khi cậu rời"), std::string::npos) << out;
    EXPECT_NE(out.find("Halcyra"), std::string::npos) << "a rule naming another speaker leaves the line alone";
    EXPECT_NE(out.find("{PlayerName}"), std::string::npos) << "placeholders are kept";
    const std::string no_speaker = filter_test_result(*app_->override_slot, "", line);
    EXPECT_NE(no_speaker.find("ngươi"), std::string::npos) << "an empty speaker turns speaker rules off";
}

TEST_F(SettingsPage, UninstallIsGatedByTheBusyJobAndTheDialog) {
    {
        // Only the state fields are set and no job thread runs, so the test decides exactly when
        // the application counts as busy.
        std::lock_guard lock(app_->job_state->mutex);
        installer::InstallStatus st;
        st.installed = true;
        app_->job_state->state.install_status = st;
        app_->job_state->state.busy = true;
        app_->job_state->state.status = "Đang tải bản dịch v2...";
    }
    open_tab(SettingsTab::Mod);
    click("mod-uninstall");
    EXPECT_FALSE(app_->uninstall_confirm_open);
    ASSERT_TRUE(app_->mod_notice);
    EXPECT_EQ(*app_->mod_notice, "App đang bận (Đang tải bản dịch v2...). Đợi xong rồi bấm lại.");
    {
        std::lock_guard lock(app_->job_state->mutex);
        app_->job_state->state.busy = false;
    }
    // The notice is cleared while the page is drawn, so a frame is needed after the busy flag
    // drops.
    frame();
    EXPECT_FALSE(app_->mod_notice) << "the notice goes when no job is busy";

    click("mod-uninstall");
    EXPECT_TRUE(app_->uninstall_confirm_open);
    save_png("settings_uninstall_dialog.png");
    click("uninstall-cancel");
    EXPECT_FALSE(app_->uninstall_confirm_open);

    // A click on the backdrop closes it too, without uninstalling.
    click("mod-uninstall");
    ASSERT_TRUE(app_->uninstall_confirm_open);
    frame();
    // The point (10, 1480) lies near the bottom left corner of the 1080 by 1500 window, outside
    // the dialog. The backdrop is clicked by position, so the hover, press and release are fed by
    // hand.
    frame({10, 1480, false});
    frame({10, 1480, true});
    frame({10, 1480, false});
    EXPECT_FALSE(app_->uninstall_confirm_open);
    {
        std::lock_guard lock(app_->job_state->mutex);
        EXPECT_FALSE(app_->job_state->state.busy);
    }

    click("mod-uninstall");
    ASSERT_TRUE(app_->uninstall_confirm_open);
    frame();
    {
        // The job starts after the dialog has opened, so the check made when opening it is out of
        // date and confirming has to look at the busy flag again.
        std::lock_guard lock(app_->job_state->mutex);
        app_->job_state->state.busy = true;
        app_->job_state->state.status = "Đang đóng gói...";
    }
    click("uninstall-confirm");
    // The dialog closes even though the uninstall is refused; the reason goes to the log.
    EXPECT_FALSE(app_->uninstall_confirm_open);
    const auto log = log_lines();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "[Native Mod] Chưa gỡ được vì app đang bận: Đang đóng gói...");
    std::lock_guard lock(app_->job_state->mutex);
    EXPECT_EQ(app_->job_state->state.status, "Đang đóng gói...") << "nothing started";
}

// Covers two cases: no install status at all, and a status that does not report an installed mod.
// click() still requires the button to have been noted, so it must be drawn disabled and not left
// out.
TEST_F(SettingsPage, UninstallButtonIsDisabledWithoutAnInstalledMod) {
    open_tab(SettingsTab::Mod);
    click("mod-uninstall");
    EXPECT_FALSE(app_->uninstall_confirm_open);
    {
        std::lock_guard lock(app_->job_state->mutex);
        app_->job_state->state.install_status = installer::InstallStatus{};
    }
    click("mod-uninstall");
    EXPECT_FALSE(app_->uninstall_confirm_open);
}

TEST_F(SettingsPage, InstallButtonSavesNativeModeAsksForConsentAndGoesToStepThree) {
    {
        std::lock_guard lock(app_->config->mutex);
        // Starts from the other mode, so that reading native back from the file proves the button
        // saved it.
        app_->config->config.active_mode = config::ActiveMode::overlay_ocr;
    }
    open_tab(SettingsTab::Mod);
    click("mod-build-install");
    EXPECT_EQ(app_->page, AppPage::SetupReady);
    EXPECT_EQ(config::load_config().active_mode, config::ActiveMode::native);
    std::lock_guard lock(app_->job_state->mutex);
    EXPECT_TRUE(app_->job_state->state.show_consent) << "no consent yet: only the request is raised";
    EXPECT_FALSE(app_->job_state->state.busy);
}

TEST_F(SettingsPage, BuildOnlyIsRefusedWhileAJobIsBusy) {
    {
        std::lock_guard lock(app_->job_state->mutex);
        app_->job_state->state.busy = true;
        app_->job_state->state.status = "Đang gỡ mod Việt hóa...";
    }
    open_tab(SettingsTab::Mod);
    click("mod-build-only");
    // Taken after the last click and held to the end of the test, so the page is not drawn while
    // the lock is held.
    std::lock_guard lock(app_->job_state->mutex);
    // An unchanged status and no install progress show that the click started nothing and left the
    // running job's text alone.
    EXPECT_EQ(app_->job_state->state.status, "Đang gỡ mod Việt hóa...");
    EXPECT_FALSE(app_->job_state->state.install_progress);
}

TEST(ModTabText, PillsCountsAndSizes) {
    installer::InstallStatus st;
    EXPECT_EQ(install_status_pills(st, "en"),
              (std::vector<Pill>{{"Không tìm thấy tệp thực thi game trong thư mục này", PillTone::error},
                                 {"Đặt Text Language trong game = English", PillTone::info}}));
    st.game_dir_ok = true;
    // The value 7 has no language name in the status, so the pill shows "(?)"; below, 3 comes with
    // "en" and is compared with the wanted language.
    st.game_lang_value = 7;
    EXPECT_EQ(install_status_pills(st, "zh")[1], (Pill{"TextLanguage = 7 (?) — hãy đổi sang zh trong game", PillTone::warning}));
    st.game_lang_value = 3;
    st.game_lang = "en";
    EXPECT_EQ(install_status_pills(st, "en")[1], (Pill{"TextLanguage = 3 (en) Khớp", PillTone::ok}));
    EXPECT_EQ(install_status_pills(st, "ko")[1], (Pill{"TextLanguage = 3 (en) — hãy đổi sang ko trong game", PillTone::warning}));
    st.receipt.emplace();
    // 37720 is shown as "37.720", with a dot between the thousands.
    st.receipt->total_strings = 37720;
    EXPECT_EQ(install_status_pills(st, "en").back(), (Pill{"Đã cài: 37.720 chuỗi", PillTone::ok}));

    // Sizes are rounded down to whole units of 1024 bytes: 1023 gives 0 and 2048 gives 2.
    EXPECT_EQ(size_in_kb(1023), "0 KB");
    EXPECT_EQ(size_in_kb(2048), "2 KB");
    builder::ModManifest m;
    m.total_strings = 12;
    m.pak_size_bytes = 4096;
    m.pak_sha256 = std::string(64, 'a');
    EXPECT_EQ(build_result_line(m), "Kết quả Build: 12 chuỗi · Pak 4096 bytes · SHA-256: aaaaaaaaaaaaaaaa...");
    // A hash of 64 characters is cut to its first 16. One shorter than that is shown whole, so the
    // cut must not assume a minimum length, and the dots are added either way.
    m.pak_sha256 = "abc";
    EXPECT_EQ(build_result_line(m), "Kết quả Build: 12 chuỗi · Pak 4096 bytes · SHA-256: abc...");
}

TEST_F(SettingsPage, UpdatesTabFollowsTheCheckOutcome) {
    open_tab(SettingsTab::Update);
    frame();
    EXPECT_TRUE(noted_item("update-restore")) << "before a check: restore beside 'Chưa kiểm tra.'";
    EXPECT_FALSE(noted_item("update-translation-download"));

    click("update-restore");
    const auto log = log_lines();
    ASSERT_FALSE(log.empty());
    // rfind with position 0 can only match at the start, so this checks the prefix of the line.
    EXPECT_EQ(log.back().rfind("[Hoàn nguyên Lỗi] ", 0), 0u) << log.back();
    EXPECT_NE(log.back().find("Không có bản sao lưu bản dịch trước đó để hoàn nguyên"), std::string::npos);

    update::UpdateCheck check;
    check.manifest.translation = update::TranslationUpdateChannel{"0.10.82.1-vi.3", "0.10.82", 37720, "", {}};
    {
        std::lock_guard lock(app_->job_state->mutex);
        app_->job_state->state.update_outcome = check;
    }
    frame();
    EXPECT_TRUE(noted_item("update-translation-download")) << "offered also when up to date";
    EXPECT_TRUE(noted_item("update-restore"));
    save_png("settings_update.png");

    {
        std::lock_guard lock(app_->job_state->mutex);
        // The outcome holds either a finished check or a text; the text stands for a check that
        // failed.
        app_->job_state->state.update_outcome = std::string("Parse manifest.json thất bại: x");
    }
    frame();
    EXPECT_FALSE(noted_item("update-translation-download"));
    EXPECT_FALSE(noted_item("update-restore")) << "a failed check offers no restore";

    click("update-auto-check");
    EXPECT_FALSE(shared().update.auto_check_on_start);
    EXPECT_TRUE(saved());
}

// The start after a self-update that did not complete: the log and the program column say so.
TEST_F(SettingsPage, AnUnfinishedSelfUpdateIsSaidInTheLogAndOnTheTab) {
    test::TempDir prog;
    const std::filesystem::path exe = prog / "quorvale-vi-tools.exe";
    test::write_text(exe, "old build");
    open_tab(SettingsTab::Update);
    // With only the program itself in the folder there is nothing unfinished to report, which
    // proves that the message below comes from the leftover file.
    note_unfinished_self_update(*app_, exe);
    frame();
    EXPECT_FALSE(noted_item("update-unfinished")) << "a normal start says nothing";

    test::write_text(prog / "quorvale-vi-tools.new.exe", "new build");
    // Counting before the call shows that exactly one line is added, whatever was logged earlier.
    const std::size_t lines = log_lines().size();
    note_unfinished_self_update(*app_, exe);
    ASSERT_EQ(log_lines().size(), lines + 1);
    EXPECT_EQ(log_lines().back().rfind("[Cập nhật Lỗi] Lần cập nhật phần mềm trước chưa hoàn tất", 0), 0u);
    // The leftover file is deleted once reported, so the same file cannot trigger the message
    // again at the next start.
    EXPECT_FALSE(std::filesystem::exists(prog / "quorvale-vi-tools.new.exe"));
    frame();
    EXPECT_TRUE(noted_item("update-unfinished"));
    save_png("settings_update_unfinished.png");
}

// While a job runs the restore would swap files under it (an update replacing them, a build or
// an uninstall reading them): the button is disabled and the restore itself refuses; once the job
// has ended it works again.
TEST_F(SettingsPage, RestoreWaitsWhileAnyJobRuns) {
    struct Job {
        const char* status;
        bool update;
    };
    // Only the first job sets update_running. The other two are merely busy, so a restore that
    // looked at the update flag alone would fail here.
    const Job jobs[] = {{"Đang tải bản dịch...", true}, {"Đang build mod...", false}, {"Đang gỡ mod Việt hóa...", false}};
    // The reload after a restore loads the corpus on a job thread, which logs too: only the
    // restore's own lines are counted.
    auto restore_lines = [&] {
        std::vector<std::string> out;
        for (const std::string& line : log_lines())
            if (line.rfind("[Hoàn nguyên", 0) == 0) out.push_back(line);
        return out;
    };
    open_tab(SettingsTab::Update);
    for (const Job& job : jobs) {
        // Both files are written anew on each pass, because the successful restore at the end of
        // the previous one turned "new" into "old".
        test::write_text(config::locate_backup_dir() / "glossary.json", "old");
        test::write_text(config::locate_user_data_dir() / "glossary.json", "new");
        {
            std::lock_guard lock(app_->job_state->mutex);
            app_->job_state->state.busy = true;
            app_->job_state->state.update_running = job.update;
            app_->job_state->state.status = job.status;
        }
        const std::size_t lines = restore_lines().size();
        click("update-restore");
        // The click tests the disabled button; the direct call tests that the function refuses by
        // itself, for a caller that does not go through the button.
        restore_previous_translation(*app_);
        EXPECT_EQ(restore_lines().size(), lines) << job.status;
        EXPECT_EQ(test::read_text(config::locate_user_data_dir() / "glossary.json"), "new") << job.status;

        {
            std::lock_guard lock(app_->job_state->mutex);
            app_->job_state->state.busy = false;
            app_->job_state->state.update_running = false;
        }
        click("update-restore");
        const auto log = restore_lines();
        // Guards the at() below: the first line added by this restore sits at the index equal to
        // the old count.
        ASSERT_GT(log.size(), lines) << job.status;
        EXPECT_EQ(log.at(lines), "[Hoàn nguyên] Đã khôi phục 1 tệp bản dịch.");
        EXPECT_EQ(test::read_text(config::locate_user_data_dir() / "glossary.json"), "old");
    }
}

TEST_F(SettingsPage, FontPreviewFallsBackOnABadColour) {
    {
        std::lock_guard lock(app_->config->mutex);
        // Five digits after the # instead of six, so the text cannot be read as a colour and the
        // preview must use its fallback.
        app_->config->config.font.overlay_bg_hex = "#E1DFE";
    }
    frame();
    const raster::Image& img = frame();
    const auto r = noted_item("font-preview");
    ASSERT_TRUE(r);
    // Four pixels in from the corner, so the sample falls on the background and not on the outer
    // edge. The fallback expected there is 06 09 16, fully opaque.
    const std::uint8_t* p = img.pixel(static_cast<int>(r->x0 + 4), static_cast<int>(r->y0 + 4));
    EXPECT_EQ(int(p[0]), 0x06);
    EXPECT_EQ(int(p[1]), 0x09);
    EXPECT_EQ(int(p[2]), 0x16);
    EXPECT_EQ(int(p[3]), 255);
    EXPECT_FALSE(saved());
    save_png("settings_font.png");
}

// Text fields are filled field grey, and a label beside a field stands on the field's own text
// line: the same word in the label and in the field takes the same pixel rows.
TEST_F(SettingsPage, FieldsAreFieldGreyWithTheirLabelsOnTheirTextLine) {
    {
        std::lock_guard lock(app_->config->mutex);
        app_->config->config.font.overlay_text_hex = "Màu";  // the label's first word
    }
    frame();
    const raster::Image& img = frame();
    const auto field = noted_item("overlay-text-hex");
    const auto row_start = noted_item("font-preset");  // the first item of a row of the same card
    ASSERT_TRUE(field && row_start);
    // Sampled near the right end of the field, which the short text does not reach.
    const std::uint8_t* fill = img.pixel(static_cast<int>(field->x1 - 4), static_cast<int>(field->cy()));
    EXPECT_EQ((std::array<int, 3>{fill[0], fill[1], fill[2]}), (std::array<int, 3>{0xD5, 0xD7, 0xDC})) << "field grey";
    // The first and last rows with ink in 20 columns from x0 over the field's row.
    auto ink_rows = [&](int x0) {
        // The pair stays at -1, -1 when no ink is found.
        std::pair<int, int> rows{-1, -1};
        // Searches ten rows beyond the field on both sides, so a label standing too high or too
        // low is measured and not cut off.
        for (int y = static_cast<int>(field->y0) - 10; y < static_cast<int>(field->y1) + 10; ++y)
            for (int x = x0; x < x0 + 20; ++x) {
                const std::uint8_t* p = img.pixel(x, y);
                // Counts a pixel as ink when its channels average below 128, a sum under 384.
                // Field grey adds up to 213 + 215 + 220 = 648, so the fill is not taken for text.
                if (p[0] + p[1] + p[2] < 3 * 128) {
                    if (rows.first < 0) rows.first = y;
                    rows.second = y;
                    break;
                }
            }
        return rows;
    };
    // The label has no noted rectangle of its own, so its left edge is taken from the first item
    // of another row in the same card.
    const auto in_label = ink_rows(static_cast<int>(row_start->x0));
    const auto in_field = ink_rows(static_cast<int>(field->x0) + 12);
    // Without this, two empty searches would both give -1, -1 and compare as equal.
    ASSERT_GE(in_label.first, 0);
    EXPECT_EQ(in_label, in_field) << "label rows " << in_label.first << ".." << in_label.second << ", field rows "
                                  << in_field.first << ".." << in_field.second;
}

TEST_F(SettingsPage, LogTabCountsAndEveryTabDraws) {
    app_->glossary.terms.clear();
    app_->character_matrix.pronoun_matrix.clear();
    EXPECT_EQ(log_data_line(*app_), "Thuật ngữ gốc: 0 mục · Hồ sơ xưng hô: 0 cặp");
    app_->glossary.terms = {term("Vaelium", "Vaelium", "Vật liệu", "Nguồn năng lượng của Dornavia"),
                            term("Detective", "Thám tử", "Danh xưng")};
    app_->character_matrix.pronoun_matrix = {{"Queen Maravelle", "Detective", "Ta", "ngươi", "Uy nghiêm, xa cách"}};
    app_->ocr_languages = {{"en-US", "English (United States)"}};
    append_log(*app_->job_state, "[Xác minh] Toàn vẹn 100% (3 tệp khớp SHA-256).");
    const std::pair<SettingsTab, const char*> tabs[] = {
        {SettingsTab::Glossary, "settings_glossary.png"}, {SettingsTab::PronounMatrix, "settings_pronoun.png"},
        {SettingsTab::Ocr, "settings_ocr.png"},           {SettingsTab::Mod, "settings_mod.png"},
        {SettingsTab::Log, "settings_log.png"}};
    for (const auto& [tab, png] : tabs) {
        // Sets the tab directly, without a click, so any save seen at the end would come from
        // drawing alone.
        app_->settings_tab = tab;
        save_png(png);
    }
    EXPECT_FALSE(saved());
}

// The service key travels only to https or to this PC: beside the address field the tab says
// when the address will not be used.
TEST_F(SettingsPage, OcrTabSaysWhenTheFallbackAddressWillNotBeUsed) {
    {
        std::lock_guard lock(app_->config->mutex);
        app_->config->config.overlay.fallback_enabled = true;
        app_->config->config.overlay.fallback_api_url = "http://api.example.test/v1/chat/completions";
    }
    open_tab(SettingsTab::Ocr);
    frame();
    EXPECT_TRUE(noted_item("fallback-address-problem"));
    // Two ways to be accepted: https to another host, and plain http to this machine's own
    // loopback address.
    for (const char* usable : {"https://api.example.test/v1/chat/completions", "http://127.0.0.1:8080/v1/chat/completions"}) {
        {
            std::lock_guard lock(app_->config->mutex);
            app_->config->config.overlay.fallback_api_url = usable;
        }
        frame();
        EXPECT_FALSE(noted_item("fallback-address-problem")) << usable;
    }
}

TEST(OcrTabText, SliderStoresLanguagesAndCounters) {
    // The fraction is dropped, not rounded: 453.7 becomes 453. A negative value is held at 0,
    // since the stored interval is unsigned.
    EXPECT_EQ(scan_interval_from_slider(453.7f), 453u);
    EXPECT_EQ(scan_interval_from_slider(-3.0f), 0u);
    const OcrLanguages langs{{"en-US", "English"}, {"vi", "Tiếng Việt"}};
    EXPECT_EQ(ocr_language_text(langs, "vi"), "vi (Tiếng Việt)");
    // A language that is not in the list is shown by its tag alone.
    EXPECT_EQ(ocr_language_text(langs, "fr-FR"), "fr-FR");
    OcrPreviewData d;
    d.backend = "Chưa chạy";
    d.ocr_language = "en-US";
    d.roi = {1, 2, 300, 40};
    d.runs = 12;
    EXPECT_EQ(ocr_preview_counters(d), "Backend: Chưa chạy · OCR: en-US · Lượt quét: 12 · ROI: [1, 2, 300, 40]");
    EXPECT_EQ(std::string(roi_preset_text(config::RoiPreset::custom)), "Tùy chỉnh tọa độ chuẩn hóa (0.0–1.0)");
}

TEST_F(SettingsPage, CancelledCalibrationPutsBackTheSettingsAndLogsItsLine) {
    config::AppConfig before = shared();
    CalibrationSession session;
    // The session carries the settings as they were before calibration; cancelling takes the old
    // values from this copy.
    session.config_copy = before;
    session.status = std::string("[Chỉnh khung] Khung đã đóng.");
    app_->calibration = std::move(session);
    app_->engine.flags.calibrating->store(true);
    {
        std::lock_guard lock(app_->config->mutex);
        // Plays the part of a calibration that has already written its trial region into the
        // shared configuration.
        app_->config->config.overlay.roi_preset = config::RoiPreset::custom;
        app_->config->config.overlay.custom_roi = {0.5f, 0.5f, 0.2f, 0.2f};
        app_->config->config.overlay.scan_interval_ms = 700;  // an edit elsewhere meanwhile
    }
    cancel_calibration(*app_);
    EXPECT_FALSE(app_->calibration);
    EXPECT_FALSE(app_->engine.flags.calibrating->load());
    // Only the region settings go back. The interval changed to 700 in the meantime must survive,
    // so the expected value is the old overlay with that one field updated.
    before.overlay.scan_interval_ms = 700;
    EXPECT_EQ(shared().overlay, before.overlay);
    EXPECT_EQ(log_lines().back(), "[Chỉnh khung] Khung đã đóng.");
    // The file holds what the memory holds.
    ASSERT_TRUE(saved());
    EXPECT_EQ(config::load_config().overlay, before.overlay);
}

}  // namespace
}  // namespace qv::ui::settings_pages
