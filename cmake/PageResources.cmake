# tavu_page_resources(DIR OUT_VAR [NAME name] [DEPENDS file...]): every file below DIR as a GResource under
# /tavu/page, compiled into a C source whose path lands in OUT_VAR. The folder is listed when the build
# reaches it, so a page built during the same build (whose file names carry content hashes) is taken as it
# is then; DEPENDS names what stands for such a folder. Without DEPENDS, DIR is a fixed folder whose files
# are the dependencies.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(TAVU_PAGE_RESOURCES_XML_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/PageResourcesXml.cmake)

function(tavu_page_resources dir out_var)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "NAME" "DEPENDS")
  if(NOT arg_NAME)
    set(arg_NAME page)
  endif()
  set(depends ${arg_DEPENDS})
  if(NOT depends)
    if(NOT IS_DIRECTORY ${dir})
      message(FATAL_ERROR "TAVU_PAGE_DIR ${dir} is not a folder: build the page first or point TAVU_PAGE_DIR at it")
    endif()
    file(GLOB_RECURSE depends CONFIGURE_DEPENDS ${dir}/*)
  endif()
  set(xml_path ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}.gresource.xml)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${arg_NAME}_resources.c)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DOUT=${xml_path} -P ${TAVU_PAGE_RESOURCES_XML_SCRIPT}
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${dir} --generate-source --c-name=tavu_page
            --target=${source} ${xml_path}
    DEPENDS ${depends} ${TAVU_PAGE_RESOURCES_XML_SCRIPT}
    COMMENT "Embedding the page from ${dir}")
  set(${out_var} ${source} PARENT_SCOPE)
endfunction()
