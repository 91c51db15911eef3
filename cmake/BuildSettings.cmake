# Every constant the programs are built with comes from here: one generated header, nothing read at run time.
#
# Profiles:
#   demo (default), test: throw-away signing keys, a private CA and server certificates are made in the build
#     folder; the site and storage hosts are routed to a loopback port so that host names, port 443, TLS
#     verification and the trusted-host rules stay exactly as in production.
#   production: the maker's keys, signing context, team identifier and site host must be given; the built-in
#     roots are Debian's CA bundle. The platform's trust anchor for packages and code signatures and the
#     notary's public key are given as PEM files; nothing private is ever part of the build.

include("${CMAKE_CURRENT_LIST_DIR}/HelperSocket.cmake")

set(ZV_PROFILE "demo" CACHE STRING "Build profile: demo, test or production")
set_property(CACHE ZV_PROFILE PROPERTY STRINGS demo test production)
if(NOT ZV_PROFILE MATCHES "^(demo|test|production)$")
  message(FATAL_ERROR "ZV_PROFILE must be demo, test or production, not '${ZV_PROFILE}'")
endif()

set(_devkeys "${CMAKE_BINARY_DIR}/devkeys")

# The application's identifier: its bundle's, its code signature's, and the one its update packages declare.
set(ZV_APP_IDENTIFIER "com.zevaudio.vand")

if(ZV_PROFILE STREQUAL "production")
  set(_missing "")
  foreach(var ZV_SITE_HOST ZV_STORAGE_HOST_1 ZV_STORAGE_HOST_2 ZV_MANIFEST_KEY_A ZV_MANIFEST_KEY_B
              ZV_SIGNING_CONTEXT ZV_MAKER_TEAM_ID ZV_PLATFORM_ROOT ZV_NOTARY_PUBLIC_KEY)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
      list(APPEND _missing ${var})
    endif()
  endforeach()
  if(_missing)
    string(REPLACE ";" ", " _missing "${_missing}")
    message(FATAL_ERROR "The production profile needs the maker's settings; missing: ${_missing}. "
      "Pass them with -D (keys as 64 hexadecimal digits, the signing context as its 20 printable characters, "
      "the platform root and the notary key as paths of PEM files).")
  endif()
  set(_default_roots "/etc/ssl/certs/ca-certificates.crt")
  set(_default_prefix "")
  set(_default_socket "/var/run/com.zevaudio.vand.helper.sock")
  set(_default_port 0)
else()
  find_program(OPENSSL_TOOL openssl REQUIRED)
  file(MAKE_DIRECTORY "${_devkeys}")
  execute_process(
    COMMAND sh "${CMAKE_SOURCE_DIR}/cmake/make-dev-keys.sh" "${_devkeys}"
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "Could not make the development keys and certificates: ${_err}")
  endif()
  file(READ "${_devkeys}/manifest-a.pub.hex" _key_a)
  file(READ "${_devkeys}/manifest-b.pub.hex" _key_b)
  string(STRIP "${_key_a}" _key_a)
  string(STRIP "${_key_b}" _key_b)
  set(ZV_SITE_HOST "zevaudio.example" CACHE STRING "Host of the maker's web site (16 characters)")
  set(ZV_STORAGE_HOST_1 "dl1.zevaudio.example" CACHE STRING "First download-storage host")
  set(ZV_STORAGE_HOST_2 "dl2.zevaudio.example" CACHE STRING "Second download-storage host")
  set(ZV_MANIFEST_KEY_A "${_key_a}" CACHE STRING "Public key manifest-20261115-a, hex")
  set(ZV_MANIFEST_KEY_B "${_key_b}" CACHE STRING "Public key manifest-20261115-b, hex")
  set(ZV_SIGNING_CONTEXT "ZEV-VAND-MANIFEST-V1" CACHE STRING "Signing context: 20 printable characters")
  set(ZV_MAKER_TEAM_ID "ZEVAUD1234" CACHE STRING "The maker's team identifier")
  set(_default_roots "${_devkeys}/ca.pem")
  set(_default_prefix "${CMAKE_BINARY_DIR}/demo-root")
  zv_local_helper_socket(_default_socket "${CMAKE_BINARY_DIR}" "${ZV_PROFILE}")
  set(_default_port 48443)
  # Build folders configured before kept the socket under the build folder: move them to the new place.
  if(ZV_HELPER_SOCKET STREQUAL "${CMAKE_BINARY_DIR}/demo-root/run/com.zevaudio.vand.helper.sock")
    unset(ZV_HELPER_SOCKET CACHE)
  endif()
endif()

set(ZV_ROOT_CERTIFICATES "${_default_roots}" CACHE FILEPATH "PEM bundle embedded as the only trusted roots")
set(ZV_ROOT_PREFIX "${_default_prefix}" CACHE PATH "Folder under which the system folders live (empty: /)")
set(ZV_HELPER_SOCKET "${_default_socket}" CACHE FILEPATH "The helper's Unix-domain socket")
zv_check_helper_socket("${ZV_HELPER_SOCKET}")
set(ZV_SITE_PORT "${_default_port}" CACHE STRING "Loopback port the site and storage hosts are routed to (0: none)")
# The package tools are programs of the project, installed in a folder of the application's own (never over
# a system path); demo and test builds use the build's copies.
if(ZV_PROFILE STREQUAL "production")
  set(_tools_dir "/usr/libexec/zev-vand")
else()
  set(_tools_dir "${CMAKE_BINARY_DIR}/pkgtools/bin")
endif()
foreach(tool pkgutil spctl installer)
  string(TOUPPER "${tool}" _upper)
  # Build folders configured before the tools existed cached the system path: move them to the tools.
  if(ZV_TOOL_${_upper} STREQUAL "/usr/sbin/${tool}")
    unset(ZV_TOOL_${_upper} CACHE)
  endif()
  set(ZV_TOOL_${_upper} "${_tools_dir}/${tool}" CACHE FILEPATH "The ${tool} stand-in")
endforeach()
set(ZV_TOOL_TAR "/usr/bin/bsdtar" CACHE FILEPATH "tar (bsdtar reads xar packages)")
# No real browser can reach the demo site's host name, which only the programs route to loopback: the demo
# opens the sign-in page in a stand-in browser that hands every other address on to xdg-open.
set(_default_open "/usr/bin/xdg-open")
if(ZV_PROFILE STREQUAL "demo")
  set(_default_open "${CMAKE_BINARY_DIR}/devsite/zev-vand-demo-browser")
endif()
set(ZV_TOOL_OPEN "${_default_open}" CACHE FILEPATH "Opens addresses and files in the user's programs")
set(ZV_TOOL_PKEXEC "/usr/bin/pkexec" CACHE FILEPATH "Asks for the administrator before the helper's registration")
set(ZV_TOOL_SYSTEMCTL "/usr/bin/systemctl" CACHE FILEPATH "Installs and enables the helper's units")
set(ZV_TOOL_SH "/bin/sh" CACHE FILEPATH "Runs the fixed registration script")
set(ZV_TOOL_INSTALL "/usr/bin/install" CACHE FILEPATH "Copies the helper's units and executable into place")
set(ZV_TOOL_SOCKET_ACTIVATE "/usr/bin/systemd-socket-activate" CACHE FILEPATH
    "Demo and test builds: starts the helper on its socket's first connection")

if(ZV_PROFILE STREQUAL "production" AND NOT ZV_SITE_PORT EQUAL 0)
  message(FATAL_ERROR "The production profile never routes hosts to loopback: leave ZV_SITE_PORT at 0")
endif()

string(LENGTH "${ZV_SITE_HOST}" _len)
if(NOT _len EQUAL 16)
  message(FATAL_ERROR "ZV_SITE_HOST must have 16 characters: '${ZV_SITE_HOST}' has ${_len}")
endif()
string(LENGTH "${ZV_SIGNING_CONTEXT}" _len)
if(NOT _len EQUAL 20)
  message(FATAL_ERROR "ZV_SIGNING_CONTEXT must have 20 printable characters (the line feed is added)")
endif()
foreach(var ZV_MANIFEST_KEY_A ZV_MANIFEST_KEY_B)
  if(NOT "${${var}}" MATCHES "^[0-9a-fA-F]+$")
    message(FATAL_ERROR "${var} must be 64 hexadecimal digits")
  endif()
  string(LENGTH "${${var}}" _len)
  if(NOT _len EQUAL 64)
    message(FATAL_ERROR "${var} must be 64 hexadecimal digits")
  endif()
endforeach()
if(NOT ZV_MAKER_TEAM_ID MATCHES "^[A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9][A-Z0-9]$")
  message(FATAL_ERROR "ZV_MAKER_TEAM_ID must be 10 upper-case letters and digits")
endif()

# The platform's identities: which extensions mark the developer-ID authority and its two kinds of leaf. An
# arc of our own under 2.25 (a UUID as an object identifier), so nothing of another platform is claimed.
set(ZV_MARKER_ARC "2.25.297432192635963343277288098455912372131")
if(NOT ZV_PROFILE STREQUAL "production")
  set(_pki "${_devkeys}/pki")
  execute_process(
    COMMAND sh "${CMAKE_SOURCE_DIR}/cmake/make-dev-pki.sh" "${_pki}" "${ZV_MAKER_TEAM_ID}" "${ZV_MARKER_ARC}"
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "Could not make the development platform root and identities: ${_err}")
  endif()
  # A new identity in the script reaches build folders made before it.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/cmake/make-dev-pki.sh")
  set(ZV_PLATFORM_ROOT "${_pki}/platform-root.pem" CACHE FILEPATH "The platform's root certificate (PEM)")
  set(ZV_NOTARY_PUBLIC_KEY "${_pki}/notary.pub.pem" CACHE FILEPATH "The platform notary's public key (PEM)")
endif()
foreach(var ZV_PLATFORM_ROOT ZV_NOTARY_PUBLIC_KEY)
  if(NOT EXISTS "${${var}}")
    message(FATAL_ERROR "${var}: no file at '${${var}}'")
  endif()
endforeach()
file(READ "${ZV_PLATFORM_ROOT}" ZV_PLATFORM_ROOT_PEM)

# The code requirement every caller of the helper must satisfy: signed through the platform's developer-ID
# programme (chain to the platform root, the authority's and the application leaf's markers), by the maker's
# team, as the application. The helper's embedded Info.plist carries the same text.
if(ZV_HELPER_REQUIREMENT MATCHES "anchor apple generic")
  unset(ZV_HELPER_REQUIREMENT CACHE)  # the form of build folders configured before the platform's identities
endif()
set(ZV_HELPER_REQUIREMENT
  "anchor platform and certificate 1[field.${ZV_MARKER_ARC}.1.1] exists and certificate leaf[field.${ZV_MARKER_ARC}.1.3] exists and certificate leaf[subject.OU] = \"${ZV_MAKER_TEAM_ID}\" and identifier \"${ZV_APP_IDENTIFIER}\""
  CACHE STRING "The code requirement that callers of the helper must satisfy")
# Every file of code mapped into a caller of the helper must belong to this user: root in production; demo
# and test builds use the owner of their build folder.
if(ZV_PROFILE STREQUAL "production")
  set(_default_code_owner 0)
else()
  execute_process(COMMAND id -u OUTPUT_VARIABLE _default_code_owner OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(ZV_CODE_OWNER_UID "${_default_code_owner}" CACHE STRING "Owner (uid) of every code file a helper caller maps")
# The group the installed application's executable is setgid to: the kernel then starts it in secure-execution
# mode, which is what the helper recognises it by. Production uses a system group of its own, created when the
# helper is registered; demo and test builds use a dedicated group of their own with no members, which
# scripts/setup creates (a stock group such as `games` may be held by other programs and users, and a member
# of the group can open the executable without the setgid start).
if(ZV_PROFILE STREQUAL "production")
  set(_default_app_group "zevvand")
else()
  set(_default_app_group "zevvand-dev")
endif()
set(ZV_APP_GROUP "${_default_app_group}" CACHE STRING "Group of the application's setgid executable")
file(READ "${ZV_NOTARY_PUBLIC_KEY}" ZV_NOTARY_PUBLIC_KEY_PEM)
if(NOT ZV_PLATFORM_ROOT_PEM MATCHES "-----BEGIN CERTIFICATE-----")
  message(FATAL_ERROR "ZV_PLATFORM_ROOT must be a PEM certificate")
endif()
if(NOT ZV_NOTARY_PUBLIC_KEY_PEM MATCHES "-----BEGIN PUBLIC KEY-----")
  message(FATAL_ERROR "ZV_NOTARY_PUBLIC_KEY must be a PEM public key")
endif()

if(NOT EXISTS "${ZV_ROOT_CERTIFICATES}")
  message(FATAL_ERROR "ZV_ROOT_CERTIFICATES: no file at '${ZV_ROOT_CERTIFICATES}'")
endif()

file(READ "${ZV_ROOT_CERTIFICATES}" ZV_ROOTS_PEM)
if(ZV_PROFILE STREQUAL "production")
  set(ZV_PROFILE_ENUM "Production")
elseif(ZV_PROFILE STREQUAL "test")
  set(ZV_PROFILE_ENUM "Test")
else()
  set(ZV_PROFILE_ENUM "Demo")
endif()

set(_gen "${CMAKE_BINARY_DIR}/generated/include/zv")
configure_file("${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in" "${_gen}/build_settings.h" @ONLY)
# A header of its own: the few places that know the group are rebuilt when it changes, not everything.
configure_file("${CMAKE_SOURCE_DIR}/cmake/app_group.h.in" "${_gen}/app_group.h" @ONLY)
add_library(zv_build_settings INTERFACE)
target_include_directories(zv_build_settings INTERFACE "${CMAKE_BINARY_DIR}/generated/include")

# Private keys and server certificates exist only in demo and test builds, for the local maker site and tests.
if(NOT ZV_PROFILE STREQUAL "production")
  file(READ "${_devkeys}/manifest-a.seed.hex" ZV_DEV_SEED_A)
  file(READ "${_devkeys}/manifest-b.seed.hex" ZV_DEV_SEED_B)
  string(STRIP "${ZV_DEV_SEED_A}" ZV_DEV_SEED_A)
  string(STRIP "${ZV_DEV_SEED_B}" ZV_DEV_SEED_B)
  set(ZV_DEV_KEYS_DIR "${_devkeys}")
  set(ZV_DEV_PKI_DIR "${_pki}")
  configure_file("${CMAKE_SOURCE_DIR}/cmake/dev_settings.h.in" "${CMAKE_BINARY_DIR}/generated/dev/zv/dev_settings.h" @ONLY)
  add_library(zv_dev_settings INTERFACE)
  target_include_directories(zv_dev_settings INTERFACE "${CMAKE_BINARY_DIR}/generated/dev")
  target_link_libraries(zv_dev_settings INTERFACE zv_build_settings)
endif()
