# The plug-in host test program: a separate copy of the framework with VST3 and LV2 hosting
# on, which loads the built bundles the way a DAW does. It links none of our code, so it
# sees only what a host sees.
function(jrv_add_host_tests)
    set(dir "${CMAKE_CURRENT_SOURCE_DIR}/tests/host")
    add_executable(jrv_host_tests "${dir}/HostMain.cpp" "${dir}/HostRig.cpp" "${dir}/PluginHostTest.cpp")
    target_include_directories(jrv_host_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_compile_definitions(jrv_host_tests PRIVATE
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JRV_VST3_BUNDLE="${CMAKE_CURRENT_BINARY_DIR}/JRV_artefacts/$<CONFIG>/VST3/OrvaneJRV.vst3"
        JRV_LV2_DIR="${CMAKE_CURRENT_BINARY_DIR}/JRV_artefacts/$<CONFIG>/LV2"
        JRV_LV2_URI="https://orvane.audio/plugins/jrv")
    target_link_libraries(jrv_host_tests PRIVATE
        juce::juce_audio_processors
        juce::juce_gui_basics
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        GTest::gtest
        X11
        Threads::Threads
        ${CMAKE_DL_LIBS})
    add_dependencies(jrv_host_tests JRV_VST3 JRV_LV2)

    add_test(NAME Product.PluginsInOurHost
             COMMAND xvfb-run -a "$<TARGET_FILE:jrv_host_tests>" --gtest_brief=1)
    set_tests_properties(Product.PluginsInOurHost PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)
endfunction()
