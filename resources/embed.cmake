# Writes OUTPUT, a C++ source holding the files of the resource table and registering
# them at start-up. ENTRIES is a list of "type|id|file" items; a type is a text ("GIF")
# or a number (14 for an icon group, 24 for a manifest). The items come joined by "@@".
string(REPLACE "@@" ";" ENTRIES "${ENTRIES}")
set(body "")
set(table "")
set(index 0)
foreach(entry IN LISTS ENTRIES)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 type)
  list(GET parts 1 id)
  list(GET parts 2 file)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char data${index}[] = {\n${bytes}0};\n")
  if(type MATCHES "^[0-9]+$")
    string(APPEND table "    {nullptr, ${type}, nullptr, ${id}, data${index}, ${size}},\n")
  else()
    string(APPEND table "    {L\"${type}\", 0, nullptr, ${id}, data${index}, ${size}},\n")
  endif()
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from the files of resources/ by resources/embed.cmake.
#include \"platform/src/kernel32/resource_table.h\"

namespace {
${body}
const platform::detail::ResourceEntry entries[] = {
${table}};

const bool registered = [] {
  platform::detail::RegisterResources(entries, sizeof entries / sizeof entries[0]);
  return true;
}();
}  // namespace
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
