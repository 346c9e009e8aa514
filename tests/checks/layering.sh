#!/bin/sh
# layering.sh NM EDGES AREA=LIBRARY...: holds each area library to its rung
# of the ladder and to the areas it may use. A symbol one area leaves
# undefined and another defines is an edge between them; every edge must be
# in EDGES ("rung N: areas", "area: used areas", "upward area: used areas",
# # comments), each edge once, each rung a whole number. Every area has a
# rung; a plain line uses only lower rungs, an upward line only its own or
# higher ones. Prints each edge that is not
# allowed with the symbols that make it, and fails; prints the upward edges
# still used; an allowed edge no longer used is only reported.
# A weak reference (one that stays null while nothing defines it) is only
# for code not built yet: one to a symbol an area defines fails, and the
# rest are printed as what is still late-bound.
# Weak definitions (inline functions, template instances) count only when
# no area has a strong one. Type information (_ZTI, _ZTS) makes no edge:
# the undefined-behaviour sanitizer references it for every class a
# function's signature names, which is a use of a header, not of code.
set -eu
nm=$1 edges=$2
shift 2
defs=$(mktemp) uses=$(mktemp)
trap 'rm -f "$defs" "$uses"' EXIT
for pair in "$@"; do
  area=${pair%%=*} lib=${pair#*=}
  "$nm" --defined-only -g "$lib" 2>/dev/null | awk -v a="$area" 'NF == 3 { w = ($2 ~ /^[VWvwu]$/); print $3, a, w }' >>"$defs"
  "$nm" -u "$lib" 2>/dev/null | awk -v a="$area" '($1 == "U" || $1 == "w") { print $2, a, ($1 == "w") }' >>"$uses"
done
awk -v edges="$edges" -v defs="$defs" '
  BEGIN {
    while ((getline line < edges) > 0) {
      sub(/#.*/, "", line)
      if (split(line, half, ":") < 2) continue
      up = sub(/^[ \t]*upward[ \t]+/, "", half[1])
      n = split(half[2], dst, /[ \t,]+/)
      if (half[1] ~ /^[ \t]*rung[ \t]/) {
        r = half[1]; sub(/^[ \t]*rung[ \t]+/, "", r); gsub(/[ \t]/, "", r)
        if (r !~ /^[0-9]+$/) { printf "rung %s: a rung is a whole number\n", r; table_bad = 1 }
        for (i = 1; i <= n; i++) if (dst[i] != "") rung[dst[i]] = r + 0
        continue
      }
      gsub(/[ \t]/, "", half[1])
      for (i = 1; i <= n; i++) if (dst[i] != "") {
        if ((half[1] " " dst[i]) in allowed) { printf "%s: %s is written twice\n", half[1], dst[i]; table_bad = 1 }
        allowed[half[1] " " dst[i]] = 1
        if (up) upward[half[1] " " dst[i]] = 1
      }
      known[half[1]] = 1
    }
    while ((getline line < defs) > 0) {
      split(line, f, " ")
      if (!f[3]) strong[f[1]] = f[2]
      else if (!(f[1] in weak)) weak[f[1]] = f[2]
      defined_in[f[1] " " f[2]] = 1
      area[f[2]] = 1
    }
  }
  {
    sym = $1; from = $2
    if (sym ~ /^_ZT[IS]/) next
    to = (sym in strong) ? strong[sym] : (sym in weak) ? weak[sym] : ""
    if ($3 && sym !~ /^(_ITM_|__gmon_start__|__cxa_|_Jv_)/ && !((from " " sym) in late_seen)) {
      late_seen[from " " sym] = 1
      if (to != "") { printf "%s refers weakly to %s, which %s defines: call it plainly or by call-back\n", from, sym, to; weak_bad = 1 }
      else { late[from]++; late_names[from] = late_names[from] " " sym }
    }
    if (to == "" || to == from || (sym " " from) in defined_in) next
    edge = from " " to
    used[edge] = 1
    if (!(edge in allowed) && !((edge " " sym) in seen) && count[edge]++ < 5) example[edge] = example[edge] "\n    " sym
    seen[edge " " sym] = 1
  }
  END {
    bad = table_bad
    for (a in area) if (!(a in rung)) { printf "%s has no rung of the ladder\n", a; bad = 1 }
    for (e in allowed) {
      split(e, p, " ")
      if (!(p[1] in rung) || !(p[2] in rung)) continue
      rises = rung[p[2]] >= rung[p[1]]
      if (rises && !(e in upward)) { printf "%s: %s goes to rung %d from rung %d: write it as an upward line with its reason, or reach it by call-back\n", p[1], p[2], rung[p[2]], rung[p[1]]; bad = 1 }
      if (!rises && (e in upward)) { printf "upward %s: %s goes down the ladder: write it as a plain line\n", p[1], p[2]; bad = 1 }
    }
    ups = 0
    for (e in used) if (e in upward) { split(e, p, " "); list = list sprintf("\n    %s -> %s", p[1], p[2]); ups++ }
    if (ups) printf "upward edges still used (%d):%s\n", ups, list
    for (a in late) printf "late-bound in %s, not built yet (%d):%s\n", a, late[a], late_names[a]
    if (weak_bad) bad = 1
    for (e in used) if (!(e in allowed)) {
      split(e, p, " ")
      printf "%s uses %s, which the table does not allow:%s\n", p[1], p[2], example[e]
      bad = 1
    }
    for (e in allowed) if (!(e in used)) { split(e, p, " "); printf "note: %s no longer uses %s\n", p[1], p[2] }
    if (bad) { print "layering: an area uses one it may not; mend the code, or widen tests/checks/area_edges.txt on purpose"; exit 1 }
    print "layering: every edge allowed"
  }' "$uses"
