#pragma once
// The five built-in question sets the user can load into the whitelist quiz, as read-only data of
// the program. A multiple-choice question holds its correct answer as its first option; the quiz
// shows the options in a fresh order each time, so they are stored as given.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/record_fields.hpp"
#include "discord_bot/db/records.hpp"

namespace qbh::discord_bot {

inline constexpr const char* kPresetNotFound = "Preset '{}' not found";

struct QuizPresetQuestion {
  std::string question_type;
  std::string question_ar;
  std::vector<std::string> options;
  std::string correct_answer;
  std::vector<std::string> keywords;
  // No preset question has one.
  std::optional<std::string> question_en;
};

struct QuizPreset {
  std::string id;
  std::string name_ar;
  std::string name_en;
  std::vector<QuizPresetQuestion> questions;
};

// What the interface lists of a preset; its keys are camelCase, unlike the database's rows.
struct QuizPresetSummary {
  std::string id;
  std::string name_ar;
  std::string name_en;
  std::int32_t question_count = 0;

  static auto fields() {
    using R = QuizPresetSummary;
    return std::tuple{field("id", &R::id), field("nameAr", &R::name_ar), field("nameEn", &R::name_en),
                      field("questionCount", &R::question_count)};
  }
};

// The five, always in the same order.
const std::vector<QuizPreset>& quiz_presets();

// The preset whose id is exactly `id` (case counts), or none.
const QuizPreset* find_quiz_preset(std::string_view id);

std::vector<QuizPresetSummary> quiz_preset_summaries();

}  // namespace qbh::discord_bot
