// Reading the fixtures beside the tests.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "tavu_shared/bytes.hpp"

namespace vostrane::testing {

inline tavu_shared::Bytes read_fixture(const std::string& name) {
  std::ifstream in(std::string(TAVU_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return tavu_shared::Bytes(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vostrane::testing
