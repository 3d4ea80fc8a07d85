launcher_add_test(tst_httpserver SOURCES tst_httpserver.cpp LIBRARIES launcher_testing_http TIMEOUT 120)
target_compile_definitions(tst_httpserver PRIVATE UPDATESERVER_PATH="$<TARGET_FILE:updateserver>")
add_dependencies(tst_httpserver updateserver)
