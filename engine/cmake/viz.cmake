# Colour analysis and visualizer arithmetic round at the single- and double-precision steps the
# code spells out; fused multiply-adds (GCC contracts by default on AArch64) would change the
# last bit of a colour or a band level.
file(GLOB VIZ_EXACT_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/color/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/visualizer/*.cpp)
set_source_files_properties(${VIZ_EXACT_SOURCES} PROPERTIES COMPILE_OPTIONS -ffp-contract=off)
