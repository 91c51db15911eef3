# The helper's socket in demo and test builds, and the check every build's socket passes.

# A Unix socket's path holds at most 107 bytes, which a build folder in a clone a few folders deep passes, so
# the socket lies outside it: in a folder of root's under /run (only root may make names there, as in
# production), named after the build folder, so that two builds on one machine never share a helper.
function(zv_local_helper_socket out build_dir profile)
  string(SHA256 hash "${build_dir}")
  string(SUBSTRING "${hash}" 0 12 hash)
  set(${out} "/run/zevvand-${profile}-${hash}/com.zevaudio.vand.helper.sock" PARENT_SCOPE)
endfunction()

# bind() refuses a longer path (ENAMETOOLONG): a helper that could never listen is no build's choice.
function(zv_check_helper_socket path)
  string(LENGTH "${path}" bytes)
  if(bytes GREATER 107 OR NOT IS_ABSOLUTE "${path}")
    message(FATAL_ERROR "ZV_HELPER_SOCKET must be an absolute path of at most 107 bytes, as a Unix socket's "
      "path is: '${path}' has ${bytes}")
  endif()
endfunction()
