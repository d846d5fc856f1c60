/*
 * Turns the app's file and image records into JSON, reads them back, and renders them as readable
 * debug text. The `write` overloads stream into a shared sj::Writer and call one another, so an
 * image object nests its file object and its resolution. The write_* helpers render one record
 * compactly, and write_optimize_answer builds its answer object key by key. The read_* functions
 * wrap a parsed nlohmann value in an ArgumentView and pass it to the record readers, while the
 * debug_* functions build the text form field by field.
 */
#include "tavu/commands/records.hpp"

#include <nlohmann/json.hpp>

#include "tavu/utils.hpp"
#include "tavu_shared/json.hpp"

namespace tavu {

namespace sj = tavu_shared::json;

void write(sj::Writer& writer, const FileObject& file) {
  writer.begin_object();
  writer.key("id");
  writer.string(file.id);
  writer.key("size");
  writer.unsigned_number(file.size);
  writer.key("name");
  writer.string(file.name);
  writer.end_object();
}

// The same object as a size of the shared types.
void write(sj::Writer& writer, ImageResolution resolution) {
  write(writer, tavu_shared::types::Size{resolution.width, resolution.height});
}

void write(sj::Writer& writer, const ImageObject& image) {
  writer.begin_object();
  writer.key("file");
  write(writer, image.file);
  writer.key("format");
  write(writer, image.format);
  writer.key("resolution");
  // A missing resolution is written as an explicit null rather than a dropped key, so every image
  // object carries all four keys.
  if (image.resolution) {
    write(writer, *image.resolution);
  } else {
    writer.null();
  }
  writer.key("turned");
  writer.boolean(image.turned);
  writer.end_object();
}

void write(sj::Writer& writer, std::span<const ImageObject> images) {
  writer.begin_array();
  for (const ImageObject& image : images) write(writer, image);
  writer.end_array();
}

std::string write_file_object(const FileObject& file) { return sj::write_compact(file); }

std::string write_image_resolution(ImageResolution resolution) { return sj::write_compact(resolution); }

std::string write_image_object(const ImageObject& image) { return sj::write_compact(image); }

// Keys are camelCase here; the input resolution is always an object, while the image's own
// resolution may still be null.
std::string write_optimize_answer(const OptimizeAnswer& answer) {
  sj::Writer writer;
  writer.begin_object();
  writer.key("inputResolution");
  write(writer, answer.input_resolution);
  writer.key("image");
  write(writer, answer.image);
  writer.end_object();
  return writer.take();
}

Result<FileObject> read_file_object(const nlohmann::json& value) {
  return records::read_file_object(sj::ArgumentView(value));
}

// A JSON null reads as an empty optional; any other value must read as a resolution or the call
// fails.
Result<std::optional<ImageResolution>> read_image_resolution(const nlohmann::json& value) {
  return sj::read_nullable(sj::ArgumentView(value), records::read_image_resolution<sj::ArgumentView>);
}

Result<ImageObject> read_image_object(const nlohmann::json& value) {
  return records::read_image_object(sj::ArgumentView(value));
}

std::string debug_file_object(const FileObject& file) {
  return "FileObject { id: " + debug_quote(file.id) + ", size: " + std::to_string(file.size) +
         ", name: " + debug_quote(file.name) + " }";
}

std::string debug_image_object(const ImageObject& image) {
  std::string out = "ImageObject { file: " + debug_file_object(image.file) + ", format: ";
  out += tavu_shared::types::format_display_name(image.format);
  out += ", resolution: ";
  // The resolution prints as Some(ImageResolution { … }) or None, in the same style as the rest of
  // the text.
  if (image.resolution) {
    out += "Some(ImageResolution { width: " + std::to_string(image.resolution->width) +
           ", height: " + std::to_string(image.resolution->height) + " })";
  } else {
    out += "None";
  }
  out += image.turned ? ", turned: true }" : ", turned: false }";
  return out;
}

std::string debug_image_objects(std::span<const ImageObject> images) {
  std::string out = "[";
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_image_object(images[i]);
  }
  out += ']';
  return out;
}

}  // namespace tavu
