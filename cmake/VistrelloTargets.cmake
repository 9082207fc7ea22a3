# Helpers shared by every subsystem's CMakeLists.

# vistrello_sanitized_program(<target>): in the sanitized build, the program carries the
# runtime settings every program of that build needs (see cmake/sanitized_program.cpp).
function(vistrello_sanitized_program target)
  if(VISTRELLO_SANITIZE OR VISTRELLO_FUZZ)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitized_program.cpp)
  endif()
endfunction()

# vistrello_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>]
#                    [NO_LEAK_CHECK])
# One GoogleTest executable; each test case becomes a CTest test. NO_LEAK_CHECK
# keeps AddressSanitizer and UndefinedBehaviorSanitizer but not the leak check
# at exit in the sanitized build (see the one place that uses it).
function(vistrello_add_test)
  cmake_parse_arguments(T "NO_LEAK_CHECK" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  # Every test carries the leak-checker settings of the sanitized build, and reads English
  # messages whatever the developer's language.
  add_executable(${T_NAME} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/sanitizer_options.cpp
                 ${PROJECT_SOURCE_DIR}/tests/english_messages.cpp)
  vistrello_sanitized_program(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock
                        ${CMAKE_DL_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    VISTRELLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VISTRELLO_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
  # An empty LABELS value would vanish from the list and leave LABELS naming the next
  # property instead, so the leak options below would be lost.
  set(test_properties)
  if(T_LABELS)
    list(APPEND test_properties LABELS "${T_LABELS}")
  endif()
  if(VISTRELLO_SANITIZE)
    # Leaks inside the OpenGL driver stack and other system libraries are not ours.
    set(leak_options "suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")
    if(T_NO_LEAK_CHECK)
      string(APPEND leak_options ":detect_leaks=0")
    endif()
    list(APPEND test_properties ENVIRONMENT "LSAN_OPTIONS=${leak_options}")
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ${test_properties})
endfunction()

# vistrello_add_benchmark(NAME <name> SOURCES <files...> LIBS <targets...>)
function(vistrello_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# vistrello_add_fuzzer(NAME <name> SOURCES <files...> LIBS <targets...>)
function(vistrello_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY VISTRELLO_FUZZERS ${F_NAME})
endfunction()

# Adds every immediate subdirectory of the current source directory that has a
# CMakeLists.txt, in name order, so a new folder needs no edit here.
function(vistrello_add_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# vistrello_install_stripped(<target>): the installed copy of the program (in bin/) loses its
# symbols and debug information, as `cmake --install --strip` does, unless
# VISTRELLO_INSTALL_STRIP is off (an install to debug). The build tree's copy keeps them.
function(vistrello_install_stripped target)
  if(NOT VISTRELLO_INSTALL_STRIP OR NOT CMAKE_STRIP)
    return()
  endif()
  install(CODE "
    set(bin_dir \"${CMAKE_INSTALL_BINDIR}\")
    if(NOT IS_ABSOLUTE \"\${bin_dir}\")
      set(bin_dir \"\${CMAKE_INSTALL_PREFIX}/\${bin_dir}\")
    endif()
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${bin_dir}/$<TARGET_FILE_NAME:${target}>\"
                    RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR \"cannot strip \$ENV{DESTDIR}\${bin_dir}/$<TARGET_FILE_NAME:${target}>\")
    endif()
  ")
endfunction()
