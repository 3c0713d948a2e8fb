# cmake -DSRC=<src folder> -DSTAMP=<file> -P check_include_paths.cmake
# Fails, naming each file and line, when an include under SRC is written with "../": such a
# path reaches a folder around the include path that the layer is given. Touches STAMP otherwise.
file(GLOB_RECURSE files ${SRC}/*.cpp ${SRC}/*.hpp ${SRC}/*.h)
set(found "")
foreach(f ${files})
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]*\\.\\./")
  foreach(line IN LISTS lines)
    file(RELATIVE_PATH rel ${SRC} ${f})
    string(APPEND found "  src/${rel}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes written with ../ (name the layer's folder instead):\n${found}")
endif()
file(TOUCH ${STAMP})
