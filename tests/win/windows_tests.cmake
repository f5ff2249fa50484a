# The tests of the Windows build, run under wine when cross-compiled (ctest uses the toolchain's
# emulator). GoogleTest is built from Debian's sources with the same compiler.
set(QV_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
if(EXISTS ${QV_GTEST_SOURCE_DIR}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QV_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(QV_GTEST_LIBS gtest gtest_main)
else()
  # A native build: GoogleTest from vcpkg.
  find_package(GTest CONFIG REQUIRED)
  set(QV_GTEST_LIBS GTest::gtest GTest::gtest_main)
endif()
include(GoogleTest)

set(QV_TESTS_DIR ${CMAKE_SOURCE_DIR}/tests)

# Helper programs the tests start.
add_executable(qv_guard_holder ${QV_TESTS_DIR}/guard_holder.cpp)
target_link_libraries(qv_guard_holder PRIVATE qv_core)
add_executable(qv_win_child ${QV_TESTS_DIR}/win/win_child.cpp)
target_compile_options(qv_win_child PRIVATE ${QV_WARNINGS})
if(MINGW)
  target_link_options(qv_win_child PRIVATE -municode)
endif()
add_executable(qv_win_gui_child WIN32 ${QV_TESTS_DIR}/win/win_gui_child.cpp)
target_compile_options(qv_win_gui_child PRIVATE ${QV_WARNINGS})
target_link_libraries(qv_win_gui_child PRIVATE qv_core)

# The portable tests of the modules in this build, and the Windows layer's own.
set(QV_WIN_TEST_SOURCES
  ${QV_TESTS_DIR}/util_error_test.cpp
  ${QV_TESTS_DIR}/util_hash_file_test.cpp
  ${QV_TESTS_DIR}/util_json_test.cpp
  ${QV_TESTS_DIR}/mod_manifest_test.cpp
  ${QV_TESTS_DIR}/update_manifest_test.cpp
  ${QV_TESTS_DIR}/platform_http_test.cpp
  ${QV_TESTS_DIR}/support/test_support.cpp
  ${QV_TESTS_DIR}/support/http_test_server_win32.cpp)
file(GLOB QV_WIN_OWN_TESTS CONFIGURE_DEPENDS ${QV_TESTS_DIR}/win/*_test.cpp)
list(APPEND QV_WIN_TEST_SOURCES ${QV_WIN_OWN_TESTS})
if(QV_HAVE_RASTER OR NOT QV_WINDOWS_SUBSET)
  list(APPEND QV_WIN_TEST_SOURCES ${QV_TESTS_DIR}/ui_raster_test.cpp ${QV_TESTS_DIR}/overlay_ocr_steps_test.cpp)
endif()
if(NOT QV_WINDOWS_SUBSET)
  # With ICU at hand (a native build), the tests of the modules that need it as well.
  list(APPEND QV_WIN_TEST_SOURCES
    ${QV_TESTS_DIR}/util_unicode_test.cpp ${QV_TESTS_DIR}/util_text_test.cpp
    ${QV_TESTS_DIR}/update_version_test.cpp ${QV_TESTS_DIR}/config_app_config_test.cpp
    ${QV_TESTS_DIR}/config_scan_region_test.cpp ${QV_TESTS_DIR}/custom_rules_test.cpp
    ${QV_TESTS_DIR}/native_pak_test.cpp ${QV_TESTS_DIR}/native_datatable_test.cpp)
endif()

add_executable(qv_tests_win ${QV_WIN_TEST_SOURCES})
target_include_directories(qv_tests_win PRIVATE ${QV_TESTS_DIR})
target_compile_options(qv_tests_win PRIVATE ${QV_WARNINGS})
target_compile_definitions(qv_tests_win PRIVATE
  QV_FIXTURES_DIR="${QV_TESTS_DIR}/fixtures"
  QV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  QV_BINARY_DIR="${CMAKE_BINARY_DIR}"
  QV_GUARD_HOLDER_PATH="$<TARGET_FILE:qv_guard_holder>"
  QV_WIN_CHILD_PATH="$<TARGET_FILE:qv_win_child>"
  QV_WIN_GUI_CHILD_PATH="$<TARGET_FILE:qv_win_gui_child>")
target_link_libraries(qv_tests_win PRIVATE qv_core ${QV_GTEST_LIBS} ws2_32)
add_dependencies(qv_tests_win qv_guard_holder qv_win_child qv_win_gui_child)
gtest_discover_tests(qv_tests_win DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120)

# The rasterizer's test frame: rendered here under wine and by the Linux build natively, and the
# two PNG files compared byte for byte.
if(QV_HAVE_RASTER)
  add_executable(qv_raster_frame ${QV_TESTS_DIR}/raster_frame.cpp)
  target_compile_options(qv_raster_frame PRIVATE ${QV_WARNINGS})
  target_link_libraries(qv_raster_frame PRIVATE qv_core)
  if(QV_LINUX_BUILD_DIR)
    add_test(NAME RasterFrameMatchesLinux
      COMMAND ${CMAKE_COMMAND}
        -DWINE=${CMAKE_CROSSCOMPILING_EMULATOR}
        -DWIN_PROGRAM=$<TARGET_FILE:qv_raster_frame>
        -DLINUX_PROGRAM=${QV_LINUX_BUILD_DIR}/tests/qv_raster_frame
        -DOUT_DIR=${CMAKE_BINARY_DIR}/raster_frame
        -P ${QV_TESTS_DIR}/win/compare_frames.cmake)
    set_tests_properties(RasterFrameMatchesLinux PROPERTIES TIMEOUT 120)
  endif()
endif()
