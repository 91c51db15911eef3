# Build step: the page as the application serves it, in OUT. The page's modules are joined into one classic
# script, app.js, in their import order and strict as modules are, and index.html loads it as that.
# Everything else is copied as it is. The web view fetches a module graph one level at a time, and a module,
# even joined, most often ran only after the page's first paint: 100 to 250 ms of every start before the
# page could ask the application for anything. A classic script in the head runs as soon as it arrives.
# The page names the maker's site by its host, which only the build knows: it is written into index.html's
# site-host meta tag.
# Usage: cmake -DESBUILD=<esbuild> -DSOURCE=<page folder> -DOUT=<folder> -DSITE_HOST=<host> -P join_page.cmake
file(REMOVE_RECURSE "${OUT}")
file(COPY "${SOURCE}/" DESTINATION "${OUT}" PATTERN "*.js" EXCLUDE)
execute_process(
  COMMAND "${ESBUILD}" "${SOURCE}/app.js" --bundle --format=iife --charset=utf8 "--banner:js=\"use strict\";"
          --log-level=warning "--outfile=${OUT}/app.js"
  RESULT_VARIABLE _status)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "esbuild could not join the page's modules")
endif()
file(READ "${OUT}/index.html" _html)
set(_module_tag "<script type=\"module\" src=\"app.js\"></script>")
string(FIND "${_html}" "${_module_tag}" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "index.html does not load app.js as ${_module_tag}")
endif()
string(REPLACE "${_module_tag}" "<script src=\"app.js\"></script>" _html "${_html}")
string(REGEX MATCH "<meta name=\"site-host\" content=\"[^\"]*\">" _site_tag "${_html}")
if(_site_tag STREQUAL "" OR NOT SITE_HOST MATCHES "^[A-Za-z0-9.-]+$")
  message(FATAL_ERROR "index.html has no site-host meta tag, or the site host '${SITE_HOST}' is not a host name")
endif()
string(REPLACE "${_site_tag}" "<meta name=\"site-host\" content=\"${SITE_HOST}\">" _html "${_html}")
file(WRITE "${OUT}/index.html" "${_html}")
