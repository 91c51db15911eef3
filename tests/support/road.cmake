# For test programs that use tests/support/road.h: the helper, its launcher and the package tools the helper
# runs, built before the program and named to it.
function(zv_road_support target)
  target_compile_definitions(${target} PRIVATE ZV_HELPER_BIN="$<TARGET_FILE:com.zevaudio.vand.helper>"
                                               ZV_LAUNCHER_BIN="$<TARGET_FILE:zv-helper-launcher>")
  add_dependencies(${target} com.zevaudio.vand.helper zv-helper-launcher zv_tool_pkgutil zv_tool_spctl
                   zv_tool_installer)
endfunction()
