# fenwave_add_test(<name> SOURCES <files...> LIBS <targets...> [GUI] [OWN_MAIN])
#
# The one way tests are registered: a GoogleTest executable whose cases CTest
# discovers.  GUI tests run under Qt's offscreen platform unless the caller's
# environment names another, and carry the label "gui"; the others carry
# "core" (the sanitizer builds run only those).  Core tests get GoogleTest's
# main unless OWN_MAIN is given; GUI tests link fenwave_qttestmain, which
# creates the QApplication.
function(fenwave_add_test name)
  cmake_parse_arguments(T "GUI;OWN_MAIN" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  if(T_GUI)
    target_link_libraries(${name} PRIVATE fenwave_qttestmain)
  elseif(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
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
endfunction()
