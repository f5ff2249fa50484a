# The Windows build. Included by CMakeLists.txt in place of the Linux part when the target
# system is Windows: the whole program and its portable tests, from the same libraries as on
# Linux, with the system's own BCrypt, DPAPI, WinHTTP, GDI and User32 for the platform layer.
#
# The mingw-w64 cross build (scripts/test-windows.sh) takes ICU and libwebp from
# QV_WIN_DEPS_DIR (cross-built by scripts/win-deps.sh), Dear ImGui from its Debian sources and
# the stb headers from the host. A native build takes them all from vcpkg (vcpkg.json).

set(QV_IMGUI_SRC_DIR ${CMAKE_SOURCE_DIR}/third_party/imgui-src CACHE PATH "Dear ImGui's sources (the mingw build)")
set(QV_WIN_DEPS_DIR "" CACHE PATH "Cross-built ICU and libwebp (icu/ and webp/ install prefixes; the mingw build)")
set(QV_LINUX_BUILD_DIR "" CACHE PATH "A Linux build of the same tree, whose outputs the Windows ones must match")

find_package(Threads REQUIRED)

if(MSVC)
  set(QV_WARNINGS /W4 /utf-8)
  add_compile_options(/utf-8)
endif()

# Wide-character Win32 calls throughout; no min/max macros.
set(QV_WIN_DEFINES UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
set(QV_WIN_SYSTEM_LIBS winhttp bcrypt crypt32 shell32 ole32 uuid d3d11 dxgi gdi32 user32 kernel32 imm32 runtimeobject)

# --- Libraries ---------------------------------------------------------------------------------
if(MINGW AND CMAKE_CROSSCOMPILING)
  if(NOT QV_WIN_DEPS_DIR OR NOT EXISTS ${QV_WIN_DEPS_DIR}/icu/lib/libsicuuc.a)
    message(FATAL_ERROR "QV_WIN_DEPS_DIR must name the output of scripts/win-deps.sh")
  endif()
  # FindICU looks for the static "s" names only with MSVC: the three libraries are given.
  set(ICU_ROOT ${QV_WIN_DEPS_DIR}/icu)
  set(ICU_INCLUDE_DIR ${QV_WIN_DEPS_DIR}/icu/include CACHE PATH "" FORCE)
  set(ICU_UC_LIBRARY_RELEASE ${QV_WIN_DEPS_DIR}/icu/lib/libsicuuc.a CACHE FILEPATH "" FORCE)
  set(ICU_I18N_LIBRARY_RELEASE ${QV_WIN_DEPS_DIR}/icu/lib/libsicuin.a CACHE FILEPATH "" FORCE)
  set(ICU_DATA_LIBRARY_RELEASE ${QV_WIN_DEPS_DIR}/icu/lib/libsicudt.a CACHE FILEPATH "" FORCE)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QV_WIN_DEPS_DIR}/icu ${QV_WIN_DEPS_DIR}/webp)
  set(WebP_DIR ${QV_WIN_DEPS_DIR}/webp/share/WebP/cmake)

  # Header-only libraries from the host: nlohmann's JSON and stb, each through a folder of its
  # own so the host's whole include folder stays out of the cross build.
  find_path(QV_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(QV_NLOHMANN_ONLY ${CMAKE_BINARY_DIR}/include-nlohmann)
  file(MAKE_DIRECTORY ${QV_NLOHMANN_ONLY})
  file(CREATE_LINK ${QV_NLOHMANN_INCLUDE}/nlohmann ${QV_NLOHMANN_ONLY}/nlohmann SYMBOLIC)
  add_library(nlohmann_json INTERFACE)
  target_include_directories(nlohmann_json SYSTEM INTERFACE ${QV_NLOHMANN_ONLY})
  add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
  set(QV_STB_INCLUDE_DIR /usr/include/stb CACHE PATH "Folder with the stb headers")

  # Dear ImGui from its sources, built as the Debian library is (stb's glyph builder and
  # rectangle packer), so a frame comes out byte for byte as on Linux.
  if(NOT EXISTS ${QV_IMGUI_SRC_DIR}/imgui.cpp)
    message(FATAL_ERROR "ImGui's sources are not in ${QV_IMGUI_SRC_DIR} (scripts/setup-debian.sh unpacks them)")
  endif()
  add_library(qv_imgui STATIC
    ${QV_IMGUI_SRC_DIR}/imgui.cpp ${QV_IMGUI_SRC_DIR}/imgui_draw.cpp
    ${QV_IMGUI_SRC_DIR}/imgui_tables.cpp ${QV_IMGUI_SRC_DIR}/imgui_widgets.cpp
    ${QV_IMGUI_SRC_DIR}/imgui_demo.cpp ${QV_IMGUI_SRC_DIR}/misc/cpp/imgui_stdlib.cpp)
  target_include_directories(qv_imgui SYSTEM PUBLIC ${QV_IMGUI_SRC_DIR} ${QV_IMGUI_SRC_DIR}/misc/cpp ${QV_STB_INCLUDE_DIR})
  target_compile_definitions(qv_imgui PUBLIC
    IMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION "IMGUI_STB_RECT_PACK_FILENAME=<stb_rect_pack.h>"
    IMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION "IMGUI_STB_TRUETYPE_FILENAME=<stb_truetype.h>")
  target_compile_options(qv_imgui PRIVATE -w)
  target_link_libraries(qv_imgui PUBLIC imm32)
  add_library(imgui::imgui ALIAS qv_imgui)
else()
  # A native build: everything from vcpkg.
  find_package(nlohmann_json 3 CONFIG REQUIRED)
  find_package(imgui CONFIG REQUIRED)
  find_package(Stb REQUIRED)
  set(QV_STB_INCLUDE_DIR ${Stb_INCLUDE_DIR})
endif()

find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(WebP CONFIG REQUIRED)

# vcpkg's stb and the host's stb headers carry no compiled code: the implementations the Linux
# build takes from Debian's libstb.
add_library(qv_stb STATIC ${CMAKE_SOURCE_DIR}/cmake/stb_impl_win32.c)
target_include_directories(qv_stb SYSTEM PUBLIC ${QV_STB_INCLUDE_DIR})
if(NOT MSVC)
  target_compile_options(qv_stb PRIVATE -w)
endif()

# --- The program -------------------------------------------------------------------------------
file(GLOB_RECURSE QV_CORE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp)
list(FILTER QV_CORE_SOURCES EXCLUDE REGEX "/src/app/main\\.cpp$")
list(FILTER QV_CORE_SOURCES EXCLUDE REGEX "/src/platform/linux/")
# The Linux twins of the _win32 files.
list(FILTER QV_CORE_SOURCES EXCLUDE REGEX "/src/util/(hash|file_replace)\\.cpp$")

add_library(qv_core STATIC ${QV_CORE_SOURCES})
target_include_directories(qv_core PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_compile_options(qv_core PRIVATE ${QV_WARNINGS})
# ICU is linked statically: its headers must not ask for DLL imports.
target_compile_definitions(qv_core PUBLIC QV_VERSION="${PROJECT_VERSION}" ${QV_WIN_DEFINES} U_STATIC_IMPLEMENTATION)
target_link_libraries(qv_core PUBLIC
  nlohmann_json::nlohmann_json imgui::imgui qv_stb WebP::webp ICU::i18n ICU::uc ICU::data
  Threads::Threads ${QV_WIN_SYSTEM_LIBS})

# The fast JSON reader from simdjson's single-file source (unpacked by the setup script); without
# it the large files are read by nlohmann/json, with the same results.
set(QV_SIMDJSON_SRC_DIR ${CMAKE_SOURCE_DIR}/third_party/simdjson-src CACHE PATH "simdjson's single-file source")
if(EXISTS ${QV_SIMDJSON_SRC_DIR}/simdjson.cpp)
  target_sources(qv_core PRIVATE ${QV_SIMDJSON_SRC_DIR}/simdjson.cpp)
  target_include_directories(qv_core SYSTEM PRIVATE ${QV_SIMDJSON_SRC_DIR})
  target_compile_definitions(qv_core PRIVATE QV_HAVE_SIMDJSON=1)
endif()

# A window program whose console modes attach to the starter's console; main() stays the entry.
add_executable(quorvale-vi-tools WIN32 src/app/main.cpp)
target_compile_options(quorvale-vi-tools PRIVATE ${QV_WARNINGS})
target_link_libraries(quorvale-vi-tools PRIVATE qv_core)
if(MSVC)
  target_link_options(quorvale-vi-tools PRIVATE /ENTRY:mainCRTStartup)
else()
  # The updater downloads the program whole: no debug sections in it (the test programs keep theirs).
  target_link_options(quorvale-vi-tools PRIVATE -s)
endif()

if(QV_BUILD_TESTS)
  enable_testing()
  include(${CMAKE_SOURCE_DIR}/tests/win/windows_tests.cmake)
endif()
