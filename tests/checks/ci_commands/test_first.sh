main() {
  sh scripts/run-example.sh
}
stage test sh scripts/test.sh
stage main main
