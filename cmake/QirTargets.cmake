# Helpers that keep the per-layer build files to one line each.
#
# qir_layer(NAME DEPS dep... SYSTEM_LIBS lib...) builds every source under the
# calling folder into the static library qir_<NAME>. Public headers live in
# <folder>/include/, under a folder that mirrors the source folders
# ("crypto/pgp/pgp.h" for src/crypto/pgp/). A layer sees only its own headers
# and those of the layers named in DEPS, so an include in the wrong direction
# does not compile.
#
# With QIR_LINK_CHECK each layer is also linked alone, whole, into a shared
# object against the layers it names and nothing else, with no undefined
# symbol allowed: a call in the wrong direction (through a hand-written
# declaration, say) fails the build.

# Sanitizer runtimes are linked into programs only, so the check is left to
# the builds without sanitizers.
if(QIR_SANITIZE OR QIR_FUZZ OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(qir_link_check_default OFF)
else()
  set(qir_link_check_default ON)
endif()
option(QIR_LINK_CHECK "Link every layer alone against the layers it names" ${qir_link_check_default})

function(qir_layer NAME)
  cmake_parse_arguments(L "" "" "DEPS;SYSTEM_LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(tgt qir_${NAME})
  if(srcs)
    add_library(${tgt} STATIC ${srcs})
    target_include_directories(${tgt} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                      PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${tgt} PUBLIC ${L_DEPS} PRIVATE ${L_SYSTEM_LIBS})
    if(QIR_LINK_CHECK)
      add_library(${tgt}_linkcheck SHARED ${PROJECT_SOURCE_DIR}/cmake/linkcheck.cpp)
      target_link_libraries(${tgt}_linkcheck PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${tgt}>")
      target_link_options(${tgt}_linkcheck PRIVATE -Wl,--no-undefined)
    endif()
  else()
    add_library(${tgt} INTERFACE)
    target_include_directories(${tgt} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${tgt} INTERFACE ${L_DEPS})
  endif()
endfunction()

# The layer library that a test, fuzz target or benchmark at
# <root>/<layer>[/<area>...]/<file> exercises: qir_<layer>_<area> when the
# layer is split into such libraries (the macOS stand-ins), else qir_<layer>.
function(qir_layer_of ROOT FILE OUT)
  file(RELATIVE_PATH rel ${ROOT} ${FILE})
  string(REPLACE "/" ";" parts "${rel}")
  list(GET parts 0 layer)
  set(lib qir_${layer})
  list(LENGTH parts n)
  if(n GREATER 2)
    list(GET parts 1 area)
    if(TARGET qir_${layer}_${area})
      set(lib qir_${layer}_${area})
    endif()
  endif()
  if(NOT TARGET ${lib})
    message(FATAL_ERROR "${FILE}: no layer library ${lib}")
  endif()
  set(${OUT} ${lib} PARENT_SCOPE)
endfunction()

# Reads "// ctest-property: NAME VALUE..." lines of a test source into a list
# usable as PROPERTIES of gtest_discover_tests (e.g. RESOURCE_LOCK tmp_mivra),
# and the values of its LABELS lines into LABELS_OUT: a test may carry several
# labels besides the one its caller gives (the layer), which PROPERTIES cannot
# pass. "// ctest-property: LABELS tsan" puts a test in the ThreadSanitizer run.
function(qir_source_properties SRC OUT LABELS_OUT)
  file(STRINGS ${SRC} lines REGEX "^// ctest-property: ")
  set(props "")
  set(labels "")
  foreach(l ${lines})
    string(REGEX REPLACE "^// ctest-property: *" "" l "${l}")
    separate_arguments(parts UNIX_COMMAND "${l}")
    list(POP_FRONT parts name)
    if(name STREQUAL "LABELS")
      list(APPEND labels ${parts})
    else()
      list(APPEND props ${name} ${parts})
    endif()
  endforeach()
  set(${OUT} "${props}" PARENT_SCOPE)
  set(${LABELS_OUT} "${labels}" PARENT_SCOPE)
endfunction()
