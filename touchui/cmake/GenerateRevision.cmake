# Writes the source revision of the checkout into a C++ file, touching it only
# when the revision changed so that a rebuild without a new commit stays cheap.
execute_process(COMMAND git rev-parse HEAD
                WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE revision
                OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET
                RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT revision MATCHES "^[0-9a-f]+$")
  set(revision "0000000000000000000000000000000000000000")
endif()
set(content "#include \"Revision.h\"\n\nconst char *Revision::SourceRevision()\n{\n    return \"${revision}\";\n}\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUTPUT} "${content}")
endif()
