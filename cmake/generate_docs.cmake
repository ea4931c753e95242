# Runs zephlora to print its manual page and completion scripts into OUT.
file(MAKE_DIRECTORY ${OUT})
set(ENV{ASAN_OPTIONS} detect_leaks=0)
foreach(pair "man-page;zephlora.1" "completion;bash;zephlora.bash" "completion;zsh;_zephlora"
             "completion;fish;zephlora.fish")
  list(POP_BACK pair file)
  execute_process(COMMAND ${ZEPHLORA} ${pair} OUTPUT_FILE ${OUT}/${file}.new
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "zephlora ${pair} failed: ${result}")
  endif()
  file(RENAME ${OUT}/${file}.new ${OUT}/${file})
endforeach()
