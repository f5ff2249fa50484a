# The single-instance guard holder used by the platform tests.
add_executable(qv_guard_holder ${CMAKE_CURRENT_SOURCE_DIR}/guard_holder.cpp)
target_compile_options(qv_guard_holder PRIVATE ${QV_WARNINGS})
target_link_libraries(qv_guard_holder PRIVATE qv_core)
add_dependencies(qv_tests qv_guard_holder)
target_compile_definitions(qv_tests PRIVATE QV_GUARD_HOLDER_PATH="$<TARGET_FILE:qv_guard_holder>")
