# Installation layout and the Debian package. The package identity is read from
# src/core/identity.hpp, the one place that defines it, so the program and its package agree.

function(kassa_identity_value name out)
    file(STRINGS ${CMAKE_SOURCE_DIR}/src/core/identity.hpp line ENCODING UTF-8
         REGEX "inline constexpr std::string_view ${name} = \"")
    if(NOT line MATCHES "= \"([^\"]*)\"")
        message(FATAL_ERROR "src/core/identity.hpp: no value for ${name}")
    endif()
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

kassa_identity_value(product_name KASSA_PRODUCT_NAME)
kassa_identity_value(package_name KASSA_PACKAGE_NAME)
kassa_identity_value(description KASSA_DESCRIPTION)

# The version is project()'s, compiled into the program through core/version.hpp.
set(KASSA_VERSION ${PROJECT_VERSION})

# The desktop entry must name the same program and icon as the package.
file(READ ${CMAKE_SOURCE_DIR}/packaging/${KASSA_PACKAGE_NAME}.desktop kassa_desktop_entry)
foreach(expected "Name=${KASSA_PRODUCT_NAME}" "Exec=${KASSA_PACKAGE_NAME}"
                 "Icon=${KASSA_PACKAGE_NAME}")
    string(FIND "${kassa_desktop_entry}" "\n${expected}\n" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "packaging/${KASSA_PACKAGE_NAME}.desktop lacks the line ${expected}")
    endif()
endforeach()

include(GNUInstallDirs)
install(TARGETS zelvora-kassa RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/${KASSA_PACKAGE_NAME}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(icon "32x32:32x32" "128x128:128x128" "128x128@2x:256x256")
    string(REPLACE ":" ";" icon "${icon}")
    list(GET icon 0 source)
    list(GET icon 1 size)
    install(FILES ${CMAKE_SOURCE_DIR}/icons/${source}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
            RENAME ${KASSA_PACKAGE_NAME}.png)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KASSA_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${KASSA_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelvora")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${KASSA_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Zelvora")
set(CPACK_DEBIAN_PACKAGE_SECTION office)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

if(KASSA_BUILD_TESTS)
    add_test(NAME packaging.deb
             COMMAND ${CMAKE_COMMAND} -DBINARY_DIR=${CMAKE_BINARY_DIR}
                     -DPACKAGE=${KASSA_PACKAGE_NAME} -DVERSION=${KASSA_VERSION}
                     "-DDESCRIPTION=${KASSA_DESCRIPTION}"
                     -P ${CMAKE_SOURCE_DIR}/packaging/check-deb.cmake)
endif()
