# Firmware build rules: one library archive per flavour, one image per program and layout.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_EXECUTABLE_SUFFIX ".elf")

set(QN48_BOARD_DIR "${CMAKE_SOURCE_DIR}/qn48lib/boards/qn48vx220-dev")
set(QN48_LAYOUTS sram sdram norflash)

add_compile_options(
  -mcpu=arm926ej-s -marm
  -ffreestanding -fno-builtin -ffunction-sections -fdata-sections
  -Wall -Wextra
  "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti;-fno-threadsafe-statics;-fno-use-cxa-atexit>")

# Flavours: debug has every trace level and the checks; release has info to fatal, no checks.
set(QN48_FLAVOUR_OPTIONS_debug -O0 -g)
set(QN48_FLAVOUR_DEFINES_debug QN48_TRACE_LEVEL=5 QN48_CHECKS=1)
set(QN48_FLAVOUR_OPTIONS_release -O2 -g)
set(QN48_FLAVOUR_DEFINES_release QN48_TRACE_LEVEL=4 QN48_CHECKS=0)

# Each source learns the module path it is reported under by SANITY.
function(qn48_module_names prefix)
  foreach(src IN LISTS ARGN)
    get_filename_component(abs "${src}" ABSOLUTE)
    if(prefix STREQUAL "library")
      file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${abs}")
      string(REGEX REPLACE "\\.[^./]+$" "" rel "${rel}")
      set(name "../${rel}")
    else()
      get_filename_component(name "${src}" NAME_WE)
    endif()
    set_property(SOURCE "${src}" APPEND PROPERTY COMPILE_DEFINITIONS "QN48_MODULE=\"${name}\"")
  endforeach()
endfunction()

function(qn48_flavour_settings target flavour)
  target_compile_options(${target} PRIVATE ${QN48_FLAVOUR_OPTIONS_${flavour}})
  target_compile_definitions(${target} PRIVATE ${QN48_FLAVOUR_DEFINES_${flavour}})
endfunction()

# qn48_program(NAME <name> FLAVOUR debug|release LAYOUTS <layouts...> SOURCES <files...>
#              [LIBC <symbols taken from the C library>])
# builds <name>-<layout>.elf, .bin and .map in QN48_IMAGE_DIR (build/images, or
# build/test-images for tests/firmware).
function(qn48_program)
  cmake_parse_arguments(P "" "NAME;FLAVOUR" "LAYOUTS;SOURCES;LIBC" ${ARGN})
  qn48_module_names(program ${P_SOURCES})
  foreach(layout IN LISTS P_LAYOUTS)
    set(t ${P_NAME}-${layout})
    set(script "${QN48_BOARD_DIR}/${layout}.ld")
    add_executable(${t} ${P_SOURCES})
    qn48_flavour_settings(${t} ${P_FLAVOUR})
    target_include_directories(${t} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
    set_target_properties(${t} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY "${QN48_IMAGE_DIR}"
      LINK_DEPENDS "${script}")
    # libc is searched ahead of the objects while only the LIBC names are asked for, so
    # those come from it and everything else still from qn48lib.
    set(libc)
    if(P_LIBC)
      list(TRANSFORM P_LIBC PREPEND "-Wl,--undefined=" OUTPUT_VARIABLE libc)
      list(APPEND libc -lc)
    endif()
    target_link_options(${t} PRIVATE
      -mcpu=arm926ej-s -marm -nostartfiles -nostdlib
      -Wl,--gc-sections -Wl,-u,resetHandler
      "-Wl,-Map=${QN48_IMAGE_DIR}/${t}.map" "-T${script}" ${libc})
    target_link_libraries(${t} PRIVATE qn48lib_${P_FLAVOUR} gcc)
    add_custom_command(TARGET ${t} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} -O binary "$<TARGET_FILE:${t}>" "${QN48_IMAGE_DIR}/${t}.bin"
      COMMAND ${CMAKE_SIZE} "$<TARGET_FILE:${t}>"
      VERBATIM)
  endforeach()
endfunction()
