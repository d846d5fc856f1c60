// tavu-pngopt IN OUT [--threads N] [--filter NAME]... [--no-reductions] [--level N]: runs the lossless PNG
// optimiser on one file, for benchmarks and trials; prints the input and output sizes and the time taken.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "pngopt/pngopt.hpp"

namespace {

// Tries each integer from 0 up to BruteForce's value as a FilterStrategy and compares the name
// exactly, case included, with filter_strategy_name; on no match it returns false and leaves out
// untouched.
bool parse_filter(const std::string& name, pngopt::FilterStrategy& out) {
  for (int i = 0; i <= static_cast<int>(pngopt::FilterStrategy::BruteForce); ++i) {
    const auto s = static_cast<pngopt::FilterStrategy>(i);
    if (name == pngopt::filter_strategy_name(s)) {
      out = s;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s IN OUT [--threads N] [--filter NAME]... [--no-reductions] [--level N]\n", argv[0]);
    return 2;
  }
  pngopt::Options options;
  bool filters_given = false;
  // Options start at index 3 because argv[1] and argv[2] are IN and OUT; a value-taking option
  // given last fails its i + 1 < argc check and lands in the unknown-argument branch.
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--threads" && i + 1 < argc) {
      options.parallel_trials = static_cast<unsigned>(std::stoul(argv[++i]));
    } else if (arg == "--level" && i + 1 < argc) {
      options.deflate_level = std::stoi(argv[++i]);
    } else if (arg == "--no-reductions") {
      options.reductions = false;
    } else if (arg == "--filter" && i + 1 < argc) {
      pngopt::FilterStrategy s{};
      if (!parse_filter(argv[++i], s)) {
        std::fprintf(stderr, "unknown filter %s\n", argv[i]);
        return 2;
      }
      // The first --filter drops the default list and later ones append, so "--filter a --filter
      // b" gives exactly [a, b], duplicates kept.
      if (!filters_given) options.filters.clear();
      filters_given = true;
      options.filters.push_back(s);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const tavu_shared::Bytes input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The input is fully read before the clock starts, so the reported time covers optimize_png
  // alone, without file reading or writing.
  const auto start = std::chrono::steady_clock::now();
  auto result = pngopt::optimize_png(input, options);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", argv[1], result.error().full_text().c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary);
  out.write(reinterpret_cast<const char*>(result->data()), static_cast<std::streamsize>(result->size()));
  // One check covers both a failed open and a failed write, since write on a stream that failed to
  // open leaves it failed.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%zu -> %zu bytes in %.3f s\n", input.size(), result->size(), took.count());
  return 0;
}
