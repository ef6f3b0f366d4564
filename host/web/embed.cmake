# cmake -DIN=FILE -DOUT=FILE.inc -P embed.cmake: FILE as one C++ raw string
# literal. The delimiter must not occur in the file.
file(READ "${IN}" text)
string(FIND "${text}" ")dgi_web\"" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string delimiter )dgi_web\"")
endif()
file(WRITE "${OUT}.tmp" "R\"dgi_web(${text})dgi_web\"\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
