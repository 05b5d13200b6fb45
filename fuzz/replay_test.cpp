// Every seed and every input that once broke a target, fed through the target's entry point
// without libFuzzer: a fault that was mended stays mended.
#include "support/fuzz_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace qbh::fuzz {
namespace {

namespace stdfs = std::filesystem;

const stdfs::path kFuzzDir = QBH_FUZZ_DIR;

// The seeds of corpus/NAME/ and the inputs kept in regressions/NAME/, in name order.
std::vector<stdfs::path> inputs_of(const std::string& target, const char* kind) {
  std::vector<stdfs::path> files;
  const stdfs::path folder = kFuzzDir / kind / target;
  std::error_code error;
  for (stdfs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::uint8_t> read_bytes(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> target_names() {
  std::vector<std::string> names;
  for (const auto& target : all_targets()) names.emplace_back(target.name);
  return names;
}

class Replay : public ::testing::TestWithParam<std::string> {};

TEST_P(Replay, EverySeedAndRegressionInput) {
  const auto& targets = all_targets();
  const auto target = std::find_if(targets.begin(), targets.end(), [](const NamedTarget& t) { return t.name == GetParam(); });
  ASSERT_NE(target, targets.end());
  const auto seeds = inputs_of(GetParam(), "corpus");
  EXPECT_FALSE(seeds.empty()) << "fuzz/corpus/" << GetParam() << "/ holds no seed";
  auto files = seeds;
  const auto regressions = inputs_of(GetParam(), "regressions");
  files.insert(files.end(), regressions.begin(), regressions.end());
  for (const auto& file : files) {
    // A broken property ends the process; this line names the input that did it.
    std::fprintf(stderr, "replaying %s\n", file.c_str());
    const auto bytes = read_bytes(file);
    target->run(Input(bytes.data(), bytes.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(target_names()),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });

// An input folder whose name matches no target would never be replayed.
TEST(ReplayFolders, EveryFolderBelongsToATarget) {
  const auto names = target_names();
  const std::set<std::string> known(names.begin(), names.end());
  for (const char* kind : {"corpus", "regressions"}) {
    std::error_code error;
    for (stdfs::directory_iterator it(kFuzzDir / kind, error), end; !error && it != end; it.increment(error)) {
      EXPECT_TRUE(known.count(it->path().filename().string()) == 1) << it->path() << " names no fuzz target";
    }
  }
}

}  // namespace
}  // namespace qbh::fuzz
