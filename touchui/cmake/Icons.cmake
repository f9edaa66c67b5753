# Renders our SVG glyphs to the 48-pixel PNGs the screens use, one colour per
# variant, and the logo to its image; everything lands in the binary dir and
# is compiled into the program's resources.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

set(TOUCHUI_ICON_VARIANTS
  "play_arrow|#ffffff|round_play_arrow_white_48dp"
  "pause|#ffffff|round_pause_white_48dp"
  "stop|#ffffff|round_stop_white_48dp"
  "skip_previous|#ffffff|round_skip_previous_white_48dp"
  "skip_next|#ffffff|round_skip_next_white_48dp"
  "radio|#ffffff|ic_radio_white_48dp"
  "radio|#5A9BE3|ic_radio_blue_48dp"
  "shuffle|#ffffff|ic_shuffle_white_48dp"
  "shuffle|#5A9BE3|ic_shuffle_blue_48dp"
  "loop|#ffffff|ic_loop_white_48dp"
  "loop|#5A9BE3|ic_loop_blue_48dp"
  "volume_up|#ffffff|baseline_volume_up_white_48"
  "volume_down|#000000|baseline_volume_down_black_48dp"
  "volume_up|#000000|baseline_volume_up_black_48dp"
  "error_outline|#ffffff|round_error_outline_white_48dp"
)

set(TOUCHUI_ICON_PNGS "")
foreach(variant IN LISTS TOUCHUI_ICON_VARIANTS)
  string(REPLACE "|" ";" parts "${variant}")
  list(GET parts 0 glyph)
  list(GET parts 1 COLOR)
  list(GET parts 2 name)
  set(svg ${CMAKE_CURRENT_BINARY_DIR}/icons/${name}.svg)
  set(png ${CMAKE_CURRENT_BINARY_DIR}/icons/${name}.png)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/icons/${glyph}.svg.in ${svg} @ONLY)
  add_custom_command(OUTPUT ${png}
    COMMAND ${RSVG_CONVERT} -w 48 -h 48 -o ${png} ${svg}
    DEPENDS ${svg}
    COMMENT "Rendering icon ${name}.png")
  list(APPEND TOUCHUI_ICON_PNGS ${png})
endforeach()

set(TOUCHUI_LOGO_PNG ${CMAKE_CURRENT_BINARY_DIR}/images/Norvale_logo_v020-07.png)
add_custom_command(OUTPUT ${TOUCHUI_LOGO_PNG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/images
  COMMAND ${RSVG_CONVERT} -w 512 -h 512 -o ${TOUCHUI_LOGO_PNG}
          ${CMAKE_CURRENT_SOURCE_DIR}/images/Norvale_logo_v020-07.svg
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/images/Norvale_logo_v020-07.svg
  COMMENT "Rendering the logo")
