# The C libraries beside the platform's codecs, as imported targets both
# builds link alike: qvl::webp, qvl::webpdemux, qvl::lcms2, qvl::zlib,
# qvl::deflate. Linux takes Debian's (pkg-config). Windows links them
# statically: libwebp, lcms2 and libdeflate from the prefix
# scripts/windows-libs cross-builds (the windows preset names it in
# QVL_WINDOWS_LIBS), zlib from libz-mingw-w64-dev.
include_guard(GLOBAL)

if(WIN32)
  set(QVL_WINDOWS_LIBS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-libs/prefix"
      CACHE PATH "The prefix scripts/windows-libs builds the Windows libraries into")
  function(qvl_static_import name file)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${file} is missing: run scripts/windows-libs")
    endif()
    add_library(qvl::${name} STATIC IMPORTED GLOBAL)
    set_target_properties(qvl::${name} PROPERTIES IMPORTED_LOCATION "${file}" ${ARGN})
  endfunction()
  set(libs "${QVL_WINDOWS_LIBS}/lib")
  set(headers "${QVL_WINDOWS_LIBS}/include")
  qvl_static_import(webp "${libs}/libwebp.a" INTERFACE_INCLUDE_DIRECTORIES "${headers}")
  qvl_static_import(webpdemux "${libs}/libwebpdemux.a" INTERFACE_INCLUDE_DIRECTORIES "${headers}"
                    INTERFACE_LINK_LIBRARIES qvl::webp)
  qvl_static_import(lcms2 "${libs}/liblcms2.a" INTERFACE_INCLUDE_DIRECTORIES "${headers}")
  qvl_static_import(deflate "${libs}/libdeflate.a" INTERFACE_INCLUDE_DIRECTORIES "${headers}")
  # By its full name: the import library libz.dll.a sits beside it and would
  # make the programs need zlib1.dll.
  find_library(QVL_ZLIB_STATIC NAMES libz.a REQUIRED)
  qvl_static_import(zlib "${QVL_ZLIB_STATIC}")
else()
  find_package(PkgConfig REQUIRED)
  foreach(pair IN ITEMS webp=libwebp webpdemux=libwebpdemux lcms2=lcms2 zlib=zlib deflate=libdeflate)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 name)
    list(GET pair 1 module)
    pkg_check_modules(QVL_PC_${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
    add_library(qvl::${name} ALIAS PkgConfig::QVL_PC_${name})
  endforeach()
endif()
