#!/bin/sh
# Gives an executable the application's installed form: group GROUP, setgid, mode 2751. The group has no
# members, so an ordinary user's build asks the administrator through sudo, without a prompt (scripts/setup
# has asked for the password before the build); a build that may do neither leaves the file as it is and
# says so.
# Usage: setgid-executable.sh GROUP FILE
set -u
group=$1 file=$2
if chgrp "$group" "$file" 2>/dev/null && chmod 2751 "$file"; then
  exit 0
fi
# Both as root: the owner's chmod would drop the setgid bit of a group the owner does not hold.
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null &&
  sudo -n sh -c 'chgrp "$1" "$2" && chmod 2751 "$2"' setgid-executable "$group" "$file" 2>/dev/null; then
  exit 0
fi
echo "note: $file is not setgid $group (needs root, membership or sudo); the helper will refuse it as a caller" >&2
exit 0
