launcher_add_test(tst_paths SOURCES tst_paths.cpp)
launcher_add_test(tst_startup SOURCES tst_startup.cpp LIBRARIES launcher_testing_http)
add_dependencies(tst_startup launcherdriver)
target_compile_definitions(tst_startup PRIVATE STARTUP_DRIVER="$<TARGET_FILE:launcherdriver>")
