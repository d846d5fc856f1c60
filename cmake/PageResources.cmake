# tavu_page_resources(DIR OUT_VAR): every file below DIR as a GResource under /tavu/page, compiled into a C
# source whose path lands in OUT_VAR. Files added to DIR are picked up at the next build (the listing is a
# configure dependency).
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

function(tavu_page_resources dir out_var)
  if(NOT IS_DIRECTORY ${dir})
    message(FATAL_ERROR "TAVU_PAGE_DIR ${dir} is not a folder: build the page first or point TAVU_PAGE_DIR at it")
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${dir} ${dir}/*)
  list(SORT files)
  set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/tavu/page\">\n")
  set(depends "")
  foreach(file IN LISTS files)
    string(REPLACE "&" "&amp;" escaped "${file}")
    string(REPLACE "<" "&lt;" escaped "${escaped}")
    string(APPEND xml "    <file>${escaped}</file>\n")
    list(APPEND depends ${dir}/${file})
  endforeach()
  string(APPEND xml "  </gresource>\n</gresources>\n")
  set(xml_path ${CMAKE_CURRENT_BINARY_DIR}/page.gresource.xml)
  file(CONFIGURE OUTPUT ${xml_path} CONTENT "${xml}")
  set(source ${CMAKE_CURRENT_BINARY_DIR}/page_resources.c)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${dir} --generate-source --c-name=tavu_page
            --target=${source} ${xml_path}
    DEPENDS ${xml_path} ${depends}
    COMMENT "Embedding the page from ${dir}")
  set(${out_var} ${source} PARENT_SCOPE)
endfunction()
