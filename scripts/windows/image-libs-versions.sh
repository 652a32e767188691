#!/usr/bin/env bash
# One line naming the versions of libpng and libjpeg-turbo built into the Windows plug-in, and
# any package built at an older version than the newest one Debian lists (the archive could not
# serve that one's sources):
#     scripts/windows/image-libs-versions.sh [BUILD_DIR]   (default: build/windows)
# e.g. "libpng1.6 1.6.39-2 (NOT the newest listed, 1.6.39-2+deb12u1), libjpeg-turbo 1:2.1.5-2"
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
stamp=${1:-$repo/build/windows}/deps/.image-libs-done
[[ -f "$stamp" ]] || { echo "not built"; exit 0; }

awk 'NR > 1 {
         line = line sep $1 " " $2
         if ($3 == "")
             line = line " (newest listed: not recorded)"
         else if ($3 != $2)
             line = line " (NOT the newest listed, " $3 ")"
         sep = ", "
     }
     END { print line }' "$stamp"
