#!/bin/sh
# readme_map.sh ROOT: holds the newcomer's map to the tree. In README.md,
# every row of the module table names the library its folder is built into
# (the velum_area of the nearest CMakeLists.txt above it, or the one whose
# PARTS hold it) and that library's rung in tests/checks/area_edges.txt,
# and the table of rungs lists each library on the rung the ladder gives
# it, every library once.
# Every header of include/ki/ is named once as the public header of a
# module, of a part that is no module of its own, or of a module not built
# yet.
# In src/sesman/README.md, every sub-module of src/sesman/core/sub_modules.cpp
# has a row, in the list's order, and each folder or file it names (from
# src/sesman/) exists.
# Prints every mismatch and fails.
set -eu
root=$1
areas=$(mktemp)
trap 'rm -f "$areas"' EXIT
# "folder library" for each area library, folders relative to the root; an
# area split over rungs names each library's sub-folders (PARTS ...).
for list in $(cd "$root" && find src -name CMakeLists.txt); do
  sed -n 's/^velum_area(\([a-z_0-9]*\)\(.*\)/\1 \2/p' "$root/$list" | while read -r lib rest; do
    folder=${list%CMakeLists.txt}
    case " $rest" in
      *" PARTS "*)
        parts=${rest#*PARTS }
        for part in ${parts%%LIBS*}; do
          part=${part%)}
          if [ -d "$root/$folder$part" ]; then echo "$folder$part/ $lib"; else echo "$folder$part $lib"; fi
        done ;;
      *) echo "$folder $lib" ;;
    esac
  done
done >"$areas"

awk -v areas="$areas" -v edges="$root/tests/checks/area_edges.txt" '
  BEGIN {
    while ((getline line < areas) > 0) { split(line, w, " "); folder_lib[w[1]] = w[2] }
    while ((getline line < edges) > 0) {
      sub(/#.*/, "", line)
      if (line !~ /^[ \t]*rung[ \t]/) continue
      split(line, half, ":"); r = half[1]; sub(/^[ \t]*rung[ \t]+/, "", r); gsub(/[ \t]/, "", r)
      n = split(half[2], libs, /[ \t]+/)
      for (i = 1; i <= n; i++) if (libs[i] != "") rung[libs[i]] = r + 0
    }
    bad = 0
  }
  function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
  /^\| id \| short name \|/ { modules = 1; next }
  /^\| rung \| libraries \|/ { rungs = 1; next }
  /^\|---/ { next }
  !/^\|/ { modules = 0; rungs = 0; next }
  modules {
    n = split($0, c, "|")
    id = trim(c[2]); folder = c[5]; lib = trim(c[6]); r = trim(c[7])
    gsub(/`/, "", lib)
    if (!match(folder, /`src\/[^`]*`/)) { printf "module %s: no src/ folder in its row\n", id; bad = 1; next }
    path = substr(folder, RSTART + 1, RLENGTH - 2)
    want = ""; best = 0
    for (f in folder_lib) if (index(path, f) == 1 && length(f) > best) { best = length(f); want = folder_lib[f] }
    if (want == "") { printf "module %s: %s is in no area library\n", id, path; bad = 1; next }
    if (lib != want) { printf "module %s: library %s, but %s is built into %s\n", id, lib, path, want; bad = 1 }
    if (!(want in rung)) { printf "module %s: %s has no rung of the ladder\n", id, want; bad = 1 }
    else if (r != rung[want] "") { printf "module %s: rung %s, but %s stands on rung %d\n", id, r, want, rung[want]; bad = 1 }
    next
  }
  rungs {
    n = split($0, c, "|")
    r = trim(c[2]); m = split(c[3], libs, /[ ,`]+/)
    for (i = 1; i <= m; i++) if (libs[i] != "") {
      listed[libs[i]]++
      if (!(libs[i] in rung)) { printf "rung table: %s is not on the ladder\n", libs[i]; bad = 1 }
      else if (r != rung[libs[i]] "") { printf "rung table: %s on rung %s, the ladder puts it on %d\n", libs[i], r, rung[libs[i]]; bad = 1 }
    }
  }
  END {
    for (l in folder_lib) { lib = folder_lib[l]; if (!(lib in listed)) { printf "rung table: %s is missing\n", lib; bad = 1 } }
    for (l in listed) if (listed[l] > 1) { printf "rung table: %s is listed %d times\n", l, listed[l]; bad = 1 }
    exit bad
  }' "$root/README.md" || { echo "readme_map: README.md does not match the ladder"; exit 1; }

# The session manager's sub-modules, in start order, against its map.
# Every public header has one owner: the header column of the module
# table, of the table of parts that are no module of their own, or of the
# table of modules not built yet names it once, and each header named exists.
ls "$root/include/ki" | grep '\.h$' >"$areas.headers"
awk -v present="$areas.headers" '
  BEGIN { while ((getline h < present) > 0) exists[h] = 1; bad = 0 }
  /^\| id \| short name \|/ { col = 9; next }
  /^\| part \| folder \|/ { col = 5; next }
  /^\| id \| module \| public headers \|/ { col = 4; next }
  /^\|---/ { next }
  !/^\|/ { col = 0; next }
  col {
    split($0, c, "|"); cell = c[col]
    while (match(cell, /`[^`]*\.h`/)) {
      h = substr(cell, RSTART + 1, RLENGTH - 2); cell = substr(cell, RSTART + RLENGTH)
      if (!(h in exists)) { printf "README.md names %s, which include/ki/ does not hold\n", h; bad = 1 }
      if (named[h]++) { printf "README.md names %s more than once\n", h; bad = 1 }
    }
  }
  END {
    for (h in exists) if (!(h in named)) { printf "include/ki/%s: no table of README.md names its owner\n", h; bad = 1 }
    exit bad
  }' "$root/README.md" || { rm -f "$areas.headers"; echo "readme_map: README.md does not name an owner for every public header"; exit 1; }
rm -f "$areas.headers"

subs=$(sed -n 's/^ *{"\([a-z_]*\)", kv_sn_.*/\1/p' "$root/src/sesman/core/sub_modules.cpp")
mapped=$(sed -n 's/^| `\([a-z_]*\)` |.*/\1/p' "$root/src/sesman/README.md")
if [ "$subs" != "$mapped" ]; then
  echo "readme_map: src/sesman/README.md lists the sub-modules otherwise than core/sub_modules.cpp:"
  printf '%s\n' "$subs" >"$areas.subs"
  printf '%s\n' "$mapped" | diff "$areas.subs" - || true
  rm -f "$areas.subs"
  exit 1
fi
missing=0
for path in $(sed -n 's/^| `[a-z_]*` | [^|]* | \(.*\) |$/\1/p' "$root/src/sesman/README.md" | grep -o '`[^`]*`' | tr -d '`'); do
  # shellcheck disable=SC2086 # a pattern such as core/strings*.cpp
  set -- "$root/src/sesman/"$path
  [ -e "$1" ] || { echo "src/sesman/README.md: no src/sesman/$path"; missing=1; }
done
[ $missing -eq 0 ] || exit 1
echo "readme_map: the README's tables and the session manager's map match the tree"
