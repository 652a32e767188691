# The plug-in target and the JUCE configuration shared by everything that links it.

# JUCE configuration shared by every program that compiles JUCE's modules: the plug-in and the
# host harnesses (tests/host, tests/host/windows) start from this list and add their own few.
# It switches off JUCE features Brivalto does not use. Debian's JUCE ships without FLAC/Vorbis
# sources; juce_dsp pulls in juce_audio_formats, so its codecs stay off as well.
set(BRIVALTO_JUCE_COMMON_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0)

# The plug-in: a VST3 only, and no modal loops inside a host.
set(BRIVALTO_JUCE_DEFINITIONS
    ${BRIVALTO_JUCE_COMMON_DEFINITIONS}
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_MODAL_LOOPS_PERMITTED=0)

# The host harnesses: they load the plug-in through JUCE's VST3 hosting, and no other format.
set(BRIVALTO_JUCE_HOST_DEFINITIONS
    ${BRIVALTO_JUCE_COMMON_DEFINITIONS}
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=0
    JUCE_PLUGINHOST_AU=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0)

# The VST3 wrapper comes from a patched copy of Debian's source (see the file).
include("${CMAKE_CURRENT_LIST_DIR}/JuceVst3WrapperPatch.cmake")

set(BRIVALTO_VST3_COPY_DIR "$ENV{HOME}/.vst3" CACHE PATH "Where the install build copies Brivalto.vst3")

juce_add_plugin(Brivalto
    PRODUCT_NAME "Brivalto"
    PLUGIN_NAME "Brivalto"
    COMPANY_NAME "Velmora Sound Labs"
    COMPANY_WEBSITE "https://velmora.example"
    COMPANY_EMAIL ""
    VERSION 1.0.1
    PLUGIN_MANUFACTURER_CODE VLMR
    PLUGIN_CODE Briv
    FORMATS VST3
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx Delay
    COPY_PLUGIN_AFTER_BUILD FALSE
    VST3_COPY_DIR "${BRIVALTO_VST3_COPY_DIR}")

target_compile_definitions(Brivalto PUBLIC ${BRIVALTO_JUCE_DEFINITIONS})

# JUCE's module headers are third-party code: include them as system headers so that our
# warning set only speaks about our own files.
target_include_directories(Brivalto SYSTEM PUBLIC "${JUCE_MODULES_DIR}")
target_include_directories(Brivalto PUBLIC "${CMAKE_SOURCE_DIR}")

target_link_libraries(Brivalto
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_plugin_client
        juce::juce_dsp
        juce::juce_gui_basics
        BrivaltoImages
        juce::juce_recommended_config_flags
    PUBLIC
        BrivaltoDSP)

# The strict warning set applies to our own sources only: JUCE's module sources compile inside
# this same target, and they are not ours to fix (GCC 12 also flags false positives there).
function(brivalto_own_sources)
    target_sources(Brivalto PRIVATE ${ARGN})
    set_source_files_properties(${ARGN} TARGET_DIRECTORY Brivalto
        PROPERTIES COMPILE_OPTIONS "${BRIVALTO_WARNING_FLAGS}")
endfunction()

if(BRIVALTO_LTO)
    if(MINGW)
        # Not with this toolchain: JUCE assembles juce_gui_basics users as big-object COFF
        # (-Wa,-mbig-obj), and the LTO plug-in of Debian 12's mingw-w64 binutils (2.40) cannot read
        # GCC's LTO objects in that format. The shared-code archive then gets no symbol index and
        # the DLL does not link. JUCE's recommended LTO flags leave MinGW out as well.
        message(STATUS "Brivalto: no link-time optimisation for the MinGW DLL (big-object LTO objects are unreadable to binutils' LTO plug-in)")
    else()
        target_link_libraries(Brivalto PRIVATE juce::juce_recommended_lto_flags)
    endif()
endif()

# What ships in the bundle beside the binary: the licence and the third-party notices, in
# Contents/Resources, in every build (the Windows tests and the bundle check read them there).
# Copied at every build, so that an edited notice reaches the bundle without a relink.
set(brivalto_bundle_dir "$<GENEX_EVAL:$<TARGET_PROPERTY:Brivalto_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
add_custom_target(Brivalto_bundle_resources ALL
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${brivalto_bundle_dir}/Contents/Resources"
    COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${PROJECT_SOURCE_DIR}/LICENSE"
            "${PROJECT_SOURCE_DIR}/THIRD_PARTY_NOTICES" "${brivalto_bundle_dir}/Contents/Resources/"
    COMMENT "Licence and third-party notices into the bundle"
    VERBATIM)
add_dependencies(Brivalto_bundle_resources Brivalto_VST3)

# Release bundles carry a stripped binary: the symbols stay in the build trees that keep them
# (tests, sanitizers, benchmarks).
option(BRIVALTO_STRIP "Strip the plug-in binary inside the bundle (release bundles)" OFF)
if(BRIVALTO_STRIP)
    if(NOT CMAKE_STRIP)
        message(FATAL_ERROR "BRIVALTO_STRIP needs a strip tool (CMAKE_STRIP)")
    endif()
    add_custom_command(TARGET Brivalto_VST3 POST_BUILD
        COMMAND "${CMAKE_STRIP}" "$<TARGET_FILE:Brivalto_VST3>"
        VERBATIM)
endif()

# Windows cross build: Debian's JUCE takes zlib, libpng and libjpeg from the system instead of
# its bundled copies, and the mingw root has only zlib. scripts/windows/build-image-libs.sh
# builds static libpng and libjpeg from Debian's source packages into the build tree.
if(CMAKE_CROSSCOMPILING AND WIN32)
    set(BRIVALTO_WINDOWS_DEPS_DIR "${CMAKE_BINARY_DIR}/deps" CACHE PATH
        "Prefix of the static mingw libpng and libjpeg (scripts/windows/build-image-libs.sh)")
    set(brivalto_image_libs
        "${BRIVALTO_WINDOWS_DEPS_DIR}/lib/libpng16.a"
        "${BRIVALTO_WINDOWS_DEPS_DIR}/lib/libjpeg.a")
    foreach(lib IN LISTS brivalto_image_libs)
        if(NOT EXISTS "${lib}")
            message(FATAL_ERROR "${lib} is missing: run scripts/windows/build-image-libs.sh first")
        endif()
    endforeach()
    find_library(BRIVALTO_MINGW_ZLIB NAMES libz.a REQUIRED)   # static: no zlib1.dll at run time

    # Every target that compiles juce_graphics (the plug-in, the Windows host harness) links this.
    add_library(brivalto_windows_image_libs INTERFACE)
    target_include_directories(brivalto_windows_image_libs SYSTEM INTERFACE
        "${BRIVALTO_WINDOWS_DEPS_DIR}/include")
    target_link_libraries(brivalto_windows_image_libs INTERFACE
        ${brivalto_image_libs} "${BRIVALTO_MINGW_ZLIB}")
    target_link_libraries(Brivalto PRIVATE brivalto_windows_image_libs)
endif()

# Test and benchmark executables link the plug-in's shared-code library directly, so nothing of
# the plug-in is compiled twice. They need its module configuration but not the module sources.
function(brivalto_link_shared_code target)
    target_link_libraries(${target} PRIVATE Brivalto BrivaltoImages)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:Brivalto,INCLUDE_DIRECTORIES>
        $<TARGET_PROPERTY:BrivaltoImages,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:Brivalto,COMPILE_DEFINITIONS>)
endfunction()
