#!/usr/bin/env bash
# Runs one console mode with the Linux program and with the Windows one under wine, on the same
# inputs and the same settings, and fails unless the two give the same output.
#   identity.sh <check> <linux exe> <windows exe> <source dir> <work dir> [wine]
# checks: build_mod, render_test, ocr_replay, generate_manifest.
# Each program runs from a copy of its own with the portable settings file beside it (wine sets
# LOCALAPPDATA itself, so the environment cannot place the settings).
set -euo pipefail
check="$1" linux_exe="$2" win_exe="$3" src="$4" work="$5" wine="${6:-wine}"

rm -rf "$work"
mkdir -p "$work/linux" "$work/windows"
cp "$linux_exe" "$work/linux/quorvale-vi-tools"
cp "$win_exe" "$work/windows/quorvale-vi-tools.exe"
# The sample settings with one game folder text for both (a folder neither system has).
for side in linux windows; do
  sed '0,/{/s//{\n  "game_dir": "D:\\\\Games\\\\Quorvale",/' "$src/examples/sample_settings/config.json" \
    >"$work/$side/quorvale_vi_config.json"
done
# A path for the Windows program: wine's drive Z: is the Unix root.
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr '/' '\\')"; }

# run <side> <working dir> <args...>: stdout into $work/<side>.out, stderr into $work/<side>.err.
run() {
  local side="$1" cwd="$2"
  shift 2
  if [ "$side" = linux ]; then
    (cd "$cwd" && QVVI_FONTS_DIR="$fonts_dir" "$work/linux/quorvale-vi-tools" "$@") \
      >"$work/linux.out" 2>"$work/linux.err" </dev/null
  else
    (cd "$cwd" && QVVI_FONTS_DIR="$(winpath "$fonts_dir")" "$wine" "$work/windows/quorvale-vi-tools.exe" "$@") \
      >"$work/windows.out" 2>"$work/windows.err" </dev/null
  fi
}
# Console lines may end in CR LF on Windows; files keep their bytes.
same_lines() {
  if ! diff <(cat "$work/linux.out") <(tr -d '\r' <"$work/windows.out") >"$work/diff.txt"; then
    echo "$1: the outputs differ:" >&2
    cat "$work/diff.txt" >&2
    return 1
  fi
}
show_errors() { echo "--- Linux stderr:" >&2; cat "$work/linux.err" >&2; echo "--- Windows stderr:" >&2; cat "$work/windows.err" >&2; }
fonts_dir="$src/build/fonts"
failed=0

case "$check" in
  build_mod)
    workspace="$src/examples/quorvale-vi-l10n"
    run linux "$workspace" --build-mod "$work/linux/mod" || { show_errors; exit 1; }
    run windows "$workspace" --build-mod "$(winpath "$work/windows/mod")" || { show_errors; exit 1; }
    same_lines "the BUILT_MOD line" || failed=1
    grep -q '^BUILT_MOD ' "$work/linux.out" || { echo "no BUILT_MOD line" >&2; failed=1; }
    if ! diff -r "$work/linux/mod" "$work/windows/mod" >&2; then
      echo "the mod folders differ" >&2
      failed=1
    fi
    cat "$work/linux.out"
    ;;
  render_test)
    # Every scene of the render-test mode (the list of src/ui/render_test/render_test.cpp); the
    # animated ones follow the mode's own clock, not the wall clock.
    scenes=(game mode ready_ocr ready_mod check_mid check_done mod_progress mod_error mod_anim mod_done
            mod_consent mod_consent_on home_ocr home_mod home_update adv_font adv_glossary adv_pronoun
            adv_ocr adv_mod adv_updates adv_log overlay)
    for scene in "${scenes[@]}"; do
      run linux "$work/linux" --render-test "$work/linux/$scene.png" "$scene" || { show_errors; exit 1; }
      run windows "$work/windows" --render-test "$(winpath "$work/windows/$scene.png")" "$scene" || { show_errors; exit 1; }
      if cmp -s "$work/linux/$scene.png" "$work/windows/$scene.png"; then
        echo "$scene: same"
      else
        echo "$scene: the PNG files differ ($work/linux/$scene.png, $work/windows/$scene.png)" >&2
        failed=1
      fi
    done
    ;;
  ocr_replay)
    fixture="$src/tests/fixtures/ocr_replay"
    for threshold in "" 0.95; do
      run linux "$fixture/workspace" --ocr-replay "$fixture/scan.log" $threshold || { show_errors; exit 1; }
      run windows "$fixture/workspace" --ocr-replay "$(winpath "$fixture/scan.log")" $threshold || { show_errors; exit 1; }
      same_lines "--ocr-replay ${threshold:-(default threshold)}" || failed=1
      [ -s "$work/linux.out" ] || { echo "--ocr-replay printed nothing" >&2; failed=1; }
    done
    cat "$work/linux.out"
    ;;
  generate_manifest)
    # The translation files come from the settings' data folder, beside each program.
    for side in linux windows; do
      mkdir -p "$work/$side/data"
      cp "$src/examples/quorvale-vi-l10n/output/textmap_vi_full.json" \
         "$src/examples/quorvale-vi-l10n/data/raw/textmaps/en.json" \
         "$src/examples/quorvale-vi-l10n/config/character_matrix.json" \
         "$src/examples/quorvale-vi-l10n/data/context/chapter000_scenes.json" "$work/$side/data/"
    done
    mkdir -p "$work/cwd"
    run linux "$work/cwd" --generate-manifest "$work/linux/manifest.json" https://cdn.example.test/v || { show_errors; exit 1; }
    run windows "$work/cwd" --generate-manifest "$(winpath "$work/windows/manifest.json")" https://cdn.example.test/v || { show_errors; exit 1; }
    # Apart from the program's own digest and the time of writing, the same document.
    linux_sum="$(sha256sum "$work/linux/quorvale-vi-tools" | cut -d' ' -f1)"
    win_sum="$(sha256sum "$work/windows/quorvale-vi-tools.exe" | cut -d' ' -f1)"
    grep -q "$linux_sum" "$work/linux/manifest.json" || { echo "the Linux manifest lacks its program's digest" >&2; failed=1; }
    grep -q "$win_sum" "$work/windows/manifest.json" || { echo "the Windows manifest lacks its program's digest" >&2; failed=1; }
    normal() { sed -e "s/$2/<program digest>/" -e 's/"generated_at_utc": *"[^"]*"/"generated_at_utc":"<time>"/' "$1"; }
    if ! diff <(normal "$work/linux/manifest.json" "$linux_sum") <(normal "$work/windows/manifest.json" "$win_sum") >&2; then
      echo "the manifests differ" >&2
      failed=1
    fi
    ;;
  *)
    echo "unknown check: $check" >&2
    exit 2
    ;;
esac
exit "$failed"
