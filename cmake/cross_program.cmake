# korvanel_add_cross_program(NAME
#     COMPILER <c++ driver>     compiles every source and links the program
#     COMPILE_FLAGS <flags...>  for the C++ sources
#     ASSEMBLE_FLAGS <flags...> for the .S sources
#     RESOURCE_COMPILER <windres> for the .rc sources (Windows resources),
#     RESOURCE_DEPENDS <files...> the files the .rc sources name
#     LINK_FLAGS <flags...>     for the link, after the objects (libraries too)
#     LINK_DEPENDS <files...>   files the link reads (a linker script)
#     SOURCES <files...>        relative to the source root, or absolute
#     OUTPUT <file>)
#
# Builds a program for another system with a compiler of its own: the host
# compiler's flags and options never reach it, since every object is compiled
# by a custom command with the given flags. Objects mirror the sources' paths
# under <build>/objects/NAME/ (generated sources under generated/). Adds the
# target NAME, built by ALL, whose property KORVANEL_PROGRAM is OUTPUT.

function(korvanel_add_cross_program name)
  cmake_parse_arguments(ARG "" "COMPILER;RESOURCE_COMPILER;OUTPUT"
                        "COMPILE_FLAGS;ASSEMBLE_FLAGS;LINK_FLAGS;LINK_DEPENDS;RESOURCE_DEPENDS;SOURCES"
                        ${ARGN})
  set(object_dir ${CMAKE_BINARY_DIR}/objects/${name})
  # The commands' flags, kept in a file that changes only when they do, so
  # that new flags rebuild what they apply to.
  set(flags_file ${object_dir}/flags)
  file(CONFIGURE OUTPUT ${flags_file}
       CONTENT "${ARG_COMPILER}\n${ARG_COMPILE_FLAGS}\n${ARG_ASSEMBLE_FLAGS}\n${ARG_LINK_FLAGS}\n")
  set(objects)
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${source})
    if(relative MATCHES "^\\.\\./")
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${source})
    else()
      set(relative generated/${relative})
    endif()
    set(object ${object_dir}/${relative}.o)
    get_filename_component(directory ${object} DIRECTORY)
    file(MAKE_DIRECTORY ${directory})
    if(source MATCHES "\\.rc$")
      get_filename_component(source_dir ${source} DIRECTORY)
      add_custom_command(
        OUTPUT ${object}
        COMMAND ${ARG_RESOURCE_COMPILER} --include-dir ${source_dir} -i ${source} -o ${object}
        DEPENDS ${source} ${ARG_RESOURCE_DEPENDS} ${flags_file}
        COMMENT "Compiling ${relative} for ${name}"
        VERBATIM)
      list(APPEND objects ${object})
      continue()
    endif()
    if(source MATCHES "\\.S$")
      set(flags ${ARG_ASSEMBLE_FLAGS})
    else()
      set(flags ${ARG_COMPILE_FLAGS})
    endif()
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${ARG_COMPILER} ${flags} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source} ${flags_file}
      DEPFILE ${object}.d
      COMMENT "Compiling ${relative} for ${name}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()

  get_filename_component(output_dir ${ARG_OUTPUT} DIRECTORY)
  get_filename_component(output_name ${ARG_OUTPUT} NAME)
  add_custom_command(
    OUTPUT ${ARG_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
    COMMAND ${ARG_COMPILER} -o ${ARG_OUTPUT} ${objects} ${ARG_LINK_FLAGS}
    DEPENDS ${objects} ${ARG_LINK_DEPENDS} ${flags_file}
    COMMENT "Linking ${output_name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${ARG_OUTPUT})
  set_property(TARGET ${name} PROPERTY KORVANEL_PROGRAM ${ARG_OUTPUT})
endfunction()
