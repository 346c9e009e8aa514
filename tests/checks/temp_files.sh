#!/bin/sh
# temp_files.sh DIR: fails when the suite's temporary folder DIR holds
# anything after a run (every test removes its own folder when it passes),
# and lists what was left, the folders of the tests that left it first.
set -eu
dir=$1
[ -d "$dir" ] || { echo "temp_files: $dir is missing: the run did not start with it" >&2; exit 1; }
left=$(find "$dir" -mindepth 1 | head -n 200)
[ -z "$left" ] && exit 0
echo "temp_files: the suite left files in $dir:" >&2
echo "$left" >&2
exit 1
