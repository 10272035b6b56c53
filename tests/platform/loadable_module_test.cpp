/*
 * Checks load_module_image, which loads a shared library from bytes in memory rather than from a
 * path, and the symbol lookup on what it returns. UPD_SAMPLE_MODULE names the sample library's
 * file. That file is read whole into memory and then handed over as bytes.
 */
#include "platform/loadable_module.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace upd::platform {
namespace {

std::vector<unsigned char> image_of(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // Reads the whole file as raw bytes. A file that cannot be opened yields an empty vector, which
  // the test rejects before loading.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LoadableModule, LoadsALibraryFromItsBytesAndFindsItsFunctions) {
  const auto image = image_of(UPD_SAMPLE_MODULE);
  ASSERT_FALSE(image.empty());
  auto loaded = load_module_image(image, "sample-module");
  ASSERT_TRUE(loaded) << loaded.error().message;
  auto next = reinterpret_cast<int (*)()>(loaded->symbol("sample_module_next"));
  ASSERT_NE(next, nullptr);
  // Successive calls return 42 then 43, so state inside the loaded library persists between calls.
  EXPECT_EQ(next(), 42);
  EXPECT_EQ(next(), 43);
  EXPECT_EQ(loaded->symbol("no_such_function"), nullptr);
}

// The error must start with the module's given name and carry a non-empty reason after the prefix,
// taken from the system's loader.
TEST(LoadableModule, BytesThatAreNoLibraryAreRefusedWithTheSystemsReason) {
  const std::string text = "not a library";
  auto loaded = load_module_image(std::vector<unsigned char>(text.begin(), text.end()), "broken-module");
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().message.starts_with("load module broken-module: ")) << loaded.error().message;
  EXPECT_GT(loaded.error().message.size(), std::string("load module broken-module: ").size());
}

}  // namespace
}  // namespace upd::platform
