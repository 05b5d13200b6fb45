/*
 * Generates filler bytes of four kinds whose statistics imitate real files, so that compressors
 * find a plausible amount of repetition in them. The constructor prepares a vocabulary and a table
 * of weighted byte values; `make` then picks a recipe by kind: back-references mixed with
 * literals, lines of words, or plain random bytes. Every draw comes from the one `random_` member,
 * so what a call returns depends on the seed and on the calls made before it.
 */
#include "support/synthetic_content.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace qbh::bench {

namespace {

constexpr std::size_t kVocabularyWords = 6000;
constexpr std::size_t kShortestWord = 2;
constexpr std::size_t kWordLengthSpread = 10;
// Twelve bits pick one of 4096 table entries, so one 64-bit random number serves five literals and
// leaves 4 bits unused.
constexpr int kLiteralTableBits = 12;
constexpr std::size_t kLiteralTableSize = std::size_t{1} << kLiteralTableBits;
// Back-references need some history before them to point into.
constexpr std::size_t kMatchHistoryBytes = 64;
constexpr std::size_t kShortestMatch = 4;
constexpr std::size_t kLongestMatch = 64;
// Where a linker's output repeats itself: mostly nearby (instruction sequences, relocation
// entries), sometimes within the section, rarely across the file.
constexpr std::size_t kNearDistance = 4 * 1024;
constexpr std::size_t kSectionDistance = 256 * 1024;
constexpr std::size_t kFarDistance = 8 * 1024 * 1024;
// Out of 100 draws, 70 stay near and 25 within the section; the remaining 5 may reach far.
constexpr unsigned kNearPercent = 70;
constexpr unsigned kSectionPercent = 25;

// Machine code and its tables: many zero bytes, the common x86-64 opcode and prefix bytes, small
// integers, and the letters of symbol names; the rest spread evenly.
struct LiteralWeight {
  int first;
  int last;
  double weight;  // shared by every byte of the range
};
// Ranges may overlap, and their weights add up: zero gets its own 16 plus 39/256 from the last
// range. The weights happen to total 100, but `literal_table` divides by the sum, so they needn't.
constexpr std::array kLiteralWeights{
    LiteralWeight{0x00, 0x00, 16.0}, LiteralWeight{0xFF, 0xFF, 3.0}, LiteralWeight{0x48, 0x48, 3.0},
    LiteralWeight{0x89, 0x89, 2.0},  LiteralWeight{0x8B, 0x8B, 2.0}, LiteralWeight{0xE8, 0xE8, 1.5},
    LiteralWeight{0x0F, 0x0F, 2.0},  LiteralWeight{0x01, 0x1F, 12.0}, LiteralWeight{'a', 'z', 14.0},
    LiteralWeight{'A', 'Z', 4.0},    LiteralWeight{'_', '_', 1.5},  LiteralWeight{0x00, 0xFF, 39.0},
};

constexpr std::array kKeywords{"local", "function", "return", "end", "if", "then", "else", "const",
                               "let", "var", "require", "exports", "module", "this", "true", "false",
                               "null", "nil", "for", "in", "of", "await", "async", "new", "=", "==",
                               "{", "}", "(", ")", "=>", "+", "."};

// Builds a table in which each byte value fills as many slots as its weight deserves, so that a
// uniform index gives a weighted byte. Zero, at about 16.15 of 100, gets 662 of the 4096 slots.
std::vector<std::uint8_t> literal_table() {
  std::array<double, 256> weights{};
  for (const auto& range : kLiteralWeights) {
    const double each = range.weight / static_cast<double>(range.last - range.first + 1);
    for (int byte = range.first; byte <= range.last; ++byte) weights[static_cast<std::size_t>(byte)] += each;
  }
  double total = 0;
  for (const double weight : weights) total += weight;
  std::vector<std::uint8_t> table;
  table.reserve(kLiteralTableSize);
  double carried = 0;
  for (std::size_t byte = 0; byte < weights.size(); ++byte) {
    // The running total is compared with the table's size, so rounding errors don't pile up from
    // byte to byte.
    carried += weights[byte] / total * static_cast<double>(kLiteralTableSize);
    while (static_cast<double>(table.size()) < carried && table.size() < kLiteralTableSize) {
      table.push_back(static_cast<std::uint8_t>(byte));
    }
  }
  while (table.size() < kLiteralTableSize) table.push_back(0);
  return table;
}

}  // namespace

// Gives every doubling of the range about the same chance: between 4 and 64, half the draws fall
// below 16. `low` must be at least 1, as the logarithm of 0 has no finite value.
std::size_t Random::log_uniform(std::size_t low, std::size_t high) {
  if (high <= low) return low;
  // The top 53 bits are what a double holds exactly, giving a value from 0 up to but not including
  // 1.
  const double unit = static_cast<double>(next() >> 11) / static_cast<double>(std::uint64_t{1} << 53);
  const double value = std::exp(std::log(static_cast<double>(low)) +
                                unit * (std::log(static_cast<double>(high)) - std::log(static_cast<double>(low))));
  // Rounding in `exp` and `log` can land just outside the range, and the cast cuts downwards.
  return std::clamp(static_cast<std::size_t>(value), low, high);
}

// Random words take the first 6000 places and the keywords follow; `text` relies on that order to
// tell them apart.
ContentSynth::ContentSynth(std::uint64_t seed) : random_(seed), literal_table_(literal_table()) {
  words_.reserve(kVocabularyWords + kKeywords.size());
  for (std::size_t index = 0; index < kVocabularyWords; ++index) {
    std::string word;
    const std::size_t length = kShortestWord + random_.below(kWordLengthSpread);
    for (std::size_t letter = 0; letter < length; ++letter) word += static_cast<char>('a' + random_.below(26));
    words_.push_back(std::move(word));
  }
  for (const char* keyword : kKeywords) words_.emplace_back(keyword);
}

void ContentSynth::append_binary(std::string& out, std::size_t size, unsigned match_percent, std::size_t literal_run) {
  const std::size_t start = out.size();
  const std::size_t end = start + size;
  out.reserve(end);
  while (out.size() < end) {
    // Counts only what this call has written, so references never reach into bytes that `out` held
    // before.
    const std::size_t have = out.size() - start;
    if (have >= kMatchHistoryBytes && random_.chance(match_percent)) {
      const unsigned reach = static_cast<unsigned>(random_.below(100));
      const std::size_t cap = reach < kNearPercent                     ? kNearDistance
                              : reach < kNearPercent + kSectionPercent ? kSectionDistance
                                                                       : kFarDistance;
      const std::size_t distance = random_.log_uniform(1, std::min(have, cap));
      // Cut at `end`, as the literal run below is, so exactly `size` bytes are added.
      const std::size_t length = std::min(random_.log_uniform(kShortestMatch, kLongestMatch), end - out.size());
      // With distance 2 and length 6, a tail of `ab` is followed by `ababab`.
      const std::size_t from = out.size() - distance;
      // Byte by byte: a reference may overlap what it produces, as in LZ77.
      for (std::size_t offset = 0; offset < length; ++offset) out.push_back(out[from + offset]);
      continue;
    }
    std::size_t run = std::min(1 + random_.below(literal_run), end - out.size());
    while (run > 0) {
      std::uint64_t bits = random_.next();
      for (int taken = 0; taken + kLiteralTableBits <= 64 && run > 0; taken += kLiteralTableBits, --run) {
        out.push_back(static_cast<char>(literal_table_[bits & (kLiteralTableSize - 1)]));
        bits >>= kLiteralTableBits;
      }
    }
  }
}

std::string ContentSynth::text(std::size_t size) {
  std::string text;
  text.reserve(size + 64);
  while (text.size() < size) {
    text.append(random_.below(4) * 2, ' ');
    const std::size_t count = 2 + random_.below(8);
    for (std::size_t index = 0; index < count; ++index) {
      if (index > 0) text += random_.below(5) == 0 ? ", " : " ";
      // Keywords and the commonest words come up far more often than the rest, as in real code.
      const std::size_t pick = random_.chance(30) ? kVocabularyWords + random_.below(kKeywords.size())
                                                  : random_.log_uniform(1, kVocabularyWords) - 1;
      text += words_[pick];
    }
    text += random_.below(3) == 0 ? ";\n" : "\n";
  }
  // The last line usually overshoots and is cut here, possibly within a word.
  text.resize(size);
  return text;
}

std::string ContentSynth::make(ContentKind kind, std::size_t size) {
  // A share of steps, not of bytes: references run from 4 to 64 bytes and literals here from 1 to
  // 12, so references make up more of the output than 45 percent.
  constexpr unsigned kMachineCodeMatchPercent = 45;
  constexpr std::size_t kMachineCodeLiteralRun = 12;
  constexpr unsigned kAssemblyMatchPercent = 40;
  constexpr std::size_t kAssemblyLiteralRun = 16;
  std::string out;
  switch (kind) {
    case ContentKind::machine_code:
      append_binary(out, size, kMachineCodeMatchPercent, kMachineCodeLiteralRun);
      return out;
    case ContentKind::assembly:
      append_binary(out, size, kAssemblyMatchPercent, kAssemblyLiteralRun);
      return out;
    case ContentKind::source:
      return text(size);
    case ContentKind::compressed:
      break;
  }
  // Only `compressed` gets here: evenly random bytes give a compressor nothing to shorten, much
  // like data already packed.
  out.resize(size);
  for (std::size_t at = 0; at < size; at += 8) {
    const std::uint64_t word = random_.next();
    // The second bound handles a size that isn't a multiple of 8: for 10 bytes, the second number
    // supplies only two.
    for (std::size_t byte = 0; byte < 8 && at + byte < size; ++byte) {
      out[at + byte] = static_cast<char>((word >> (byte * 8)) & 0xFF);
    }
  }
  return out;
}

}  // namespace qbh::bench
