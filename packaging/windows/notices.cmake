# THIRD-PARTY-NOTICES.txt for the Windows zip and installer: the Windows
# programs have libwebp, lcms2, libdeflate, zlib and the mingw-w64 runtime
# built in, and those licences ask that copies of a program carry their
# notices. The texts come from where the libraries came from: the licence
# files scripts/windows-libs keeps from Debian's sources, and the copyright
# files of Debian's mingw-w64 packages. Written at configure time, when the
# prefix is there already (cmake/libraries.cmake checks it).

set(_prefix "${QVL_WINDOWS_LIBS}")
set(_notices "${PROJECT_BINARY_DIR}/THIRD-PARTY-NOTICES.txt")

# The Debian version of an installed package, or "" where dpkg is not.
function(_qvl_package_version package out)
  execute_process(COMMAND dpkg-query -W "-f=\${Version}" "${package}"
    OUTPUT_VARIABLE version ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(version "")
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

# The Debian source versions scripts/windows-libs built from: "NAME VERSION" lines.
file(STRINGS "${_prefix}/built-from" _built_from)
function(_qvl_built_version name out)
  set(version "")
  foreach(line IN LISTS _built_from)
    if(line MATCHES "^${name} (.+)$")
      set(version "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

_qvl_built_version(libwebp _webp_version)
_qvl_built_version(lcms2 _lcms2_version)
_qvl_built_version(libdeflate _deflate_version)
_qvl_package_version(libz-mingw-w64-dev _zlib_version)
_qvl_package_version(mingw-w64-x86-64-dev _mingw_version)

# NAME|TITLE|FILE...: each library's section, in the order of the list above.
set(_sections
  "libwebp|libwebp ${_webp_version}: BSD-3-Clause, and Google's patent grant|${_prefix}/share/licenses/libwebp/COPYING|${_prefix}/share/licenses/libwebp/PATENTS"
  "lcms2|Little CMS (lcms2) ${_lcms2_version}: MIT|${_prefix}/share/licenses/lcms2/COPYING"
  "libdeflate|libdeflate ${_deflate_version}: MIT|${_prefix}/share/licenses/libdeflate/COPYING"
  "zlib|zlib ${_zlib_version}: Zlib|/usr/share/doc/libz-mingw-w64-dev/copyright"
  "mingw-w64|the mingw-w64 runtime, with winpthreads, ${_mingw_version}: ZPL-2.1, MIT and others|/usr/share/doc/mingw-w64-x86-64-dev/copyright")

set(_text "quorvel for Windows: third-party notices

quorvel.exe and quorvel-cli.exe have these libraries built into them; their
licences ask that copies of the programs carry the notices that follow.
The versions are those of Debian's packages they were built from; zlib's
and the runtime's notices are Debian's copyright files of them.

")
set(_bodies "")
foreach(section IN LISTS _sections)
  string(REPLACE "|" ";" parts "${section}")
  list(POP_FRONT parts name title)
  string(APPEND _text "  - ${title}\n")
  string(APPEND _bodies "\n\n==== ${title} ====\n")
  foreach(file IN LISTS parts)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${file} is missing: the notice of ${name} must ship with the Windows programs "
                          "(rerun scripts/windows-libs, or scripts/install-deps)")
    endif()
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    file(READ "${file}" body)
    string(APPEND _bodies "\n${body}")
  endforeach()
endforeach()
string(APPEND _text "  - GCC's runtime libraries (libgcc, libstdc++): GPL-3.0+ with the GCC
    Runtime Library Exception, which asks for no notice.
${_bodies}")
# Notepad's line ends, so the file reads right wherever it is opened.
string(REPLACE "\r\n" "\n" _text "${_text}")
string(REPLACE "\n" "\r\n" _text "${_text}")
# Written only when changed, so a reconfigure repackages nothing.
set(_old "")
if(EXISTS "${_notices}")
  file(READ "${_notices}" _old)
endif()
if(NOT _old STREQUAL _text)
  file(WRITE "${_notices}" "${_text}")
endif()

install(FILES "${_notices}" DESTINATION ${CMAKE_INSTALL_DOCDIR})
