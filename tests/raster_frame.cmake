# The rasterizer's test frame as a program, so the Windows build can compare its PNG with this one.
add_executable(qv_raster_frame ${CMAKE_CURRENT_SOURCE_DIR}/raster_frame.cpp)
target_compile_options(qv_raster_frame PRIVATE ${QV_WARNINGS})
target_link_libraries(qv_raster_frame PRIVATE qv_core)
