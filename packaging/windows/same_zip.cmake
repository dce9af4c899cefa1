# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS): the
# zip written again by same_zip.py, for the same bytes from the same files.
foreach(package ${CPACK_PACKAGE_FILES})
  if(package MATCHES "\\.zip$")
    execute_process(COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/same_zip.py ${package} RESULT_VARIABLE written)
    if(NOT written EQUAL 0)
      message(FATAL_ERROR "${package} could not be written again (python3 ${CMAKE_CURRENT_LIST_DIR}/same_zip.py)")
    endif()
  endif()
endforeach()
