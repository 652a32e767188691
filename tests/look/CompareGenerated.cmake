# cmake -DGENERATOR=<skin_generator> -DCOMMITTED=<resources/images> -DSCRATCH=<folder> -P CompareGenerated.cmake
# Draws the skin into an empty scratch folder and fails unless every file there equals the
# committed one byte for byte, and the two folders hold the same names.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

execute_process(COMMAND "${GENERATOR}" "${SCRATCH}" RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "skin_generator failed: ${result}")
endif()

file(GLOB generated RELATIVE "${SCRATCH}" "${SCRATCH}/*.png")
file(GLOB committed RELATIVE "${COMMITTED}" "${COMMITTED}/*.png")
list(SORT generated)
list(SORT committed)
if(NOT generated STREQUAL committed)
    message(FATAL_ERROR "generated files ${generated}\n differ in names from committed ${committed}")
endif()

set(different "")
foreach(name IN LISTS generated)
    file(SHA256 "${SCRATCH}/${name}" a)
    file(SHA256 "${COMMITTED}/${name}" b)
    if(NOT a STREQUAL b)
        list(APPEND different "${name}")
    endif()
endforeach()

if(different)
    message(FATAL_ERROR "regenerated images differ from the committed ones: ${different}\n"
                        "(draw them with the skin_images target and commit them)")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
