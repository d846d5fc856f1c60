// JSON text parsed into a tree that keeps an object's members in document order, repeated keys included,
// so that the shared record readers can refuse a key given twice in the settings file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavu_shared/json_read.hpp"
#include "tavu_shared/result.hpp"

namespace tavu {

struct TextValue {
  tavu_shared::json::ValueKind kind = tavu_shared::json::ValueKind::Null;
  bool boolean = false;
  std::uint64_t unsigned_integer = 0;
  std::int64_t negative_integer = 0;
  double floating = 0.0;
  std::string string;
  std::vector<TextValue> elements;
  std::vector<std::pair<std::string, TextValue>> members;
};

// Parses one JSON value; only whitespace may follow it. Nesting deeper than 128 levels is refused.
[[nodiscard]] tavu_shared::Result<TextValue> parse_json_text(std::string_view text);

class TextView {
 public:
  explicit TextView(const TextValue& value) : value_(&value) {}

  [[nodiscard]] tavu_shared::json::ValueKind kind() const { return value_->kind; }
  [[nodiscard]] bool boolean() const { return value_->boolean; }
  [[nodiscard]] std::uint64_t unsigned_integer() const { return value_->unsigned_integer; }
  [[nodiscard]] std::int64_t negative_integer() const { return value_->negative_integer; }
  [[nodiscard]] double floating() const { return value_->floating; }
  [[nodiscard]] std::string_view string() const { return value_->string; }
  [[nodiscard]] std::size_t size() const { return value_->elements.size(); }
  [[nodiscard]] TextView element(std::size_t index) const { return TextView(value_->elements[index]); }

  template <typename F>
  tavu_shared::Status for_each_member(F&& on_member) const {
    for (const auto& [key, member] : value_->members) {
      tavu_shared::Status status = on_member(std::string_view(key), TextView(member));
      if (!status.ok()) return status;
    }
    return tavu_shared::kOk;
  }

 private:
  const TextValue* value_;
};

static_assert(tavu_shared::json::ValueView<TextView>);

}  // namespace tavu
