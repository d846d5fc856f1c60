# tavu_web_page(OUT_DIR STAMP_VAR): builds the page in web/ (Vite, with the shared types' WebAssembly module)
# into OUT_DIR whenever a page source, its lock file or a source of the module changes. STAMP_VAR receives the
# built index.html, which stands for the whole folder in dependencies.
function(tavu_web_page out_dir stamp_var)
  set(web ${PROJECT_SOURCE_DIR}/web)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${web}/src/*)
  file(GLOB wasm_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/libs/shared/src/*
       ${PROJECT_SOURCE_DIR}/libs/shared/include/tavu_shared/* ${PROJECT_SOURCE_DIR}/libs/shared/wasm/*.*
       ${PROJECT_SOURCE_DIR}/libs/shared/CMakeLists.txt ${PROJECT_SOURCE_DIR}/cmake/TavuWasm.cmake)
  set(stamp ${out_dir}/index.html)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E env TAVU_WEB_OUT=${out_dir} bash ${PROJECT_SOURCE_DIR}/scripts/build-web.sh
    # The script skips work that is up to date; the stamp must still be newer than what it depends on.
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${sources} ${wasm_sources} ${web}/index.html ${web}/vite.config.ts ${web}/tsconfig.json
            ${web}/package.json ${web}/package-lock.json ${PROJECT_SOURCE_DIR}/scripts/build-web.sh
            ${PROJECT_SOURCE_DIR}/scripts/build-wasm.sh
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "Building the page into ${out_dir}"
    USES_TERMINAL)
  set(${stamp_var} ${stamp} PARENT_SCOPE)
endfunction()
