# Helpers that keep the per-layer build files to one line each.
#
# qir_layer(NAME DEPS dep...) builds src/<dir>/*.cpp (recursively, but not into
# sub-folders that have a CMakeLists.txt of their own) into the static library
# qir_<NAME>. Public headers live in src/<dir>/include/<NAME>/. A layer links
# only the layers named in DEPS, so a call in the wrong direction does not link
# and an include in the wrong direction does not compile.

set_property(GLOBAL PROPERTY QIR_LAYERS "")

function(qir_layer NAME)
  cmake_parse_arguments(L "" "" "DEPS;SYSTEM_LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  # Leave out sources of nested layers.
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(n ${nested})
    get_filename_component(ndir ${n} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${ndir}/")
  endforeach()
  set(tgt qir_${NAME})
  if(srcs)
    add_library(${tgt} STATIC ${srcs})
    target_include_directories(${tgt} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${tgt} PUBLIC ${L_DEPS} PRIVATE ${L_SYSTEM_LIBS})
  else()
    add_library(${tgt} INTERFACE)
    target_include_directories(${tgt} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${tgt} INTERFACE ${L_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY QIR_LAYERS ${tgt})
endfunction()

# Reads "// ctest-property: NAME VALUE..." lines of a test source into a list
# usable as PROPERTIES of gtest_discover_tests (e.g. RESOURCE_LOCK tmp_mivra).
function(qir_source_properties SRC OUT)
  file(STRINGS ${SRC} lines REGEX "^// ctest-property: ")
  set(props "")
  foreach(l ${lines})
    string(REGEX REPLACE "^// ctest-property: *" "" l "${l}")
    separate_arguments(parts UNIX_COMMAND "${l}")
    list(APPEND props ${parts})
  endforeach()
  set(${OUT} "${props}" PARENT_SCOPE)
endfunction()
