# CPack's External generator runs this once it has staged the install rules'
# files (the zip's) in CPACK_TEMPORARY_DIRECTORY: it lists them for the NSIS
# script, as install lines and as uninstall lines, so the uninstaller removes
# exactly what the installer put there, and has makensis build the installer
# next to the zip.
find_program(MAKENSIS makensis REQUIRED)
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
list(SORT files)
set(install_lines "")
set(uninstall_lines "")
set(folders "")
set(out_path "")
foreach(file IN LISTS files)
  get_filename_component(folder "${file}" DIRECTORY)
  string(REPLACE "/" "\\" windows_file "${file}")
  string(REPLACE "/" "\\" windows_folder "${folder}")
  if(folder)
    set(target "$INSTDIR\\${windows_folder}")
  else()
    set(target "$INSTDIR")
  endif()
  if(NOT target STREQUAL out_path)
    string(APPEND install_lines "SetOutPath \"${target}\"\n")
    set(out_path "${target}")
  endif()
  string(APPEND install_lines "File \"${stage}/${file}\"\n")
  string(APPEND uninstall_lines "Delete \"$INSTDIR\\${windows_file}\"\n")
  if(folder)
    list(APPEND folders "${windows_folder}")
  endif()
endforeach()
# Subfolders after their files, deepest first; RMDir leaves one that is not empty.
list(REMOVE_DUPLICATES folders)
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  string(APPEND uninstall_lines "RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
set(work "${CPACK_TOPLEVEL_DIRECTORY}")
file(WRITE "${work}/install-files.nsh" "${install_lines}SetOutPath \"$INSTDIR\"\n")
file(WRITE "${work}/uninstall-files.nsh" "${uninstall_lines}")

set(installer "${work}/${CPACK_PACKAGE_FILE_NAME}-setup.exe")
execute_process(
  COMMAND "${MAKENSIS}" -V2 -NOCD
    "-DVERSION=${CPACK_PACKAGE_VERSION}"
    "-DPUBLISHER=${CPACK_PACKAGE_VENDOR}"
    "-DICON=${CPACK_NSIS_MUI_ICON}"
    "-DINSTALL_FILES=${work}/install-files.nsh"
    "-DUNINSTALL_FILES=${work}/uninstall-files.nsh"
    "-DOUTFILE=${installer}"
    "${CMAKE_CURRENT_LIST_DIR}/quorvel.nsi"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "makensis failed (${status})")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${installer}")
