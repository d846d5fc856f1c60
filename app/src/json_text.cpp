#include "tavu/json_text.hpp"

#include <nlohmann/json.hpp>

namespace tavu {
namespace {

using tavu_shared::json::ValueKind;

constexpr std::size_t kMaxDepth = 128;

// Builds the tree from nlohmann's SAX events; every handler returns false to stop at the first problem.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return place(TextValue{}); }
  bool boolean(bool value) override {
    TextValue node;
    node.kind = ValueKind::Boolean;
    node.boolean = value;
    return place(std::move(node));
  }
  bool number_integer(number_integer_t value) override {
    TextValue node;
    if (value < 0) {
      node.kind = ValueKind::Negative;
      node.negative_integer = value;
    } else {
      node.kind = ValueKind::Unsigned;
      node.unsigned_integer = static_cast<std::uint64_t>(value);
    }
    return place(std::move(node));
  }
  bool number_unsigned(number_unsigned_t value) override {
    TextValue node;
    node.kind = ValueKind::Unsigned;
    node.unsigned_integer = value;
    return place(std::move(node));
  }
  bool number_float(number_float_t value, const string_t& /*text*/) override {
    TextValue node;
    node.kind = ValueKind::Float;
    node.floating = value;
    return place(std::move(node));
  }
  bool string(string_t& value) override {
    TextValue node;
    node.kind = ValueKind::String;
    node.string = std::move(value);
    return place(std::move(node));
  }
  bool binary(binary_t& /*value*/) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t /*elements*/) override {
    TextValue node;
    node.kind = ValueKind::Object;
    return open(std::move(node));
  }
  bool key(string_t& value) override {
    pending_key_ = std::move(value);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t /*elements*/) override {
    TextValue node;
    node.kind = ValueKind::Array;
    return open(std::move(node));
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& error) override {
    return fail(error.what());
  }

  TextValue take_root() { return std::move(root_); }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Puts a finished value where it belongs and returns where it now lives.
  TextValue* insert(TextValue&& node) {
    if (open_.empty()) {
      root_ = std::move(node);
      return &root_;
    }
    TextValue& parent = *open_.back();
    if (parent.kind == ValueKind::Array) {
      parent.elements.push_back(std::move(node));
      return &parent.elements.back();
    }
    parent.members.emplace_back(std::move(pending_key_), std::move(node));
    return &parent.members.back().second;
  }

  bool place(TextValue&& node) {
    insert(std::move(node));
    return true;
  }

  // Containers are filled in place; a parent's vector grows only while its child is already closed, so the
  // pointers on the open stack stay valid.
  bool open(TextValue&& node) {
    if (open_.size() >= kMaxDepth) return fail("recursion limit exceeded");
    open_.push_back(insert(std::move(node)));
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  TextValue root_;
  std::vector<TextValue*> open_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

tavu_shared::Result<TextValue> parse_json_text(std::string_view text) {
  // nlohmann skips a byte-order mark; the settings reader does not accept one.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return tavu_shared::Error("expected value");
  TreeBuilder builder;
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return tavu_shared::Error(builder.error().empty() ? "invalid JSON" : builder.error());
  return builder.take_root();
}

}  // namespace tavu
