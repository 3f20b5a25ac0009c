# The page: ui/ joined into one self-contained jrv_ui.html by tools/build_page/build.mjs, with
# the fonts taken from the npm packages that tools/npm_ci.sh installs. JRV_PAGE_HTML names the
# built file for embedding; the target jrv_page builds it.
find_program(NODE_EXECUTABLE node REQUIRED)

file(GLOB JRV_UI_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/ui/*")
set(JRV_PAGE_HTML "${CMAKE_BINARY_DIR}/ui/jrv_ui.html")
add_custom_command(
    OUTPUT "${JRV_PAGE_HTML}"
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tools/npm_ci.sh"
    COMMAND "${NODE_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/tools/build_page/build.mjs" --out "${JRV_PAGE_HTML}"
    DEPENDS ${JRV_UI_SOURCES}
            "${CMAKE_CURRENT_SOURCE_DIR}/tools/build_page/build.mjs"
            "${CMAKE_CURRENT_SOURCE_DIR}/package.json"
            "${CMAKE_CURRENT_SOURCE_DIR}/package-lock.json"
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    COMMENT "Building the page jrv_ui.html"
    VERBATIM)
add_custom_target(jrv_page ALL DEPENDS "${JRV_PAGE_HTML}")

# Embedding checks at configure time that the file exists, so a fresh build directory gets a
# first page now; the command above keeps it up to date from then on.
if(NOT EXISTS "${JRV_PAGE_HTML}")
    execute_process(
        COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tools/npm_ci.sh"
        COMMAND_ERROR_IS_FATAL ANY)
    execute_process(
        COMMAND "${NODE_EXECUTABLE}" "${CMAKE_CURRENT_SOURCE_DIR}/tools/build_page/build.mjs" --out "${JRV_PAGE_HTML}"
        WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
        COMMAND_ERROR_IS_FATAL ANY)
endif()

# Node tests of the page's logic (renderer, value mapping, skins, desk rules, the build) and
# browser tests in Debian's Chromium against the page served by `jrv serve`.
function(jrv_add_page_tests)
    # Test files are named one by one: node's runner reads a directory argument differently
    # from one version to the next.
    file(GLOB unit CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/ui/unit/*.test.mjs")
    file(GLOB browser CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/ui/browser/*.test.mjs")
    add_test(NAME Page.Unit
        COMMAND "${NODE_EXECUTABLE}" --test ${unit}
        WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    set_tests_properties(Page.Unit PROPERTIES TIMEOUT 300
        ENVIRONMENT "JRV_PAGE_HTML=${JRV_PAGE_HTML}")
    add_test(NAME Page.Browser
        COMMAND "${NODE_EXECUTABLE}" --test ${browser}
        WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    set_tests_properties(Page.Browser PROPERTIES TIMEOUT 900 RUN_SERIAL TRUE
        ENVIRONMENT "JRV_PAGE_HTML=${JRV_PAGE_HTML};JRV_CLI=$<TARGET_FILE:jrv>;JRV_ARTEFACTS=${CMAKE_BINARY_DIR}/page-artefacts")
endfunction()
