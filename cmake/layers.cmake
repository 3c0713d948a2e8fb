# The walls between the layers of src/ and the linking of everything built on them.
#
# palvin_layer(<folder> [DEPS <layers it includes>...] [LIBS <outside libraries>...]
#              [SOURCES <extra>...] [EXCLUDE <files of the folder left out>...])
# makes library palvin_<folder, "/" as "_"> of the .cpp files under src/<folder> (an INTERFACE
# library when there are none; nothing when the folder does not exist). Its headers are seen
# as "<folder>/..." through build/layers/<name>, which holds only a link to src/<folder>, so an
# include of a layer that is not among DEPS (or theirs) fails. With PALVIN_HEADER_CHECK each
# header of the folder is also compiled on its own against the layer's include path alone
# (object library palvin_<name>_headers, part of every full build).
#
# palvin_link_included(<target> [PUBLIC] [ROOTS <folders>...] FILES <files>... [USES_DEVHOST <var>])
# links <target> to the layers whose headers <files> include, and to the tests/support library
# of each support header they include, following includes of local headers (found beside the
# including file or under ROOTS). <var> is set to TRUE when one of the files names
# PALVIN_DEVHOST. The files are configure dependencies, so a new include relinks.

# The precompiled header of the layers (built once, for palvin_core, and reused by the others
# and the dev host; the window's layer, built with GTK's flags, and the asset table have none).
set(PALVIN_PCH_HEADERS
  <algorithm> <array> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex> <optional>
  <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)

set(PALVIN_LAYERS "")
set(PALVIN_LAYER_FOLDERS "")

# Refuses an include written with "../" anywhere under src/: it would reach around the walls.
file(GLOB_RECURSE PALVIN_ALL_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.hpp ${CMAKE_SOURCE_DIR}/src/*.h)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/include-paths.stamp
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/src -DSTAMP=${CMAKE_BINARY_DIR}/include-paths.stamp
          -P ${CMAKE_SOURCE_DIR}/cmake/check_include_paths.cmake
  DEPENDS ${PALVIN_ALL_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/check_include_paths.cmake
  COMMENT "Checking that no include under src/ is written with ../"
  VERBATIM)
add_custom_target(palvin_include_paths ALL DEPENDS ${CMAKE_BINARY_DIR}/include-paths.stamp)

function(palvin_layer folder)
  cmake_parse_arguments(L "" "" "DEPS;LIBS;SOURCES;EXCLUDE" ${ARGN})
  if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${folder})
    return()
  endif()
  string(REPLACE "/" "_" name ${folder})
  set(stage ${CMAKE_BINARY_DIR}/layers/${name})
  get_filename_component(parent ${stage}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${stage}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${folder} ${stage}/${folder} SYMBOLIC)
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  foreach(x ${L_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_SOURCE_DIR}/src/${folder}/${x})
  endforeach()
  set(deps "")
  foreach(d ${L_DEPS})
    string(REPLACE "/" "_" d ${d})
    if(NOT TARGET palvin_${d})
      message(FATAL_ERROR "layer ${folder}: ${d} is not a layer declared before it")
    endif()
    list(APPEND deps palvin_${d})
  endforeach()
  if(srcs OR L_SOURCES)
    add_library(palvin_${name} STATIC ${srcs} ${L_SOURCES})
    target_include_directories(palvin_${name} PUBLIC ${stage})
    target_link_libraries(palvin_${name} PUBLIC ${deps} ${L_LIBS})
    add_dependencies(palvin_${name} palvin_include_paths)
    if(PALVIN_PCH AND NOT name MATCHES "^(shell|assets)$")
      if(name STREQUAL "core")
        target_precompile_headers(palvin_core PRIVATE ${PALVIN_PCH_HEADERS})
      else()
        target_precompile_headers(palvin_${name} REUSE_FROM palvin_core)
      endif()
      target_compile_options(palvin_${name} PRIVATE ${PALVIN_PCH_WARNING_OPTIONS})
    endif()
  else()
    add_library(palvin_${name} INTERFACE)
    target_include_directories(palvin_${name} INTERFACE ${stage})
    target_link_libraries(palvin_${name} INTERFACE ${deps} ${L_LIBS})
  endif()

  if(PALVIN_HEADER_CHECK)
    file(GLOB_RECURSE headers CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/src/${folder}/*.hpp ${CMAKE_SOURCE_DIR}/src/${folder}/*.h)
    set(checks "")
    foreach(h ${headers})
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/src ${h})
      set(out ${CMAKE_BINARY_DIR}/header-check/${rel}.cpp)
      file(CONFIGURE OUTPUT ${out} CONTENT "#include \"${rel}\"\n")
      list(APPEND checks ${out})
    endforeach()
    if(checks)
      add_library(palvin_${name}_headers OBJECT ${checks})
      target_link_libraries(palvin_${name}_headers PRIVATE palvin_${name})
      target_compile_options(palvin_${name}_headers PRIVATE -O0 -g0)
    endif()
  endif()

  set(PALVIN_LAYERS ${PALVIN_LAYERS} palvin_${name} PARENT_SCOPE)
  set(PALVIN_LAYER_FOLDERS ${PALVIN_LAYER_FOLDERS} ${folder} PARENT_SCOPE)
endfunction()

function(palvin_link_included target)
  cmake_parse_arguments(S "PUBLIC" "USES_DEVHOST" "ROOTS;FILES" ${ARGN})
  set(scope PRIVATE)
  if(S_PUBLIC)
    set(scope PUBLIC)
  endif()
  set(queue ${S_FILES})
  set(seen "")
  set(links "")
  set(devhost FALSE)
  while(queue)
    list(POP_FRONT queue f)
    if(f IN_LIST seen OR NOT EXISTS ${f})
      continue()
    endif()
    list(APPEND seen ${f})
    get_filename_component(here ${f} DIRECTORY)
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"|PALVIN_DEVHOST")
    foreach(line IN LISTS lines)
      if(line MATCHES "PALVIN_DEVHOST")
        set(devhost TRUE)
      endif()
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
        continue()
      endif()
      set(inc ${CMAKE_MATCH_1})
      if(EXISTS ${CMAKE_SOURCE_DIR}/src/${inc})
        # A layer's header: the longest folder of the path that is a layer.
        get_filename_component(dir ${inc} DIRECTORY)
        while(dir)
          if(dir IN_LIST PALVIN_LAYER_FOLDERS)
            string(REPLACE "/" "_" n ${dir})
            list(APPEND links palvin_${n})
            break()
          endif()
          get_filename_component(dir ${dir} DIRECTORY)
        endwhile()
        continue()
      endif()
      foreach(root ${here} ${S_ROOTS})
        set(path ${root}/${inc})
        if(EXISTS ${path} AND NOT IS_DIRECTORY ${path})
          file(REAL_PATH ${path} path)
          get_filename_component(pdir ${path} DIRECTORY)
          get_filename_component(stem ${path} NAME_WE)
          if(pdir STREQUAL "${CMAKE_SOURCE_DIR}/tests/support" AND TARGET palvin_support_${stem})
            if(NOT target STREQUAL "palvin_support_${stem}")
              list(APPEND links palvin_support_${stem})
              get_property(d TARGET palvin_support_${stem} PROPERTY PALVIN_USES_DEVHOST)
              if(d)
                set(devhost TRUE)
              endif()
            endif()
            if(NOT path IN_LIST S_FILES)
              break()  # the library brings what its files need
            endif()
          endif()
          list(APPEND queue ${path})
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES links)
  if(links)
    target_link_libraries(${target} ${scope} ${links})
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${seen})
  set_property(TARGET ${target} PROPERTY PALVIN_USES_DEVHOST ${devhost})
  if(S_USES_DEVHOST)
    set(${S_USES_DEVHOST} ${devhost} PARENT_SCOPE)
  endif()
endfunction()
