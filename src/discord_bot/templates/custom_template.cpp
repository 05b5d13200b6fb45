/*
 * Converts guild templates between JSON and the record types, leaving the field work to the shared
 * record helpers. Text from outside enters through read_custom_template, which parses it and
 * passes the root value to CustomTemplateData::from_json; an error from either step goes back to
 * the caller.
 */
#include "discord_bot/templates/custom_template.hpp"

#include "core/json_parse.hpp"

namespace qbh::discord_bot {

Result<CustomTemplatePermission> CustomTemplatePermission::from_json(const Json& value) {
  return decode_record<CustomTemplatePermission>(value, "CustomTemplatePermission");
}

Result<CustomTemplateChannel> CustomTemplateChannel::from_json(const Json& value) {
  return decode_record<CustomTemplateChannel>(value, "CustomTemplateChannel");
}

Result<CustomTemplateCategory> CustomTemplateCategory::from_json(const Json& value) {
  return decode_record<CustomTemplateCategory>(value, "CustomTemplateCategory");
}

Result<CustomTemplateRole> CustomTemplateRole::from_json(const Json& value) {
  return decode_record<CustomTemplateRole>(value, "CustomTemplateRole");
}

Result<CustomTemplateData> CustomTemplateData::from_json(const Json& value) {
  return decode_record<CustomTemplateData>(value, "CustomTemplateData");
}

Json custom_template_json(const CustomTemplateData& data) { return encode_record(data); }

Result<CustomTemplateData> read_custom_template(std::string_view text) {
  json_parse::Options options;
  // Repeated keys are refused by this parse, not by from_json, so a caller that decodes a Json
  // value of its own does not get that check.
  options.duplicates = json_parse::DuplicateMembers::refuse_anywhere;
  auto parsed = json_parse::parse(text, options);
  if (!parsed) return std::move(parsed).take_error();
  return CustomTemplateData::from_json(*parsed);
}

}  // namespace qbh::discord_bot
