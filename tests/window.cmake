# The forms are compiled again for the test from their sources in src/.
launcher_add_test(tst_forms SOURCES tst_forms.cpp TIMEOUT 60)
set_property(TARGET tst_forms PROPERTY AUTOUIC_SEARCH_PATHS
    ${PROJECT_SOURCE_DIR}/src/window ${PROJECT_SOURCE_DIR}/src/settings)
launcher_add_test(tst_progresswidget SOURCES tst_progresswidget.cpp widgetpixels.h TIMEOUT 60)
launcher_add_test(tst_adwidget SOURCES tst_adwidget.cpp widgetpixels.h TIMEOUT 60)

launcher_add_test(tst_singleinstance SOURCES tst_singleinstance.cpp TIMEOUT 120)
target_compile_definitions(tst_singleinstance PRIVATE
    LAUNCHER_PATH="$<TARGET_FILE:launcher>" DRIVER_PATH="$<TARGET_FILE:launcherdriver>")
add_dependencies(tst_singleinstance launcher launcherdriver)

# The window on the real subsystems, against a local update server, tracker and seeder.
if(TARGET launcher_testing_swarm AND TARGET launcher_testing_http)
    foreach(test tst_mainwindow tst_relocation)
        launcher_add_test(${test} SOURCES ${test}.cpp launchfixture.cpp launchfixture.h
            LIBRARIES launcher_testing_swarm launcher_testing_http launcher_testing_boxes TIMEOUT 300)
        target_compile_definitions(${test} PRIVATE TESTGAME_PATH="$<TARGET_FILE:testgame>")
        add_dependencies(${test} testgame)
    endforeach()
endif()
