# The Emscripten build of the wasm preset: only the shared types and the page's module over them.
# Exceptions are off: the JSON library is used only through its non-throwing calls, and errors reach the
# page as returned Error objects that the module's script wrapper throws.
add_compile_options(-Os -fno-exceptions -DJSON_NOEXCEPTION)
add_link_options(-Os)
# One static module: position-independent code would only add indirection.
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
set(TAVU_TESTS OFF)

# emcc must not see /usr/include as a whole (the host's C library would shadow its own), so the JSON
# library's headers come through a folder holding only a link to them.
set(host_json_headers /usr/include/nlohmann)
if(NOT EXISTS ${host_json_headers}/json.hpp)
  message(FATAL_ERROR "${host_json_headers}/json.hpp not found: install the Debian package nlohmann-json3-dev")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/include)
file(CREATE_LINK ${host_json_headers} ${CMAKE_BINARY_DIR}/include/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/include)
