# The Windows build. Included by CMakeLists.txt in place of the Linux part when the target
# system is Windows.
#
# QV_WINDOWS_SUBSET (the default with mingw-w64, which has no ICU): the Windows platform layer
# and every core module that needs no library missing for mingw, with their tests, run under
# wine by ctest. Off (a native build with vcpkg): the whole program from the same libraries as
# on Linux, with the system's own BCrypt, DPAPI, WinHTTP and GDI for the platform layer.

if(MINGW AND CMAKE_CROSSCOMPILING)
  set(QV_SUBSET_DEFAULT ON)
else()
  set(QV_SUBSET_DEFAULT OFF)
endif()
option(QV_WINDOWS_SUBSET "Build only the modules that need no ICU (the mingw cross build)" ${QV_SUBSET_DEFAULT})
set(QV_IMGUI_SRC_DIR ${CMAKE_SOURCE_DIR}/third_party/imgui-src CACHE PATH "Dear ImGui's sources")
set(QV_STB_INCLUDE_DIR /usr/include/stb CACHE PATH "Folder with the stb headers")
set(QV_LINUX_BUILD_DIR "" CACHE PATH "A Linux build of the same tree, whose test frame the Windows one must match")

find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND)
  # Header-only: the cross build takes the host's copy of the headers and nothing else.
  find_path(QV_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(QV_NLOHMANN_ONLY ${CMAKE_BINARY_DIR}/include-nlohmann)
  file(MAKE_DIRECTORY ${QV_NLOHMANN_ONLY})
  file(CREATE_LINK ${QV_NLOHMANN_INCLUDE}/nlohmann ${QV_NLOHMANN_ONLY}/nlohmann SYMBOLIC)
  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${QV_NLOHMANN_ONLY})
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
endif()
find_package(Threads REQUIRED)

if(MSVC)
  set(QV_WARNINGS /W4 /utf-8)
endif()

# Wide-character Win32 calls throughout; no min/max macros.
set(QV_WIN_DEFINES UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
set(QV_WIN_SYSTEM_LIBS winhttp bcrypt crypt32 shell32 ole32 uuid d3d11 dxgi gdi32 user32 kernel32 runtimeobject)

if(QV_WINDOWS_SUBSET)
  set(QV_CORE_SOURCES
    src/util/error.cpp
    src/util/file.cpp
    src/util/file_replace_win32.cpp
    src/util/hash_win32.cpp
    src/util/json.cpp
    src/native/builder/mod_manifest.cpp
    src/native/installer/game_folder.cpp
    src/native/installer/install_receipt.cpp
    src/native/installer/uninstall.cpp
    src/native/installer/status.cpp
    src/overlay/fallback/http_agent.cpp
    src/platform/screen.cpp
    src/platform/window_style.cpp
    src/update/manifest.cpp)
  file(GLOB QV_WIN32_PLATFORM CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/win32/*.cpp)
else()
  file(GLOB_RECURSE QV_CORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
  list(FILTER QV_CORE_SOURCES EXCLUDE REGEX "/src/app/main\\.cpp$")
  list(FILTER QV_CORE_SOURCES EXCLUDE REGEX "/src/platform/linux/")
  # The Linux twins of the _win32 files.
  list(FILTER QV_CORE_SOURCES EXCLUDE REGEX "/src/util/(hash|file_replace)\\.cpp$")
  set(QV_WIN32_PLATFORM)
endif()

add_library(qv_core STATIC ${QV_CORE_SOURCES} ${QV_WIN32_PLATFORM})
target_include_directories(qv_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(qv_core PRIVATE ${QV_WARNINGS})
target_compile_definitions(qv_core PUBLIC QV_VERSION="${PROJECT_VERSION}" ${QV_WIN_DEFINES})
target_link_libraries(qv_core PUBLIC nlohmann_json::nlohmann_json Threads::Threads ${QV_WIN_SYSTEM_LIBS})
# The fast JSON reader from simdjson's single-file source (unpacked by the setup script); without
# it the large files are read by nlohmann/json, with the same results.
set(QV_SIMDJSON_SRC_DIR ${CMAKE_SOURCE_DIR}/third_party/simdjson-src CACHE PATH "simdjson's single-file source")
if(NOT QV_WINDOWS_SUBSET AND EXISTS ${QV_SIMDJSON_SRC_DIR}/simdjson.cpp)
  target_sources(qv_core PRIVATE ${QV_SIMDJSON_SRC_DIR}/simdjson.cpp)
  target_include_directories(qv_core SYSTEM PRIVATE ${QV_SIMDJSON_SRC_DIR})
  target_compile_definitions(qv_core PRIVATE QV_HAVE_SIMDJSON=1)
endif()

# The GUI rasterizer: ImGui from its sources with stb's glyph builder, built as the Debian
# library is, so a frame comes out byte for byte as on Linux.
set(QV_HAVE_RASTER OFF)
if(QV_WINDOWS_SUBSET AND EXISTS ${QV_IMGUI_SRC_DIR}/imgui.cpp AND EXISTS ${QV_STB_INCLUDE_DIR}/stb_truetype.h)
  set(QV_HAVE_RASTER ON)
  # <stb/...> must reach the stb headers without opening the host's whole include folder.
  set(QV_STB_PARENT ${CMAKE_BINARY_DIR}/include-stb)
  file(MAKE_DIRECTORY ${QV_STB_PARENT})
  file(CREATE_LINK ${QV_STB_INCLUDE_DIR} ${QV_STB_PARENT}/stb SYMBOLIC)
  add_library(qv_imgui STATIC
    ${QV_IMGUI_SRC_DIR}/imgui.cpp ${QV_IMGUI_SRC_DIR}/imgui_draw.cpp
    ${QV_IMGUI_SRC_DIR}/imgui_tables.cpp ${QV_IMGUI_SRC_DIR}/imgui_widgets.cpp
    ${QV_IMGUI_SRC_DIR}/imgui_demo.cpp
    ${CMAKE_SOURCE_DIR}/cmake/stb_impl_win32.c)
  target_include_directories(qv_imgui SYSTEM PUBLIC ${QV_IMGUI_SRC_DIR} ${QV_STB_PARENT} ${QV_STB_INCLUDE_DIR})
  target_compile_definitions(qv_imgui PUBLIC
    IMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION "IMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>"
    IMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION "IMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h>")
  target_compile_options(qv_imgui PRIVATE -w)
  target_link_libraries(qv_imgui PUBLIC imm32)
  file(GLOB QV_RASTER_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/ui/raster/*.cpp)
  # The OCR input's resize takes stb's resampler as well.
  target_sources(qv_core PRIVATE ${QV_RASTER_SOURCES} ${CMAKE_SOURCE_DIR}/src/overlay/ocr/ocr_steps.cpp)
  target_link_libraries(qv_core PUBLIC qv_imgui)
elseif(NOT QV_WINDOWS_SUBSET)
  find_package(ICU REQUIRED COMPONENTS uc i18n data)
  find_package(imgui CONFIG REQUIRED)
  find_package(Stb REQUIRED)
  find_package(WebP CONFIG REQUIRED)
  target_include_directories(qv_core PUBLIC ${Stb_INCLUDE_DIR})
  # vcpkg's stb is header-only: the implementations the Linux build takes from libstb.
  target_sources(qv_core PRIVATE ${CMAKE_SOURCE_DIR}/cmake/stb_impl_win32.c)
  target_link_libraries(qv_core PUBLIC ICU::uc ICU::i18n ICU::data imgui::imgui WebP::webp gdi32)
else()
  message(WARNING "ImGui's sources are not in ${QV_IMGUI_SRC_DIR}: the rasterizer is left out of the Windows build")
endif()

if(NOT QV_WINDOWS_SUBSET)
  add_executable(quorvale-vi-tools WIN32 src/app/main.cpp)
  target_compile_options(quorvale-vi-tools PRIVATE ${QV_WARNINGS})
  target_link_libraries(quorvale-vi-tools PRIVATE qv_core)
  # A window program whose console modes attach to the starter's console; main() stays the entry.
  if(MSVC)
    target_link_options(quorvale-vi-tools PRIVATE /ENTRY:mainCRTStartup)
  endif()
endif()

if(QV_BUILD_TESTS)
  enable_testing()
  include(${CMAKE_SOURCE_DIR}/tests/win/windows_tests.cmake)
endif()
