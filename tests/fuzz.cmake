# libFuzzer runs of the pak reader and the table-file decoder. The main build uses g++, so the
# fuzz programs are compiled by clang++ directly on the few sources they need, with the
# fuzzer, address and undefined-behaviour sanitizers; any sanitizer report fails the run.
set(QV_FUZZ_DIR ${CMAKE_CURRENT_BINARY_DIR}/fuzz)

function(qv_fuzz_skip reason)
  message(STATUS "Fuzz tests skipped: ${reason}")
  add_test(NAME fuzz_skipped COMMAND ${CMAKE_COMMAND} -E echo "Fuzz tests skipped: ${reason}")
  set_tests_properties(fuzz_skipped PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")
endfunction()

if(NOT QV_BUILD_FUZZ)
  qv_fuzz_skip("QV_BUILD_FUZZ is OFF")
  return()
endif()
find_program(QV_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(NOT QV_CLANGXX)
  qv_fuzz_skip("clang++ not found (install clang and libclang-rt-dev)")
  return()
endif()

# A probe: clang alone is not enough, libFuzzer's runtime must be there too.
set(QV_FUZZ_FLAGS -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
file(MAKE_DIRECTORY ${QV_FUZZ_DIR})
file(WRITE ${QV_FUZZ_DIR}/probe.cpp
  "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }\n")
execute_process(COMMAND ${QV_CLANGXX} ${QV_FUZZ_FLAGS} ${QV_FUZZ_DIR}/probe.cpp -o ${QV_FUZZ_DIR}/probe
  RESULT_VARIABLE qv_fuzz_probe OUTPUT_QUIET ERROR_QUIET)
if(NOT qv_fuzz_probe EQUAL 0)
  qv_fuzz_skip("${QV_CLANGXX} cannot link -fsanitize=fuzzer (install libclang-rt-dev)")
  return()
endif()

set(QV_FUZZ_SOURCES
  ${CMAKE_SOURCE_DIR}/src/native/pak/pak_format.cpp
  ${CMAKE_SOURCE_DIR}/src/native/pak/pak_reader.cpp
  ${CMAKE_SOURCE_DIR}/src/native/datatable/table_file.cpp
  ${CMAKE_SOURCE_DIR}/src/util/error.cpp
  ${CMAKE_SOURCE_DIR}/src/util/file.cpp
  ${CMAKE_SOURCE_DIR}/src/util/file_replace.cpp
  ${CMAKE_SOURCE_DIR}/src/util/hash.cpp
  ${CMAKE_SOURCE_DIR}/src/util/quote.cpp
  ${CMAKE_SOURCE_DIR}/src/util/unicode.cpp)
file(GLOB QV_FUZZ_HEADERS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/util/*.h ${CMAKE_SOURCE_DIR}/src/native/pak/*.h ${CMAKE_SOURCE_DIR}/src/native/datatable/*.h)
set(QV_FUZZ_LIBS ${ICU_I18N_LIBRARY} ${ICU_UC_LIBRARY} ${ICU_DATA_LIBRARY} ${OPENSSL_CRYPTO_LIBRARY})

add_test(NAME fuzz_corpus_dirs COMMAND ${CMAKE_COMMAND} -E make_directory
  ${QV_FUZZ_DIR}/pak_corpus ${QV_FUZZ_DIR}/table_corpus)
set_tests_properties(fuzz_corpus_dirs PROPERTIES FIXTURES_SETUP qv_fuzz_dirs)

set(QV_FUZZ_PROGRAMS)
foreach(target pak table)
  set(program ${QV_FUZZ_DIR}/${target}_fuzz)
  add_custom_command(OUTPUT ${program}
    COMMAND ${QV_CLANGXX} ${QV_FUZZ_FLAGS} -I${CMAKE_SOURCE_DIR}/src
            ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${target}_fuzz.cpp ${QV_FUZZ_SOURCES} ${QV_FUZZ_LIBS} -o ${program}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/${target}_fuzz.cpp ${QV_FUZZ_SOURCES} ${QV_FUZZ_HEADERS}
    COMMENT "Building fuzz program ${target}_fuzz with clang"
    VERBATIM)
  list(APPEND QV_FUZZ_PROGRAMS ${program})
  # Short bounded run: the writer's goldens seed the corpus; new inputs go to the build tree.
  add_test(NAME fuzz_${target}
    COMMAND ${program} -max_total_time=10 -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1
            -artifact_prefix=${QV_FUZZ_DIR}/${target}-
            ${QV_FUZZ_DIR}/${target}_corpus ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/fuzz/${target})
  set_tests_properties(fuzz_${target} PROPERTIES FIXTURES_REQUIRED qv_fuzz_dirs TIMEOUT 120
    FAIL_REGULAR_EXPRESSION "ERROR: AddressSanitizer|runtime error:|ERROR: libFuzzer|SUMMARY: ")
endforeach()
add_custom_target(qv_fuzz_programs ALL DEPENDS ${QV_FUZZ_PROGRAMS})
