#!/bin/sh
# ci_commands.sh README CI: holds CI to the README's set-up commands. The
# indented lines of the README's "Set-up" section are its two commands, the
# main job's first and the test suite's second. Following CI in the order
# it runs (its top-level lines, a shell function standing for the lines of
# its body), the first script it runs must be the main job's command as
# written, and the test command as written must come later; "as written"
# allows nothing after the command but an output redirection.
set -eu
readme=$1 ci=$2
fail() { echo "ci_commands: $*" >&2; exit 1; }
commands=$(awk '/^## /{ on = ($0 ~ /^## Set-up/) } on && /^    [^ ]/{ sub(/^ +/, ""); print }' "$readme")
[ "$(echo "$commands" | grep -c .)" -eq 2 ] || fail "the README's set-up section should show two commands, it shows: $commands"
main=$(echo "$commands" | sed -n 1p) test=$(echo "$commands" | sed -n 2p)
# One word per script CI runs, in order: main, test, or the script's line.
order=$(awk -v main="$main" -v test="$test" '
  function as_written(c, s,   rest) {
    if (index(s, c) != 1) return 0
    rest = substr(s, length(c) + 1); sub(/[ \t]*#.*$/, "", rest)
    return rest == "" || rest ~ /^ +[12]?>/
  }
  function event(s) { return as_written(main, s) ? "main" : as_written(test, s) ? "test" : "line" NR }
  /^[ \t]*#/ { next }
  /^[A-Za-z_][A-Za-z0-9_]*\(\) *\{/ { fn = $0; sub(/\(.*/, "", fn); body[fn] = ""; next }
  fn != "" && /^}/ { fn = ""; next }
  { s = $0; sub(/^[ \t]+/, "", s); sub(/^stage [A-Za-z0-9_-]+ /, "", s) }
  fn != "" { if (s ~ /scripts\/[A-Za-z0-9_-]+\.sh/) body[fn] = body[fn] " " event(s); next }
  { split(s, w, /[ \t;]+/) }
  w[1] in body { printf "%s", body[w[1]]; next }
  s ~ /scripts\/[A-Za-z0-9_-]+\.sh/ { printf " %s", event(s) }
' "$ci")
set -- $order
[ "${1:-}" = main ] || fail "the first script $ci runs should be the README's main-job command as written ($main); the order is:$order"
case " $* " in
  *" test "*) ;;
  *) fail "$ci does not run the README's test command as written ($test) after the main job's; the order is:$order" ;;
esac
echo "ci_commands: $ci runs \"$main\" first, then \"$test\" (scripts in order:$order)"
