// The JSON forms of the shared types: their writing through the one JSON writer, and readers for argument
// values that the window shell has already parsed. The record logic behind the readers lives in json_read.hpp.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tavu_shared/json_read.hpp"
#include "tavu_shared/json_writer.hpp"
#include "tavu_shared/result.hpp"
#include "tavu_shared/types.hpp"

namespace tavu_shared::json {

// ---- Writing ----------------------------------------------------------------------------------------------

void write(Writer& writer, types::ImageFormat format);
void write(Writer& writer, types::ResizeType type);
void write(Writer& writer, types::Size size);
void write(Writer& writer, const types::ResizeOptions& options);
void write(Writer& writer, const types::OptimizeOptions& options);

// Compact documents of one value.
[[nodiscard]] std::string write_image_format(types::ImageFormat format);
[[nodiscard]] std::string write_size(types::Size size);
[[nodiscard]] std::string write_optimize_options(const types::OptimizeOptions& options);

// ---- Reading argument values ------------------------------------------------------------------------------

// A view of a parsed nlohmann value for the generic readers. Its objects hold unique keys, visited in key
// order.
class ArgumentView {
 public:
  explicit ArgumentView(const nlohmann::json& value) : value_(&value) {}

  [[nodiscard]] ValueKind kind() const;
  [[nodiscard]] bool boolean() const;
  [[nodiscard]] std::uint64_t unsigned_integer() const;
  [[nodiscard]] std::int64_t negative_integer() const;
  [[nodiscard]] double floating() const;
  [[nodiscard]] std::string_view string() const;
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] ArgumentView element(std::size_t index) const;

  template <typename F>
  Status for_each_member(F&& on_member) const {
    Status status = kOk;
    visit_members([&](std::string_view key, const nlohmann::json& member) {
      status = on_member(key, ArgumentView(member));
      return status.ok();
    });
    return status;
  }

 private:
  // Calls `on_member` until it returns false. Kept out of line so that users need not see nlohmann's
  // full header.
  template <typename F>
  void visit_members(F&& on_member) const {
    struct Thunk {
      static bool call(void* context, std::string_view key, const nlohmann::json& member) {
        return (*static_cast<std::remove_reference_t<F>*>(context))(key, member);
      }
    };
    visit_members_impl(&Thunk::call, &on_member);
  }
  void visit_members_impl(bool (*call)(void*, std::string_view, const nlohmann::json&), void* context) const;

  const nlohmann::json* value_;
};

[[nodiscard]] Result<types::ImageFormat> read_image_format(const nlohmann::json& value);
[[nodiscard]] Result<types::ResizeType> read_resize_type(const nlohmann::json& value);
[[nodiscard]] Result<types::Size> read_size(const nlohmann::json& value);
// Null gives none.
[[nodiscard]] Result<std::optional<types::ResizeOptions>> read_resize_options(const nlohmann::json& value);
[[nodiscard]] Result<types::OptimizeOptions> read_optimize_options(const nlohmann::json& value);

}  // namespace tavu_shared::json
