// optimize through the dispatcher with the real image library: the answer, the stored output (checked with
// ImageMagick's identify as an independent decoder), the three log lines and the failures after them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support.hpp"
#include "tavu_shared/json_read.hpp"
#include "tavu/commands/intake.hpp"
#include "tavu/commands/optimize.hpp"

namespace tavu {
namespace {

using test::FakeApp;
using test::TempDir;
namespace fs = std::filesystem;
using nlohmann::json;

class OptimizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::reset_store();
    test::make_image(dir_ / "in.tiff", "-size 8x6 gradient:red-blue -depth 8 -compress none");  // 8x6 RGB TIFF
    auto added = prepare_image(dir_ / "in.tiff");
    ASSERT_TRUE(added.ok()) << added.error().message();
    input_ = json::parse(write_file_object(added->file));
    test::clear_logs();
  }

  json request(const char* format, json options = json::object()) {
    return json{{"file", input_}, {"outputFormat", format}, {"options", std::move(options)}};
  }

  TempDir dir_;
  json input_;
  FakeApp app_;
};

TEST_F(OptimizeTest, StoresTheOutputAndAnswersItsRecord) {
  const auto first = app_.call("optimize", request("TIFF"));
  ASSERT_TRUE(first.ok) << first.json;
  const auto answer = json::parse(first.json);
  const auto file = *read_file_object(input_);
  const std::string id = output_store_id(file, ImageFormat::Tiff, {}, std::nullopt);
  EXPECT_EQ(answer["inputResolution"], json::parse(R"({"width":8,"height":6})"));
  EXPECT_EQ(answer["image"]["file"]["id"], id);
  EXPECT_EQ(answer["image"]["file"]["name"], input_["name"]);
  EXPECT_EQ(answer["image"]["file"]["size"], fs::file_size(oss_root() / id));
  EXPECT_EQ(answer["image"]["format"], "TIFF");
  EXPECT_EQ(answer["image"]["resolution"], json::parse(R"({"width":8,"height":6})"));
  EXPECT_EQ(test::identify(oss_root() / id, "%wx%h %m"), "8x6 TIFF");

  // Computed afresh every time: the same id, the same answer, "miss cache" both times.
  const auto second = app_.call("optimize", request("TIFF", {{"quality", 85}, {"resize", nullptr}}));
  EXPECT_EQ(second.json, first.json);
  const auto lines = test::log_messages("Tavu::commands");
  ASSERT_EQ(lines.size(), 6u);
  for (std::size_t call = 0; call < 2; ++call) {
    EXPECT_EQ(lines[3 * call], "optimize_image start: " + id);
    EXPECT_EQ(lines[3 * call + 1], "optimize_image miss cache: " + id);
    EXPECT_TRUE(lines[3 * call + 2].starts_with("optimize_image finish: " + id + ", ")) << lines[3 * call + 2];
    EXPECT_TRUE(lines[3 * call + 2].ends_with("s")) << lines[3 * call + 2];
  }
}

TEST_F(OptimizeTest, PrefixesResizeAndFailures) {
  json with_prefix = request("QOI", {{"resize", {{"width", 4}, {"height", 0}, {"type", "DOWNSIZE_CONTAIN"}}}});
  with_prefix["idPrefix"] = "thumb/";
  const auto thumb = app_.call("optimize", with_prefix);
  ASSERT_TRUE(thumb.ok) << thumb.json;
  const auto answer = json::parse(thumb.json);
  const std::string id = answer["image"]["file"]["id"];
  EXPECT_TRUE(id.starts_with("thumb/")) << id;
  EXPECT_EQ(answer["inputResolution"]["width"], 8);
  EXPECT_EQ(answer["image"]["resolution"], json::parse(R"({"width":4,"height":3})"));
  // The QOI header: "qoif", then width and height as big-endian 32-bit numbers.
  const std::string qoi = test::read_file(oss_root() / id);
  ASSERT_GE(qoi.size(), 14u);
  EXPECT_EQ(qoi.substr(0, 12), std::string("qoif\0\0\0\x04\0\0\0\x03", 12));

  // A prefix naming a folder the store lacks: all the work, all three lines, then the system's error with
  // the file it concerns.
  test::clear_logs();
  json missing_folder = request("QOI");
  missing_folder["idPrefix"] = "x/";
  const auto failed = app_.call("optimize", missing_folder);
  EXPECT_FALSE(failed.ok);
  const std::string failure = json::parse(failed.json);
  EXPECT_TRUE(failure.starts_with("cannot write " + (oss_root() / "x/").native())) << failure;
  EXPECT_TRUE(failure.ends_with(".qoi: No such file or directory (os error 2)")) << failure;
  EXPECT_EQ(test::log_messages("Tavu::commands").size(), 3u);
  EXPECT_FALSE(fs::exists(oss_root() / "x"));

  // Content the library does not recognise: its outermost message, after two lines.
  test::clear_logs();
  test::write_file(oss_root() / "junk.png", "not an image");
  json junk = request("PNG");
  junk["file"]["id"] = "junk.png";
  const auto unknown = app_.call("optimize", junk);
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(json::parse(unknown.json), "Unknown image format");
  EXPECT_EQ(test::log_messages("Tavu::commands").size(), 2u);
}

TEST_F(OptimizeTest, AvifHeicAndJxlOutputsAreAddedAndOptimisedAgain) {
  for (const char* format : {"AVIF", "HEIC", "JXL"}) {
    const auto written = app_.call("optimize", request(format, {{"quality", 60}}));
    ASSERT_TRUE(written.ok) << format << ": " << written.json;
    const auto answer = json::parse(written.json);
    EXPECT_EQ(answer["image"]["format"], format);
    EXPECT_EQ(answer["image"]["resolution"], json::parse(R"({"width":8,"height":6})")) << format;

    // The stored output, added as an input of its own and turned into a PNG.
    auto added = prepare_image(oss_root() / std::string(answer["image"]["file"]["id"]));
    ASSERT_TRUE(added.ok()) << format << ": " << added.error().message();
    EXPECT_EQ(tavu_shared::json::image_format_name(added->format), format);
    const auto back = app_.call(
        "optimize", json{{"file", json::parse(write_file_object(added->file))}, {"outputFormat", "PNG"}, {"options", json::object()}});
    ASSERT_TRUE(back.ok) << format << ": " << back.json;
    const std::string png_id = json::parse(back.json)["image"]["file"]["id"];
    EXPECT_EQ(test::identify(oss_root() / png_id, "%wx%h %m"), "8x6 PNG") << format;
  }
}

}  // namespace
}  // namespace tavu
