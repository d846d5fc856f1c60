// One optimisation per request: the output's store id derived from the request as read, the stored input
// run through the image library on the blocking pool, and the output written into the store.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "tavu/commands/records.hpp"
#include "tavu_shared/types.hpp"
#include "vostrane/memory.hpp"

namespace tavu {

// [file, outputFormat, options] in compact JSON: the text whose digest names the output.
[[nodiscard]] std::string store_key_text(const FileObject& file, ImageFormat output_format,
                                         const tavu_shared::types::OptimizeOptions& options);
// The prefix followed by the store file name of SHA-512(key text).
[[nodiscard]] std::string output_store_id(const FileObject& file, ImageFormat output_format,
                                          const tavu_shared::types::OptimizeOptions& options,
                                          const std::optional<std::string>& id_prefix);

// The image work, run on the blocking pool; the error is the text the call is rejected with. With a
// `budget`, the encoding waits for its share of the memory the jobs running at once hold together. A `stop`
// ends the decoder program of a HEIC and fails the job.
[[nodiscard]] Result<OptimizeAnswer> optimize_image(const FileObject& file, ImageFormat output_format,
                                                    const tavu_shared::types::OptimizeOptions& options,
                                                    const std::optional<std::string>& id_prefix,
                                                    vostrane::MemoryBudget* budget = nullptr,
                                                    std::stop_token stop = {});

}  // namespace tavu
