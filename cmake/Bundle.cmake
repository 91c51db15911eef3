# Lays out a bundle the way the system expects one and signs it at build time:
#   <OUTPUT>/Contents/Info.plist, Contents/MacOS/<EXE_NAME>, the FILES pairs (source, path below Contents),
#   Contents/_CodeSignature/ (only with SIGN: the code directory and its CMS signature, see
#   cmake/sign-bundle.sh).
# TAMPER appends a byte to the executable after signing: a signature over another executable, for tests.
# SETGID installs the executable as the application's is installed: setgid to ZV_APP_GROUP, mode 2751 (the
# group and its owner may read it, others only run it). Setting the group needs root or membership in it;
# without either the bundle keeps a plain executable, which the helper refuses as a caller.
function(zv_bundle target)
  cmake_parse_arguments(B "TAMPER;SETGID" "OUTPUT;EXECUTABLE;EXE_NAME;INFO_PLIST;IDENTIFIER;TEAM;FLAGS;CERT;KEY;CHAIN"
                        "FILES;SIGN;DEPENDS" ${ARGN})
  set(contents "${B_OUTPUT}/Contents")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp")
  set(commands
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${B_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${contents}/MacOS"
    COMMAND "${CMAKE_COMMAND}" -E copy "$<TARGET_FILE:${B_EXECUTABLE}>" "${contents}/MacOS/${B_EXE_NAME}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${B_INFO_PLIST}" "${contents}/Info.plist")
  set(deps ${B_EXECUTABLE} "${B_INFO_PLIST}" ${B_DEPENDS})
  list(LENGTH B_FILES n)
  if(n GREATER 0)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET B_FILES ${i} src)
      list(GET B_FILES ${j} dest)
      get_filename_component(dest_dir "${contents}/${dest}" DIRECTORY)
      list(APPEND commands COMMAND "${CMAKE_COMMAND}" -E make_directory "${dest_dir}"
                           COMMAND "${CMAKE_COMMAND}" -E copy "${src}" "${contents}/${dest}")
      list(APPEND deps "${src}")
    endforeach()
  endif()
  if(B_CERT)
    list(APPEND commands COMMAND sh "${PROJECT_SOURCE_DIR}/cmake/sign-bundle.sh" "${contents}" "MacOS/${B_EXE_NAME}"
                                 "${B_IDENTIFIER}" "${B_TEAM}" "${B_FLAGS}" "${B_CERT}" "${B_KEY}" "${B_CHAIN}")
    list(APPEND deps "${B_CERT}" "${B_KEY}" "${B_CHAIN}" "${PROJECT_SOURCE_DIR}/cmake/sign-bundle.sh")
  endif()
  if(B_TAMPER)
    list(APPEND commands COMMAND sh -c "printf x >> \"$1\"" sh "${contents}/MacOS/${B_EXE_NAME}")
  endif()
  if(B_SETGID)
    list(APPEND commands COMMAND sh "${PROJECT_SOURCE_DIR}/cmake/setgid-executable.sh" "${ZV_APP_GROUP}"
                                 "${contents}/MacOS/${B_EXE_NAME}")
    list(APPEND deps "${PROJECT_SOURCE_DIR}/cmake/setgid-executable.sh")
  endif()
  add_custom_command(OUTPUT "${stamp}" ${commands} COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
                     DEPENDS ${deps} COMMENT "Bundle ${B_OUTPUT}" VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${stamp}")
endfunction()
