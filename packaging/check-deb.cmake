# Builds the Debian package into a scratch folder and checks its control fields and contents.
#   cmake -DBINARY_DIR=<build> -DPACKAGE=<name> -DVERSION=<v> -DDESCRIPTION=<text> -P check-deb.cmake
set(out ${BINARY_DIR}/packaging-check)
file(REMOVE_RECURSE ${out})
execute_process(
    COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${BINARY_DIR}/CPackConfig.cmake -B ${out}
    RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cpack failed:\n${log}")
endif()
file(GLOB debs ${out}/*.deb)
list(LENGTH debs count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "expected one .deb in ${out}, found: ${debs}")
endif()

function(field name expected)
    execute_process(COMMAND dpkg-deb -f ${debs} ${name} OUTPUT_VARIABLE value
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT value MATCHES "${expected}")
        message(FATAL_ERROR "${name}: '${value}' does not match '${expected}'")
    endif()
endfunction()
field(Package "^${PACKAGE}$")
field(Version "^${VERSION}$")
field(Description "^${DESCRIPTION}$")
# Computed from the program's shared libraries.
field(Depends "libwebkit2gtk-4\\.1-0")
field(Depends "libsqlite3-0")

execute_process(COMMAND dpkg-deb -c ${debs} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
foreach(path "./usr/bin/${PACKAGE}" "./usr/share/applications/${PACKAGE}.desktop"
             "./usr/share/icons/hicolor/32x32/apps/${PACKAGE}.png"
             "./usr/share/icons/hicolor/128x128/apps/${PACKAGE}.png"
             "./usr/share/icons/hicolor/256x256/apps/${PACKAGE}.png")
    string(FIND "${listing}" " ${path}\n" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "the package lacks ${path}:\n${listing}")
    endif()
endforeach()
file(REMOVE_RECURSE ${out})
message(STATUS "${debs}: fields and contents as expected")
