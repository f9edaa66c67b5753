# Sanitizer trees (make sanitize): SANITIZE=address builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, SANITIZE=thread with ThreadSanitizer. Any report ends the program,
# so a test that triggers one fails.
set(SANITIZE "" CACHE STRING "Sanitizers to build with: address (ASan + UBSan), thread (TSan) or empty")
if(SANITIZE STREQUAL "address")
  # The instrumentation confuses GCC's may-be-uninitialized analysis (false warnings in libstdc++).
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                      -Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
elseif(SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT SANITIZE STREQUAL "")
  message(FATAL_ERROR "SANITIZE must be address, thread or empty, not '${SANITIZE}'")
endif()
