#!/usr/bin/env bash
# Writes the ctest resource file that lends the tests the memory available now:
# every test names the MB it may take (cmake/Tavrix.cmake), and ctest starts no
# more at once than this holds. Without it, a run at high parallelism starts
# more sanitized Qt programs than the memory holds, and the kernel's eviction
# stalls them for tens of seconds, longer than any of their waits.
#   scripts/test-memory.sh <file>
set -euo pipefail
file=$1
available_mb=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
# A tenth stays free for the page cache and for ctest itself; the largest test
# always fits, so that a small machine runs it alone rather than not at all.
largest_mb=1500
slots=$(( available_mb * 9 / 10 ))
(( slots < largest_mb )) && slots=$largest_mb
printf '{"version": {"major": 1, "minor": 0}, "local": [{"memory": [{"id": "0", "slots": %d}]}]}\n' "$slots" > "$file"
