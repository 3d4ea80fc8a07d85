launcher_add_test(tst_paths SOURCES tst_paths.cpp)
