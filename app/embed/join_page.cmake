# Build step: the page as the application serves it, in OUT. The page's modules are joined into one module,
# app.js, in their import order (esbuild); everything else is copied as it is. The web view fetches a module
# graph one level at a time, and each level after the first waited behind the page's first paint: about
# 150 ms of every start before the page could ask the application for anything.
# Usage: cmake -DESBUILD=<esbuild> -DSOURCE=<page folder> -DOUT=<folder> -P join_page.cmake
file(REMOVE_RECURSE "${OUT}")
file(COPY "${SOURCE}/" DESTINATION "${OUT}" PATTERN "*.js" EXCLUDE)
execute_process(
  COMMAND "${ESBUILD}" "${SOURCE}/app.js" --bundle --format=esm --charset=utf8 --log-level=warning
          "--outfile=${OUT}/app.js"
  RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "esbuild could not join the page's modules")
endif()
