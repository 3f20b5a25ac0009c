# libFuzzer targets over the whole library, built by tools/fuzz_targets.sh with clang and
# -DJRV_FUZZ=ON (the library itself is then compiled with coverage, ASan and UBSan).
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
    foreach(target cable_list_fuzz design_fuzz page_message_fuzz)
        if(target STREQUAL "cable_list_fuzz")
            set(src CableListFuzz.cpp)
        elseif(target STREQUAL "design_fuzz")
            set(src DesignFuzz.cpp)
        else()
            set(src PageMessageFuzz.cpp)
        endif()
        add_executable(${target} "${dir}/${src}")
        target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/source")
        target_link_libraries(${target} PRIVATE jrv_lib)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    endforeach()
endfunction()
