#pragma once
// Repeatable file contents whose compressibility and decoder work resemble real files: machine code
// and .NET assemblies (literals from a skewed byte table and back-references at short and long
// distances, as a linker's output has), source and data text (a shared vocabulary, so that a solid
// archive finds the same words across thousands of small files), and already compressed assets.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::bench {

// xorshift64*: fast and repeatable; the same seed gives the same corpus on every machine.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed == 0 ? 1 : seed) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  std::size_t below(std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(next() % bound); }
  // Log-uniform in [low, high]: many small values, a few large, as file sizes are.
  std::size_t log_uniform(std::size_t low, std::size_t high);
  bool chance(unsigned percent) { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

enum class ContentKind {
  machine_code,  // ELF programs and shared libraries
  assembly,      // .NET assemblies: denser in tables and strings
  source,        // JavaScript, Lua, JSON, Markdown
  compressed,    // PNG, WOFF2, gzip: incompressible
};

class ContentSynth {
 public:
  explicit ContentSynth(std::uint64_t seed);
  // Exactly `size` bytes of the kind.
  std::string make(ContentKind kind, std::size_t size);
  // A line-oriented text of about `size` bytes from the shared vocabulary (configuration, scripts).
  std::string text(std::size_t size);

 private:
  void append_binary(std::string& out, std::size_t size, unsigned match_percent, std::size_t literal_run);
  Random random_;
  std::vector<std::string> words_;
  std::vector<std::uint8_t> literal_table_;
};

}  // namespace qbh::bench
