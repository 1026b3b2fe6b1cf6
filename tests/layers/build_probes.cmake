# Builds the two probe layers of this folder in BUILD_DIR: the one that names
# crypto must build, the one that does not must fail on the include of the
# crypto header, and on nothing else.
function(build target out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${target}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE text)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${text}" PARENT_SCOPE)
endfunction()

build(qir_layerprobe_named rc text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the probe layer that names crypto does not build:\n${text}")
endif()
build(qir_layerprobe_unnamed rc text)
if(rc EQUAL 0)
  message(FATAL_ERROR "the probe layer that does not name crypto built: its include of crypto compiled")
endif()
if(NOT text MATCHES "crypto/digest/sha1\\.h'?:? (No such file or directory|file not found)")
  message(FATAL_ERROR "the probe layer that does not name crypto failed for another reason:\n${text}")
endif()
message(STATUS "refused as it should be: the include of crypto/digest/sha1.h in a layer that names only trustlist")
