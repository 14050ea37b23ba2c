# velmo_subsystem(<name> [DEPS libs...])
# Builds every .cpp/.c below src/<name>/ into the static library velmo_<name>.
function(velmo_subsystem name)
  cmake_parse_arguments(V "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  if(NOT srcs)
    # A subsystem whose folder holds no source yet still yields a library.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/velmo_${name}_empty.cpp)
    file(WRITE ${stub} "// ${name}: no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(velmo_${name} STATIC ${srcs})
  target_include_directories(velmo_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(velmo_${name} PUBLIC ${V_DEPS})
  set_property(GLOBAL APPEND PROPERTY VELMO_LIBS velmo_${name})
endfunction()

# velmo_tests(<subsystem> [DEPS libs...])
# Every tests/<subsystem>/test_*.cpp becomes one GoogleTest executable
# <subsystem>_<stem>, registered with CTest under the subsystem's label.
function(velmo_tests sub)
  cmake_parse_arguments(V "" "" "DEPS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  file(GLOB extra CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support_*.cpp)
  foreach(f ${files})
    get_filename_component(stem ${f} NAME_WE)
    string(REGEX REPLACE "^test_" "" stem ${stem})
    set(exe ${sub}_${stem})
    add_executable(${exe} ${f} ${extra})
    target_link_libraries(${exe} PRIVATE velmo_testmain velmo_testsupport ${V_DEPS})
    set_target_properties(${exe} PROPERTIES ENABLE_EXPORTS ON)
    add_test(NAME ${exe} COMMAND ${exe})
    set_tests_properties(${exe} PROPERTIES LABELS ${sub} TIMEOUT 600
      ENVIRONMENT "VELMO_SOURCE_DIR=${CMAKE_SOURCE_DIR};VELMO_BUILD_DIR=${CMAKE_BINARY_DIR}")
  endforeach()
endfunction()
