# The forms are compiled again for the test from their sources in src/.
launcher_add_test(tst_forms SOURCES tst_forms.cpp TIMEOUT 60)
set_property(TARGET tst_forms PROPERTY AUTOUIC_SEARCH_PATHS
    ${PROJECT_SOURCE_DIR}/src/window ${PROJECT_SOURCE_DIR}/src/settings)
launcher_add_test(tst_progresswidget SOURCES tst_progresswidget.cpp TIMEOUT 60)
launcher_add_test(tst_adwidget SOURCES tst_adwidget.cpp TIMEOUT 60)
