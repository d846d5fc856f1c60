/*
 * Turns one stored image into another format and stores the result. The output's store id is a
 * SHA-512 of a compact JSON key built from the input file record, the output format and the
 * options, so the same three inputs always give the same id. optimize_image checks that id, reads
 * the input from the store, hands it to the vostrane optimizer and writes the result under the id.
 * It answers with the new file record and both resolutions.
 */
#include "tavu/commands/optimize.hpp"

#include <chrono>

#include "logging/log.hpp"
#include "tavu/oss.hpp"
#include "tavu/utils.hpp"
#include "tavu_shared/json.hpp"
#include "vostrane/lib.hpp"

namespace tavu {

namespace sj = tavu_shared::json;

std::string store_key_text(const FileObject& file, ImageFormat output_format,
                           const tavu_shared::types::OptimizeOptions& options) {
  // The array order of file, then format, then options is part of every output id: changing that
  // order, or any field's JSON form, renames all results.
  sj::Writer key;
  key.begin_array();
  write(key, file);
  write(key, output_format);
  write(key, options);
  key.end_array();
  return key.take();
}

std::string output_store_id(const FileObject& file, ImageFormat output_format,
                            const tavu_shared::types::OptimizeOptions& options,
                            const std::optional<std::string>& id_prefix) {
  const Sha512Digest digest = sha512({as_bytes(store_key_text(file, output_format, options))});
  // The prefix is put in front as given, with no separator; without one the id is only the
  // digest-based store name.
  return id_prefix.value_or(std::string()) + stored_file_name(digest_text(digest), output_format);
}

Result<OptimizeAnswer> optimize_image(const FileObject& file, ImageFormat output_format,
                                      const tavu_shared::types::OptimizeOptions& options,
                                      const std::optional<std::string>& id_prefix,
                                      vostrane::MemoryBudget* budget, std::stop_token stop) {
  const std::string id = output_store_id(file, output_format, options, id_prefix);
  // An id from the page that would leave the store is refused before any work is done.
  TAVU_TRY(store_path(id));
  logging::info("Tavu::commands", "optimize_image start: {}", id);
  auto input = read_store_file(file.id);
  if (!input.ok()) return std::move(input).error();
  logging::info("Tavu::commands", "optimize_image miss cache: {}", id);
  const auto started = std::chrono::steady_clock::now();
  auto result = vostrane::optimize_buffer(*input, output_format, options, id, raster::Limits{}, budget, stop);
  if (!result.ok()) return std::move(result).error();
  // The source bytes are released once the optimizer is done, so they are not held beside the
  // result while it is written to the store.
  input->clear();
  input->shrink_to_fit();
  logging::info("Tavu::commands", "optimize_image finish: {}, {}", id,
                logging::format_duration(std::chrono::steady_clock::now() - started));
  TAVU_TRY(write_store_file(id, result->data));
  OptimizeAnswer answer;
  answer.input_resolution = ImageResolution{result->source_size.width, result->source_size.height};
  answer.image.file = FileObject{id, result->data.size(), file.name};
  answer.image.format = output_format;
  answer.image.resolution = ImageResolution{result->output_size.width, result->output_size.height};
  return answer;
}

}  // namespace tavu
