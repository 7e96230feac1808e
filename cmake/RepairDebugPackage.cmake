# Run by CPack once the packages are made (CPACK_POST_BUILD_SCRIPTS): puts the
# debug package right as Debian's tools make one. CPack lists its files in
# md5sums under the absolute paths of its staging folder, and gives it no
# documents; like a package debhelper makes, its document folder is a link to
# the program's own, whose copyright and changelog it then shares (it depends
# on that very version).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  get_filename_component(folder "${package}" DIRECTORY)
  set(tree "${folder}/dbgsym-tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Could not unpack ${package}")
  endif()

  # The sums of the files, by their paths in the package.
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/usr/*")
  list(SORT files)
  set(sums "")
  foreach(path IN LISTS files)
    file(MD5 "${tree}/${path}" sum)
    string(APPEND sums "${sum}  ${path}\n")
  endforeach()
  file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")

  file(MAKE_DIRECTORY "${tree}/usr/share/doc")
  file(CREATE_LINK nemba "${tree}/usr/share/doc/nemba-dbgsym" SYMBOLIC)

  execute_process(COMMAND dpkg-deb --root-owner-group -Z${CPACK_DEBIAN_COMPRESSION_TYPE} --build "${tree}" "${package}"
                  OUTPUT_QUIET RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Could not pack ${package} again")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
