stage deps sh scripts/install-deps.sh
stage main sh scripts/run-example.sh
stage test sh scripts/test.sh
