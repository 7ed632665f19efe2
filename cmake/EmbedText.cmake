# cmake -DINPUT=file.cl -DOUTPUT=file.cpp -DNAME=kSymbol -DNAMESPACE=ns -P EmbedText.cmake
# Writes OUTPUT defining `const char* const NAME` (in NAMESPACE) with the bytes of INPUT, so kernel
# texts stay .cl files in the tree and reach the program as string constants at build time.
file(READ "${INPUT}" text)
string(FIND "${text}" ")zelktext\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}.\nnamespace ${NAMESPACE} {\nextern const char* const ${NAME};\nconst char* const ${NAME} = R\"zelktext(${text})zelktext\";\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
