# The audio pipeline plays through our audio library.
if(TARGET audiolib)
  target_link_libraries(tolvar_core PUBLIC audiolib)
endif()
