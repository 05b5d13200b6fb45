/*
 * Packs text with liblzma, writes it to a temporary file and reads it back through XzSource,
 * comparing the bytes and the final error. Blocks are pulled until an empty one comes, which marks
 * a clean end and a failure alike; error(), asked afterwards, tells the two apart. The same loop
 * serves whole, joined and broken archives.
 */
#include "core/unique_fd.hpp"
#include "core/xz_source.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;

std::string xz_of(const std::string& plain) {
  // The bound is the most liblzma may need for this much input, so one call can encode it all; the
  // string is cut to the bytes written afterwards.
  std::string packed(lzma_stream_buffer_bound(plain.size()), '\0');
  std::size_t used = 0;
  const auto status = lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(plain.data()),
                                              plain.size(), reinterpret_cast<std::uint8_t*>(packed.data()), &used,
                                              packed.size());
  EXPECT_EQ(status, LZMA_OK);
  packed.resize(used);
  return packed;
}

// Text that compresses but is not one repeated byte: every line numbered.
std::string numbered_lines(std::size_t bytes) {
  // Whole lines are added until the size is reached, so the result may run a little past it.
  std::string text;
  for (std::size_t line = 0; text.size() < bytes; ++line) text += "line " + std::to_string(line) + " of the stream\n";
  return text;
}

struct Read {
  std::string bytes;
  std::optional<std::string> error;
};

Read read_all(const stdfs::path& file) {
  // Declared before the source, which borrows the descriptor: locals are destroyed in reverse
  // order, so the file closes last.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd.valid());
  safe_extract::XzSource source(fd.get());
  Read read;
  for (std::string_view block = source.next(); !block.empty(); block = source.next()) read.bytes.append(block);
  read.error = source.error();
  return read;
}

// Streams larger than the source's ring of blocks, two streams back to back, and broken ones.
TEST(XzSource, ReadsWholeStreamsAndReportsBrokenOnes) {
  testing::TempDir dir;
  const std::string plain = numbered_lines(6'000'000);
  const std::string packed = xz_of(plain);
  const std::string second = numbered_lines(1000);
  struct Case {
    std::string name;
    std::string file;
    std::string expected;  // what is read before the end or the error
    bool fails;
  };
  // How much comes out ahead of a failure is not fixed, so those cases leave the expected text
  // empty and are checked as a prefix of the plain text. "damaged" overwrites bytes 200 to 5199
  // and keeps the file's length.
  const std::vector<Case> cases = {
      {"one stream", packed, plain, false},
      {"concatenated streams", packed + xz_of(second), plain + second, false},
      {"cut short", packed.substr(0, packed.size() / 2), "", true},
      {"damaged", packed.substr(0, 200) + std::string(5000, '\x55') + packed.substr(5200), "", true},
      {"not xz at all", "plain text, no stream header", "", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const stdfs::path file = dir / "archive.xz";
    testing::write_text(file, test.file);
    const Read read = read_all(file);
    EXPECT_EQ(read.error.has_value(), test.fails) << read.error.value_or("");
    if (test.fails) {
      EXPECT_TRUE(read.error->starts_with("xz: ")) << *read.error;
      EXPECT_LE(read.bytes.size(), plain.size());
      EXPECT_EQ(read.bytes, plain.substr(0, read.bytes.size())) << "what came before the damage is the stream's";
    } else {
      EXPECT_EQ(read.bytes, test.expected);
    }
  }
  testing::write_text(dir / "archive.xz", packed);
  // The source below reads from this same descriptor after the check, and must still deliver data.
  const UniqueFd fd(::open((dir / "archive.xz").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(safe_extract::starts_as_xz(fd.get()));
  // A reader that stops after one block: the source still ends and joins its thread.
  safe_extract::XzSource source(fd.get());
  EXPECT_FALSE(source.next().empty());
}

}  // namespace
}  // namespace qbh
