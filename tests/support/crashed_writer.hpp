#pragma once
// What a writer killed in the middle of a crash-safe write leaves: its temporary file beside the
// target, written and never moved into place. Made by a real child process that dies by SIGKILL.
#include <filesystem>
#include <string>

namespace qbh::testing {

// Answers the temporary file's path; a failure fails the test and answers an empty path.
std::filesystem::path crash_while_writing(const std::filesystem::path& target, const std::string& content);

}  // namespace qbh::testing
