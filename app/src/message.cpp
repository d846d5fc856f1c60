#include "tavu/message.hpp"

#include <cstring>
#include <memory>
#include <optional>

#include "logging/log.hpp"
#include "tavu/commands/intake.hpp"
#include "tavu_shared/byte_order.hpp"
#include "tavu_shared/json.hpp"

namespace tavu {
namespace {

namespace sj = tavu_shared::json;

constexpr std::uint32_t rotl(std::uint32_t value, int shift) {
  return (value << shift) | (value >> (32 - shift));
}

void quarter_round(std::array<std::uint32_t, 16>& x, std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
  x[a] += x[b], x[d] ^= x[a], x[d] = rotl(x[d], 16);
  x[c] += x[d], x[b] ^= x[c], x[b] = rotl(x[b], 12);
  x[a] += x[b], x[d] ^= x[a], x[d] = rotl(x[d], 8);
  x[c] += x[d], x[b] ^= x[c], x[b] = rotl(x[b], 7);
}

}  // namespace

std::array<std::uint8_t, 64> chacha_block(std::span<const std::uint8_t, 32> key, std::uint32_t counter,
                                          std::span<const std::uint32_t, 3> nonce, int rounds) {
  std::array<std::uint32_t, 16> state = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (std::size_t i = 0; i < 8; ++i) state[4 + i] = tavu_shared::load_le32(key.data() + 4 * i);
  state[12] = counter;
  state[13] = nonce[0];
  state[14] = nonce[1];
  state[15] = nonce[2];
  std::array<std::uint32_t, 16> x = state;
  for (int round = 0; round < rounds; round += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  std::array<std::uint8_t, 64> block{};
  for (std::size_t i = 0; i < 16; ++i) {
    const std::uint32_t word = x[i] + state[i];
    for (std::size_t k = 0; k < 4; ++k) block[4 * i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  return block;
}

std::string new_batch_id() {
  std::array<std::uint8_t, 32> seed{};
  if (const Status entropy = os_random(seed); !entropy.ok()) {
    fatal_stop("could not seed the batch id generator: " + entropy.error().message());
  }
  constexpr std::uint32_t kNonce[3] = {0, 0, 0};
  const std::array<std::uint8_t, 64> stream = chacha_block(seed, 0, kNonce, 12);
  std::string id;
  id.reserve(kBatchIdLength);
  for (std::size_t i = 0; i < kBatchIdLength; ++i) id += kBatchIdAlphabet[stream[i] & 63u];
  return id;
}

AddProgress make_add_progress(AppHandle& app, std::string batch_id, MonotonicClock clock) {
  AddProgress progress;
  progress.batch_id = std::move(batch_id);
  progress.last_emit = clock();
  progress.app = &app;
  progress.clock = std::move(clock);
  return progress;
}

std::string start_add_batch(AppHandle& app, std::uint64_t total_size) {
  std::string id = new_batch_id();
  sj::Writer payload;
  payload.begin_object();
  payload.key("id");
  payload.string(id);
  payload.key("total_size");
  payload.unsigned_number(total_size);
  payload.end_object();
  if (!app.emit("file-add-start", payload.take()).ok()) fatal_stop("send file-add-start to client");
  return id;
}

void report_add_progress(AddProgress& progress, std::string_view name) {
  const auto now = progress.clock();
  if (now < progress.last_emit) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - progress.last_emit);
  if (elapsed < kProgressInterval) return;
  const std::string text = lossy_utf8(name);
  logging::debug("Tavu::message", "file-add-processing: {}", text);
  progress.last_emit = progress.clock();
  sj::Writer payload;
  payload.begin_object();
  payload.key("id");
  payload.string(progress.batch_id);
  payload.key("file_name");
  payload.string(text);
  payload.end_object();
  if (!progress.app->emit("file-add-progress", payload.take()).ok()) {
    fatal_stop("send file-add-progress to client");
  }
}

Status emit_file_add(AppHandle& app, std::string_view batch_id, std::span<const ImageObject> images) {
  sj::Writer payload;
  payload.begin_object();
  payload.key("id");
  payload.string(batch_id);
  payload.key("images");
  write(payload, images);
  payload.end_object();
  return app.emit("file-add", payload.take());
}

void add_paths(AppHandle& app, std::span<const std::filesystem::path> paths) {
  const std::string id = start_add_batch(app, paths.size());
  AddProgress progress = make_add_progress(app, id);
  const std::vector<ImageObject> images = prepare_paths(paths, progress);
  logging::debug("Tavu", "add paths: {}, to: {}", debug_paths(paths), debug_image_objects(images));
  if (!emit_file_add(app, id, images).ok()) fatal_stop("send file-add to client");
}

void open_paths(AppHandle& app, std::vector<std::filesystem::path> paths) {
  {
    auto opened = app.opened_files().lock();
    if (!opened->ready) {
      std::move(paths.begin(), paths.end(), std::back_inserter(opened->pending_paths));
      return;
    }
  }
  add_paths_in_background(app, std::move(paths));
}

void add_paths_in_background(AppHandle& app, std::vector<std::filesystem::path> paths) {
  auto owned = std::make_shared<std::vector<std::filesystem::path>>(std::move(paths));
  app.runtime().spawn_blocking([&app, owned] { add_paths(app, *owned); },
                               [](const std::optional<std::string>& failure) {
                                 if (failure) logging::error("Tavu", "{}", *failure);
                               });
}

Status emit_save(AppHandle& app, SaveType mode) {
  sj::Writer payload;
  payload.string(save_type_name(mode));
  return app.emit("save", payload.take());
}

}  // namespace tavu
