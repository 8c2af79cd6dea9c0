# fenwave_add_test(<name> SOURCES <files...> LIBS <targets...> [GUI] [OWN_MAIN] [TIMEOUT <s>]
#                  [LABELS <more labels...>])
#
# The one way tests are registered: a GoogleTest executable whose cases CTest
# discovers.  GUI tests run under Qt's offscreen platform unless the caller's
# environment names another, and carry the label "gui"; the others carry
# "core" (the sanitizer builds run only those).  Core tests get GoogleTest's
# main unless OWN_MAIN is given; GUI tests link fenwave_qttestmain, which
# creates the QApplication, unless OWN_MAIN is given (the test's main makes it).  LABELS adds labels (for example "jack" for the
# tests that start a JACK server).
function(fenwave_add_test name)
  cmake_parse_arguments(T "GUI;OWN_MAIN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  if(T_GUI AND NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE fenwave_qttestmain)
  elseif(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  # Each case is bounded so one that hangs costs minutes, not the run: two
  # minutes (the longest case takes about 20 s in a sanitizer build on two
  # busy cores), four for those that start a JACK server (a start waits for
  # the other servers' starts).
  if(NOT T_TIMEOUT)
    if("jack" IN_LIST T_LABELS)
      set(T_TIMEOUT 240)
    else()
      set(T_TIMEOUT 120)
    endif()
  endif()
  if(T_GUI)
    set(label gui)
    set(env "QT_QPA_PLATFORM=offscreen")
  else()
    set(label core)
    set(env "")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${label} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
  if(T_LABELS)
    # The discovery passes one value per property: the further labels are
    # set by a file CTest reads after the discovered tests.
    list(PREPEND T_LABELS ${label})
    set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${labels_file}
      "foreach(t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${T_LABELS}\")\nendforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
  endif()
endfunction()
