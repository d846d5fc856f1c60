# System libraries (Debian packages, see scripts/apt-packages.txt) and the privately built mozjpeg.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

pkg_check_modules(JXL REQUIRED IMPORTED_TARGET libjxl libjxl_threads)
pkg_check_modules(HEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(AVIF REQUIRED IMPORTED_TARGET libavif)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux libwebpmux)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng16)
pkg_check_modules(TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(OPENEXR REQUIRED IMPORTED_TARGET OpenEXR)
pkg_check_modules(GIF REQUIRED IMPORTED_TARGET libgif)
pkg_check_modules(IMAGEQUANT REQUIRED IMPORTED_TARGET imagequant)
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)

# mozjpeg, built by scripts/build-mozjpeg.sh as a static library whose symbols all carry the prefix
# tavu_mozjpeg_ (its jpeglib.h maps the libjpeg names), so it never clashes with the system libjpeg that
# libtiff and others load. Include it as <mozjpeg/jpeglib.h>, after <cstdio>.
set(TAVU_MOZJPEG_ROOT ${PROJECT_SOURCE_DIR}/build/deps/mozjpeg CACHE PATH "Install folder of the prefixed mozjpeg")
if(NOT EXISTS ${TAVU_MOZJPEG_ROOT}/lib/libjpeg.a OR NOT EXISTS ${TAVU_MOZJPEG_ROOT}/include/mozjpeg/tavu_mozjpeg_prefix.h)
  message(FATAL_ERROR "mozjpeg is not built in ${TAVU_MOZJPEG_ROOT}: run scripts/build-mozjpeg.sh (or scripts/setup.sh)")
endif()
add_library(tavu::mozjpeg STATIC IMPORTED GLOBAL)
set_target_properties(tavu::mozjpeg PROPERTIES
  IMPORTED_LOCATION ${TAVU_MOZJPEG_ROOT}/lib/libjpeg.a
  INTERFACE_INCLUDE_DIRECTORIES ${TAVU_MOZJPEG_ROOT}/include)

# The backend: SHA-512 from OpenSSL's EVP interface, the asynchronous runtime on header-only asio.
find_package(OpenSSL REQUIRED)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(tavu_asio INTERFACE)
target_include_directories(tavu_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_compile_definitions(tavu_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(tavu_asio INTERFACE Threads::Threads)
