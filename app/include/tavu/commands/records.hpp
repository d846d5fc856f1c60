// The image records the backend and the page exchange: a stored file, a pixel size, an image, and the answer
// of an optimisation; their JSON forms, their readers (over any value view, so argument values and
// settings text read alike) and the debug text that log lines carry.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>

#include "tavu_shared/json_read.hpp"
#include "tavu_shared/json_writer.hpp"
#include "tavu_shared/types.hpp"

namespace tavu {

using tavu_shared::kOk;
using tavu_shared::Result;
using tavu_shared::Status;
using tavu_shared::types::ImageFormat;

struct FileObject {
  std::string id;  // store id
  std::uint64_t size = 0;
  std::string name;  // source path as text
  friend bool operator==(const FileObject&, const FileObject&) = default;
};

struct ImageResolution {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ImageResolution&, const ImageResolution&) = default;
};

struct ImageObject {
  FileObject file;
  ImageFormat format = ImageFormat::Png;
  std::optional<ImageResolution> resolution;
  // The file asks for its picture to be turned or mirrored for showing (EXIF orientation, AVIF's irot and
  // imir), as the optimisation does; a viewer that ignores the request shows it otherwise. Outputs never ask.
  bool turned = false;
  friend bool operator==(const ImageObject&, const ImageObject&) = default;
};

struct OptimizeAnswer {
  ImageResolution input_resolution;
  ImageObject image;
};

// ---- JSON -------------------------------------------------------------------------------------------------

void write(tavu_shared::json::Writer& writer, const FileObject& file);
void write(tavu_shared::json::Writer& writer, ImageResolution resolution);
void write(tavu_shared::json::Writer& writer, const ImageObject& image);
void write(tavu_shared::json::Writer& writer, std::span<const ImageObject> images);

// Compact documents of one record.
[[nodiscard]] std::string write_file_object(const FileObject& file);
[[nodiscard]] std::string write_image_resolution(ImageResolution resolution);
[[nodiscard]] std::string write_image_object(const ImageObject& image);
[[nodiscard]] std::string write_optimize_answer(const OptimizeAnswer& answer);

// ---- Readers ----------------------------------------------------------------------------------------------

namespace records {

using namespace tavu_shared::json;  // NOLINT(google-build-using-namespace): the record vocabulary

template <ValueView V>
[[nodiscard]] Result<FileObject> read_file_object(const V& value) {
  static constexpr std::string_view kKeys[] = {"id", "size", "name"};
  static constexpr bool kRequired[] = {true, true, true};
  FileObject file;
  TAVU_TRY(read_record(value, RecordShape{"struct FileObject", kKeys, kRequired},
                       [&](std::size_t index, const V& field) -> Status {
                         switch (index) {
                           case 0: { TAVU_TRY_ASSIGN(file.id, read_string(field)); break; }
                           case 1: { TAVU_TRY_ASSIGN(file.size, read_unsigned<std::uint64_t>(field, "u64")); break; }
                           default: { TAVU_TRY_ASSIGN(file.name, read_string(field)); break; }
                         }
                         return kOk;
                       }));
  return file;
}

template <ValueView V>
[[nodiscard]] Result<ImageResolution> read_image_resolution(const V& value) {
  static constexpr std::string_view kKeys[] = {"width", "height"};
  static constexpr bool kRequired[] = {true, true};
  ImageResolution resolution;
  TAVU_TRY(read_record(value, RecordShape{"struct ImageResolution", kKeys, kRequired},
                       [&](std::size_t index, const V& field) -> Status {
                         TAVU_TRY_ASSIGN(const std::uint32_t side, read_unsigned<std::uint32_t>(field, "u32"));
                         (index == 0 ? resolution.width : resolution.height) = side;
                         return kOk;
                       }));
  return resolution;
}

template <ValueView V>
[[nodiscard]] Result<ImageObject> read_image_object(const V& value) {
  static constexpr std::string_view kKeys[] = {"file", "format", "resolution", "turned"};
  static constexpr bool kRequired[] = {true, true, false, false};
  ImageObject image;
  TAVU_TRY(read_record(value, RecordShape{"struct ImageObject", kKeys, kRequired},
                       [&](std::size_t index, const V& field) -> Status {
                         switch (index) {
                           case 0: { TAVU_TRY_ASSIGN(image.file, read_file_object(field)); break; }
                           case 1: { TAVU_TRY_ASSIGN(image.format, generic::read_image_format(field)); break; }
                           case 2: {
                             TAVU_TRY_ASSIGN(image.resolution,
                                             read_nullable(field, read_image_resolution<V>));
                             break;
                           }
                           default: {
                             TAVU_TRY_ASSIGN(const std::optional<bool> turned, read_nullable(field, read_bool<V>));
                             image.turned = turned.value_or(false);
                             break;
                           }
                         }
                         return kOk;
                       }));
  return image;
}

}  // namespace records

// Argument-value readers (values the window shell has parsed).
[[nodiscard]] Result<FileObject> read_file_object(const nlohmann::json& value);
[[nodiscard]] Result<std::optional<ImageResolution>> read_image_resolution(const nlohmann::json& value);
[[nodiscard]] Result<ImageObject> read_image_object(const nlohmann::json& value);

// ---- Debug text -------------------------------------------------------------------------------------------

[[nodiscard]] std::string debug_file_object(const FileObject& file);
[[nodiscard]] std::string debug_image_object(const ImageObject& image);
[[nodiscard]] std::string debug_image_objects(std::span<const ImageObject> images);

}  // namespace tavu
