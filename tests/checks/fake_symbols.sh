#!/bin/sh
# fake_symbols.sh NM EXPORTED REPLACED FAKE=OBJECT...: no fake of
# tests/support/fakes defines a symbol the engine library exports unless
# REPLACED lists it for that fake ("fake: symbols", # comments), since a
# program linking it then runs the fake in place of the engine's own code
# (the dynamic linker binds the engine's calls to the program's copy).
# Prints each unlisted symbol with its fake and fails; a listed symbol the
# fake no longer defines is only reported, so the list can shrink.
set -eu
nm=$1 exported=$2 replaced=$3
shift 3
found=$(mktemp)
trap 'rm -f "$found"' EXIT
for pair in "$@"; do
  fake=${pair%%=*} object=${pair#*=}
  [ -r "$object" ] || { echo "fake_symbols: cannot read $object ($fake)"; exit 1; }
  "$nm" --defined-only -g "$object" | awk -v f="$fake" 'NF == 3 && $2 != "u" { print f, $3 }' >>"$found"
done
awk -v exported="$exported" -v replaced="$replaced" '
  BEGIN {
    while ((getline line < exported) > 0) if (line != "") engine[line] = 1
    while ((getline line < replaced) > 0) {
      sub(/#.*/, "", line)
      if (split(line, half, ":") < 2) continue
      gsub(/[ \t]/, "", half[1])
      n = split(half[2], names, /[ \t,]+/)
      for (i = 1; i <= n; i++) if (names[i] != "") listed[half[1] " " names[i]] = 1
    }
  }
  {
    defined[$1 " " $2] = 1
    fakes[$1] = 1
    if (!($2 in engine) || (($1 " " $2) in listed)) next
    printf "%s defines %s, which the engine exports\n", $1, $2
    bad = 1
  }
  END {
    for (k in listed) { split(k, p, " "); if ((p[1] in fakes) && !(k in defined)) printf "note: %s no longer defines %s\n", p[1], p[2] }
    if (bad) { print "fake_symbols: a fake takes the place of engine code unannounced; name it apart, or list it in tests/checks/fake_replaced.txt and link it with REPLACES"; exit 1 }
    print "fake_symbols: every engine symbol a fake defines is listed"
  }' "$found"
