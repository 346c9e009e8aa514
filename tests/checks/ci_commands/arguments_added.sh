stage main sh scripts/run-example.sh
stage test sh scripts/test.sh build -DVELUM_WERROR=ON
