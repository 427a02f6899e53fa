# Writes a C++ source defining one std::string_view that holds a text file's
# bytes, so a script kept as its own file is compiled into the program:
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DHEADER=dir/name.hpp -DNAMESPACE=ns -DNAME=kName -P EmbedText.cmake
# HEADER declares the name (extern const std::string_view). With -DREQUIRE=text
# the file must contain that text exactly once (a placeholder the program fills
# in); several texts are separated by "|". The output is only rewritten when it changes, so an unchanged file
# compiles nothing again.
foreach(arg INPUT OUTPUT HEADER NAMESPACE NAME)
  if(NOT DEFINED ${arg})
    message(FATAL_ERROR "EmbedText.cmake needs -D${arg}=")
  endif()
endforeach()
file(READ "${INPUT}" text)
# A raw string literal ends at the first )delimiter" it meets.
set(delimiter "vorn_embedded")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains )${delimiter}\" and cannot be embedded as it is")
endif()
if(DEFINED REQUIRE)
  string(REPLACE "|" ";" required "${REQUIRE}")
  foreach(placeholder IN LISTS required)
    string(FIND "${text}" "${placeholder}" first)
    string(FIND "${text}" "${placeholder}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
      message(FATAL_ERROR "${INPUT} must contain ${placeholder} exactly once")
    endif()
  endforeach()
endif()
file(RELATIVE_PATH shown "${CMAKE_CURRENT_LIST_DIR}/.." "${INPUT}")
file(WRITE "${OUTPUT}.new" "// Made at build time from ${shown}; do not edit.
#include \"${HEADER}\"

namespace ${NAMESPACE} {

const std::string_view ${NAME} = R\"${delimiter}(${text})${delimiter}\";

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
