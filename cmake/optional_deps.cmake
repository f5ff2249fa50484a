# GUI libraries of the core: Dear ImGui (static, with its stb_truetype glyph builder from stb),
# stb (PNG writing, font parsing) and libwebp (the brand picture).
find_path(QV_IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui REQUIRED)
find_library(QV_IMGUI_LIBRARY NAMES imgui REQUIRED)
pkg_check_modules(QV_STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(QV_WEBP REQUIRED IMPORTED_TARGET libwebp)

add_library(qv_imgui INTERFACE)
target_include_directories(qv_imgui SYSTEM INTERFACE ${QV_IMGUI_INCLUDE_DIR})
target_link_libraries(qv_imgui INTERFACE ${QV_IMGUI_LIBRARY} PkgConfig::QV_STB m)

target_link_libraries(qv_core PUBLIC qv_imgui PkgConfig::QV_STB PkgConfig::QV_WEBP)

# The Linux window shell: SDL2 (its backend is in libimgui.a).
if(NOT WIN32)
  pkg_check_modules(QV_SDL2 REQUIRED IMPORTED_TARGET sdl2)
  target_link_libraries(qv_core PUBLIC PkgConfig::QV_SDL2)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/window_style_deps.cmake)
