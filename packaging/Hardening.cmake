# The hardening Debian builds its packages with, taken from dpkg-buildflags
# (all of its hardening features: fortify, stack protector, format checks,
# relro and bindnow). Its optimisation, debug and path-map flags are left
# out, so the build type keeps choosing those. Builds without dpkg-buildflags
# go on without hardening.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
    message(STATUS "dpkg-buildflags not found: building without Debian's hardening flags")
    return()
endif()

function(kestrelia_buildflags kind result)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${DPKG_BUILDFLAGS} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-g|^-O|^-ffile-prefix-map=|^-fdebug-prefix-map=")
    set(${result} ${flags} PARENT_SCOPE)
endfunction()

kestrelia_buildflags(CXXFLAGS hardening_compile)
kestrelia_buildflags(CPPFLAGS hardening_preprocess)
kestrelia_buildflags(LDFLAGS hardening_link)
# _FORTIFY_SOURCE needs an optimised build; a debug build would only warn.
foreach(flag ${hardening_preprocess})
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
        add_compile_options($<$<NOT:$<CONFIG:Debug>>:${flag}>)
    else()
        add_compile_options(${flag})
    endif()
endforeach()
add_compile_options(${hardening_compile})
add_link_options(${hardening_link})
message(STATUS "Debian hardening: ${hardening_compile} ${hardening_preprocess} ${hardening_link}")
