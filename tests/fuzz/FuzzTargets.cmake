# The libFuzzer targets for cable documents, designs and page messages. Built by
# tools/fuzz_targets.sh with clang and -DJRV_FUZZ=ON (the library itself is then compiled with
# coverage, ASan and UBSan); in every build the same targets also come as `<target>_replay`
# programs that run their seeds once without the fuzzer, which ctest does.
set(JRV_FUZZ_TARGETS cable_list_fuzz:CableListFuzz.cpp:cables design_fuzz:DesignFuzz.cpp:designs
                     page_message_fuzz:PageMessageFuzz.cpp:page)

function(jrv_add_fuzz_targets)
    # Three checks stay off in the framework's own sources, which do these on purpose: its
    # FLAC reader shifts negative samples left (every compiler makes it a multiplication), it
    # keeps channels without a speaker name as enum values past the named ones, and its JSON
    # reader lets a whole number of more than 18 digits wrap around. Our code keeps every
    # check, and must take whatever number such a text reads as.
    file(GLOB juceSources "${JUCE_MODULES_DIR}/*/*.cpp")
    set_source_files_properties(${juceSources} DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
        PROPERTIES COMPILE_OPTIONS "-fno-sanitize=shift-base,enum,signed-integer-overflow")

    set(dir "${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz")
    foreach(entry ${JRV_FUZZ_TARGETS})
        string(REPLACE ":" ";" fields "${entry}")
        list(GET fields 0 target)
        list(GET fields 1 src)
        add_executable(${target} "${dir}/${src}")
        target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/source")
        target_link_libraries(${target} PRIVATE jrv_lib)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    endforeach()
endfunction()

function(jrv_add_fuzz_replays)
    set(dir "${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz")
    foreach(entry ${JRV_FUZZ_TARGETS})
        string(REPLACE ":" ";" fields "${entry}")
        list(GET fields 0 target)
        list(GET fields 1 src)
        list(GET fields 2 seeds)
        string(REPLACE "_fuzz" "_replay" replay "${target}")
        add_executable(${replay} "${dir}/${src}" "${dir}/ReplayMain.cpp")
        target_include_directories(${replay} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/source")
        target_link_libraries(${replay} PRIVATE jrv_lib)
        # Page messages write presets and designs: a scratch home, never the user's.
        add_test(NAME Fuzz.${target}.Seeds
            COMMAND bash -c "export HOME=\"$(mktemp -d)\" && trap 'rm -rf \"$HOME\"' EXIT && \"$0\" \"$1\""
                    "$<TARGET_FILE:${replay}>" "${dir}/${seeds}")
    endforeach()
endfunction()
