# Helpers that keep the per-layer build files to one line each.
#
# qir_layer(NAME DEPS lib... SYSTEM_LIBS lib...) builds every source under the
# calling folder into the static library qir_<NAME>. Public headers live in
# <folder>/include/, under a folder that mirrors the source folders
# ("crypto/pgp/pgp.h" for src/crypto/pgp/). DEPS names every layer and macOS
# stand-in library whose headers the layer's sources open, directly or through
# another layer's header; SYSTEM_LIBS the system libraries. A layer is
# compiled with its own headers and the public headers of the libraries it
# names, nothing else: they are linked PRIVATE, so that the link goes on to
# the programs ($<LINK_ONLY:...>) but their own dependencies' headers do not
# come along. An include of a layer not named does not compile, even when
# that layer is linked through another.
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
    target_link_libraries(${tgt} PRIVATE ${L_DEPS} ${L_SYSTEM_LIBS})
    if(QIR_LINK_CHECK)
      add_library(${tgt}_linkcheck SHARED ${PROJECT_SOURCE_DIR}/cmake/linkcheck.cpp)
      target_link_libraries(${tgt}_linkcheck PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${tgt}>")
      target_link_options(${tgt}_linkcheck PRIVATE -Wl,--no-undefined)
    endif()
  else()
    add_library(${tgt} INTERFACE)
    target_include_directories(${tgt} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    foreach(d ${L_DEPS} ${L_SYSTEM_LIBS})
      target_link_libraries(${tgt} INTERFACE "$<LINK_ONLY:${d}>")
    endforeach()
  endif()
  set_property(TARGET ${tgt} PROPERTY QIR_DECLARED ${L_DEPS} ${L_SYSTEM_LIBS})
endfunction()

# Gives TARGET the headers that the layer library LIB is compiled with (its
# own public ones and those of the libraries it names), without linking
# anything more than LIB itself links: a test, fuzz target, benchmark or
# bundle that uses a layer sees what the layer sees.
function(qir_layer_view TARGET SCOPE LIB)
  get_target_property(declared ${LIB} QIR_DECLARED)
  if(NOT declared)
    set(declared "")
  endif()
  foreach(d ${LIB} ${declared})
    if(TARGET ${d})  # a plain library name (dl) brings no headers
      target_include_directories(${TARGET} ${SCOPE} $<TARGET_PROPERTY:${d},INTERFACE_INCLUDE_DIRECTORIES>)
    endif()
  endforeach()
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
