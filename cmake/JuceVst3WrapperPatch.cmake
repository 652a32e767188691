# JUCE's VST3 wrapper, compiled from a patched copy of Debian's source.
#
# Debian's juce_VST3_Wrapper.cpp (JUCE 7.0.5) trusts the size field of the private-data trailer
# at the end of a saved state, so a damaged state crashes the host; the plug-in cannot check
# the state first, since the wrapper reads it before the plug-in sees it. The fix is
# cmake/patches/juce-7.0.5-vst3-state-trailer.patch (the patch's header says what it changes).
#
# At configure time this copies Debian's file into the build tree, applies the patch there
# (GNU patch, no fuzz) and puts the copy in place of the module's VST3 source on the
# juce_audio_plugin_client_VST3 target, which every VST3 plug-in target of this build compiles
# (Linux and the mingw-w64 Windows build alike). JUCE itself stays Debian's: nothing else is
# copied. Both Debian files involved are checked byte for byte (SHA-256): when the package
# changes them, the configure stops here and the patch needs a new look.

set(brivalto_vst3_client_dir "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(brivalto_vst3_wrapper "${brivalto_vst3_client_dir}/VST3/juce_VST3_Wrapper.cpp")
# The source the module's CMake support adds to the target: a licence comment and one line,
# #include "VST3/juce_VST3_Wrapper.cpp".
set(brivalto_vst3_client_source "${brivalto_vst3_client_dir}/juce_audio_plugin_client_VST3.cpp")
set(brivalto_vst3_wrapper_patch "${CMAKE_CURRENT_LIST_DIR}/patches/juce-7.0.5-vst3-state-trailer.patch")

# Debian 12's juce-modules-source 7.0.5+ds-1.
set(brivalto_vst3_expected_sha256
    "${brivalto_vst3_wrapper}=394b2e7f715833b8400e08b500cc1ccaf41dc1e780ab72c00e100a2c18fb4fc9"
    "${brivalto_vst3_client_source}=7e14545b45492a7c203f376489d08205ee14b436a64172abf0eb12074abdc216")

foreach(entry IN LISTS brivalto_vst3_expected_sha256)
    string(REGEX MATCH "^(.*)=([0-9a-f]+)$" _ "${entry}")
    set(brivalto_file "${CMAKE_MATCH_1}")
    set(brivalto_expected "${CMAKE_MATCH_2}")
    if(NOT EXISTS "${brivalto_file}")
        message(FATAL_ERROR "Brivalto: ${brivalto_file} is missing (Debian's juce-modules-source 7.0.5)")
    endif()
    file(SHA256 "${brivalto_file}" brivalto_actual)
    if(NOT brivalto_actual STREQUAL brivalto_expected)
        message(FATAL_ERROR
            "Brivalto: ${brivalto_file} is not the file ${brivalto_vst3_wrapper_patch} was written "
            "for (SHA-256 ${brivalto_actual}, expected ${brivalto_expected}): the juce-modules-source package "
            "has changed. Check whether the new JUCE still needs the patch, update the patch "
            "and the checksums in ${CMAKE_CURRENT_LIST_FILE}, and re-run the state tests "
            "(component_state_tests).")
    endif()
endforeach()
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${brivalto_vst3_wrapper}" "${brivalto_vst3_client_source}" "${brivalto_vst3_wrapper_patch}")

# A host tool, also in the Windows cross build (its toolchain file finds programs on the host).
find_program(BRIVALTO_PATCH_EXECUTABLE patch REQUIRED)

set(brivalto_vst3_patched_dir "${CMAKE_BINARY_DIR}/juce-patched/VST3")
set(brivalto_vst3_patched_wrapper "${brivalto_vst3_patched_dir}/juce_VST3_Wrapper.cpp")
file(MAKE_DIRECTORY "${brivalto_vst3_patched_dir}")

# Debian's file has CRLF line ends and the patch LF ones: the copy gets LF ones first.
file(READ "${brivalto_vst3_wrapper}" brivalto_vst3_wrapper_text)
string(REPLACE "\r\n" "\n" brivalto_vst3_wrapper_text "${brivalto_vst3_wrapper_text}")
file(WRITE "${brivalto_vst3_patched_dir}/juce_VST3_Wrapper.debian.cpp" "${brivalto_vst3_wrapper_text}")
unset(brivalto_vst3_wrapper_text)

file(REMOVE "${brivalto_vst3_patched_dir}/juce_VST3_Wrapper.new.cpp"
            "${brivalto_vst3_patched_dir}/juce_VST3_Wrapper.rej")
execute_process(
    COMMAND "${BRIVALTO_PATCH_EXECUTABLE}" --batch --forward --fuzz=0 --no-backup-if-mismatch
            --output=juce_VST3_Wrapper.new.cpp --reject-file=juce_VST3_Wrapper.rej
            --input=${brivalto_vst3_wrapper_patch} juce_VST3_Wrapper.debian.cpp
    WORKING_DIRECTORY "${brivalto_vst3_patched_dir}"
    RESULT_VARIABLE brivalto_patch_result
    OUTPUT_VARIABLE brivalto_patch_output
    ERROR_VARIABLE brivalto_patch_output)
if(NOT brivalto_patch_result EQUAL 0)
    message(FATAL_ERROR "Brivalto: ${brivalto_vst3_wrapper_patch} does not apply exactly to "
                        "${brivalto_vst3_wrapper}:\n${brivalto_patch_output}")
endif()
# Rewritten only when it changes, so that a re-configure does not rebuild the wrapper.
file(COPY_FILE "${brivalto_vst3_patched_dir}/juce_VST3_Wrapper.new.cpp" "${brivalto_vst3_patched_wrapper}"
     ONLY_IF_DIFFERENT)

# The copy replaces the module's source on the wrapper target.
get_target_property(brivalto_vst3_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
list(FIND brivalto_vst3_sources "${brivalto_vst3_client_source}" brivalto_vst3_index)
if(brivalto_vst3_index EQUAL -1)
    message(FATAL_ERROR "Brivalto: juce_audio_plugin_client_VST3 does not compile "
                        "${brivalto_vst3_client_source} (its sources: ${brivalto_vst3_sources})")
endif()
list(REMOVE_AT brivalto_vst3_sources ${brivalto_vst3_index})
list(INSERT brivalto_vst3_sources ${brivalto_vst3_index} "${brivalto_vst3_patched_wrapper}")
set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES "${brivalto_vst3_sources}")

# The copy's own includes of its module ("../utility/...") resolve against Debian's VST3 folder,
# which holds nothing but the wrapper: -iquote is searched first for quoted includes only.
set_source_files_properties("${brivalto_vst3_patched_wrapper}" DIRECTORY "${CMAKE_SOURCE_DIR}"
    PROPERTIES COMPILE_OPTIONS "-iquote;${brivalto_vst3_client_dir}/VST3")
