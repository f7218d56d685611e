# Header-only libraries of the build machine (CLI11, nlohmann-json), made
# usable by a cross-build. Their own package files would put the host's
# /usr/include on the target compiler's include path, ahead of the target's C
# library headers. Instead, each package gets a small configuration here whose
# include directory holds only a link to the library's own header folder.
# find_package() then finds these through <Package>_DIR.
function(quorv_host_header_package package target header_dir version_file)
  if(NOT EXISTS ${header_dir} OR NOT EXISTS ${version_file})
    return()  # not installed: find_package() reports it as usual
  endif()
  set(dir ${CMAKE_BINARY_DIR}/host-packages/${package})
  get_filename_component(folder ${header_dir} NAME)
  file(MAKE_DIRECTORY ${dir}/include)
  if(NOT EXISTS ${dir}/include/${folder})
    file(CREATE_LINK ${header_dir} ${dir}/include/${folder} SYMBOLIC)
  endif()
  configure_file(${version_file} ${dir}/${package}ConfigVersion.cmake COPYONLY)
  file(WRITE ${dir}/${package}Config.cmake
    "if(NOT TARGET ${target})\n"
    "  add_library(${target} INTERFACE IMPORTED)\n"
    "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir}/include)\n"
    "endif()\n")
  set(${package}_DIR ${dir} CACHE PATH "" FORCE)
endfunction()

quorv_host_header_package(CLI11 CLI11::CLI11 /usr/include/CLI
                          /usr/share/cmake/CLI11/CLI11ConfigVersion.cmake)
quorv_host_header_package(nlohmann_json nlohmann_json::nlohmann_json /usr/include/nlohmann
                          /usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
