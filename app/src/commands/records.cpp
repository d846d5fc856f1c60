#include "tavu/commands/records.hpp"

#include <nlohmann/json.hpp>

#include "tavu/utils.hpp"
#include "tavu_shared/json.hpp"

namespace tavu {

namespace sj = tavu_shared::json;

void append_file_object(std::string& out, const FileObject& file) {
  out += "{\"id\":";
  sj::append_json_string(out, file.id);
  out += ",\"size\":";
  sj::append_unsigned(out, file.size);
  out += ",\"name\":";
  sj::append_json_string(out, file.name);
  out += '}';
}

void append_image_resolution(std::string& out, ImageResolution resolution) {
  out += "{\"width\":";
  sj::append_unsigned(out, resolution.width);
  out += ",\"height\":";
  sj::append_unsigned(out, resolution.height);
  out += '}';
}

void append_image_object(std::string& out, const ImageObject& image) {
  out += "{\"file\":";
  append_file_object(out, image.file);
  out += ",\"format\":";
  sj::append_image_format(out, image.format);
  out += ",\"resolution\":";
  if (image.resolution) {
    append_image_resolution(out, *image.resolution);
  } else {
    out += "null";
  }
  out += '}';
}

void append_image_objects(std::string& out, std::span<const ImageObject> images) {
  out += '[';
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (i > 0) out += ',';
    append_image_object(out, images[i]);
  }
  out += ']';
}

std::string write_file_object(const FileObject& file) {
  std::string out;
  append_file_object(out, file);
  return out;
}

std::string write_image_resolution(ImageResolution resolution) {
  std::string out;
  append_image_resolution(out, resolution);
  return out;
}

std::string write_image_object(const ImageObject& image) {
  std::string out;
  append_image_object(out, image);
  return out;
}

std::string write_optimize_answer(const OptimizeAnswer& answer) {
  std::string out = "{\"inputResolution\":";
  append_image_resolution(out, answer.input_resolution);
  out += ",\"image\":";
  append_image_object(out, answer.image);
  out += '}';
  return out;
}

Result<FileObject> read_file_object(const nlohmann::json& value) {
  return records::read_file_object(sj::ArgumentView(value));
}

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
  if (image.resolution) {
    out += "Some(ImageResolution { width: " + std::to_string(image.resolution->width) +
           ", height: " + std::to_string(image.resolution->height) + " })";
  } else {
    out += "None";
  }
  out += " }";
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
