#!/bin/sh
# Gives an executable the application's installed form: group GROUP, setgid, mode 2751. A build that may
# not set that group (neither root nor a member) leaves the file as it is and says so.
# Usage: setgid-executable.sh GROUP FILE
set -u
group=$1 file=$2
if chgrp "$group" "$file" 2>/dev/null && chmod 2751 "$file"; then
  exit 0
fi
echo "note: $file is not setgid $group (needs root or membership); the helper will refuse it as a caller" >&2
exit 0
