main() {
  sh scripts/run-example.sh >"$root/example.out"
  sh scripts/build.sh "$root/build-notests" -DVELUM_TESTS=OFF
}
# sh scripts/install-deps.sh in a comment runs nothing
stage main main
stage test sh scripts/test.sh  # as written
stage fuzz sh scripts/fuzz.sh
