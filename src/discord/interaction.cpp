/*
 * Decodes an interaction's JSON into an Interaction. Interaction::from_json reads the ids, type
 * and token, then the optional member, user and message, and last hands `data` to the reader that
 * fits the type. Those readers return a Result, and the first error is passed straight up, so a
 * caller gets a whole interaction or none. Form fields are the lenient part: entries of an
 * unexpected shape are skipped.
 */
#include "discord/interaction.hpp"

#include "core/json_decode.hpp"

namespace qbh::discord {

namespace {

// Sub-command nesting is at most two levels in Discord; more is not one of its payloads.
constexpr int kMaxOptionDepth = 3;

// Recurses once for each nested `options` list, starting at depth 0. For a sub-command group the
// group is at depth 0, its sub-command at 1 and the actual arguments at 2; a list at depth 3 is
// still read and one at depth 4 is refused, which bounds the recursion. A null list counts as
// empty.
Result<std::vector<CommandOptionValue>> read_options(const Json& list, int depth) {
  std::vector<CommandOptionValue> out;
  if (list.is_null()) return out;
  if (!list.is_array()) return make_error("interaction options are not a list");
  if (depth > kMaxOptionDepth) return make_error("interaction options nest too deeply");
  for (const auto& item : list) {
    json_decode::RecordReader reader(item, "option");
    CommandOptionValue option;
    option.name = reader.required<std::string>("name");
    option.type = reader.required<int>("type");
    // The reader notes a failure instead of returning it, so this check has to come before name
    // and type are relied on.
    if (reader.error()) return *reader.error();
    // Kept as raw JSON because its type depends on the option: text, number or boolean. The
    // handler converts it.
    if (const auto value = item.find("value"); value != item.end()) option.value = *value;
    if (const auto nested = item.find("options"); nested != item.end()) {
      auto children = read_options(*nested, depth + 1);
      if (!children) return std::move(children).take_error();
      option.options = std::move(*children);
    }
    out.push_back(std::move(option));
  }
  return out;
}

// Fills `out` from one map of the resolved objects, where T supplies from_json. An absent or null
// map succeeds and leaves `out` untouched; one bad key or record fails the whole interaction.
template <typename T>
Result<void> read_resolved_map(const Json& resolved, const char* key, std::map<Snowflake, T>& out) {
  const auto found = resolved.find(key);
  if (found == resolved.end() || found->is_null()) return success();
  if (!found->is_object()) return make_error("resolved `{}` is not an object", key);
  for (const auto& [id_text, value] : found->items()) {
    const auto id = Snowflake::parse(id_text);
    if (!id) return make_error("resolved `{}` has a key that is not an id", key);
    Json record = value;
    // Resolved members carry no user and no id of their own; channels and roles carry their id.
    auto item = T::from_json(record);
    if (!item) return std::move(item).take_error();
    // The id comes from the map's key, not from the record, which lets a member be matched to its
    // user. If two keys parse to the same id, emplace keeps the first.
    out.emplace(*id, std::move(*item));
  }
  return success();
}

// Serves both commands and autocomplete. Only the name is required: a missing id leaves the
// default Snowflake, and a missing type counts as 1.
Result<CommandData> read_command(const Json& data) {
  CommandData command;
  if (const auto id = data.find("id"); id != data.end()) {
    auto parsed = Snowflake::from_json(*id);
    if (!parsed) return std::move(parsed).take_error();
    command.id = *parsed;
  }
  json_decode::RecordReader reader(data, "command");
  command.name = reader.required<std::string>("name");
  command.type = reader.optional<int>("type").value_or(1);
  if (reader.error()) return *reader.error();
  if (const auto options = data.find("options"); options != data.end()) {
    auto parsed = read_options(*options, 0);
    if (!parsed) return std::move(parsed).take_error();
    command.options = std::move(*parsed);
  }
  // A `resolved` that is not an object is ignored, but a wrongly typed map inside it is an error.
  if (const auto resolved = data.find("resolved"); resolved != data.end() && resolved->is_object()) {
    if (auto r = read_resolved_map(*resolved, "users", command.resolved.users); !r) return std::move(r).take_error();
    if (auto r = read_resolved_map(*resolved, "members", command.resolved.members); !r) return std::move(r).take_error();
    if (auto r = read_resolved_map(*resolved, "roles", command.resolved.roles); !r) return std::move(r).take_error();
    if (auto r = read_resolved_map(*resolved, "channels", command.resolved.channels); !r) return std::move(r).take_error();
  }
  return command;
}

Result<ComponentData> read_component(const Json& data) {
  json_decode::RecordReader reader(data, "component");
  ComponentData component;
  component.custom_id = reader.required<std::string>("custom_id");
  component.component_type = reader.required<int>("component_type");
  // A button click brings no values, so a missing list becomes an empty one.
  component.values = reader.optional<std::vector<std::string>>("values").value_or(std::vector<std::string>{});
  if (reader.error()) return *reader.error();
  return component;
}

// A form's fields sit in action rows, or in label components (one field each) in the newer layout.
void read_text_input(const Json& field, ModalSubmitData& modal) {
  // value() throws on JSON that is not an object, so is_object must be tested first.
  if (!field.is_object() || field.value("type", 0) != component_types::kTextInput) return;
  const auto id = field.find("custom_id");
  const auto value = field.find("value");
  if (id == field.end() || !id->is_string()) return;
  // An input without a string value is recorded as empty text, so ModalSubmitData::value can tell
  // a blank field (pointer to an empty string) from one the form lacked (null).
  modal.values.emplace_back(id->get<std::string>(), value != field.end() && value->is_string() ? value->get<std::string>() : "");
}

// Requires only custom_id; without a component list the result simply has no values. Fields are
// appended as they are met, which keeps the form's order.
Result<ModalSubmitData> read_modal(const Json& data) {
  json_decode::RecordReader reader(data, "modal");
  ModalSubmitData modal;
  modal.custom_id = reader.required<std::string>("custom_id");
  if (reader.error()) return *reader.error();
  const auto rows = data.find("components");
  if (rows == data.end() || !rows->is_array()) return modal;
  for (const auto& row : *rows) {
    if (!row.is_object()) continue;
    // The layout is told by the key present, not by the row's type: `components` holds a list of
    // fields, `component` a single one. A form mixing both is read in one pass.
    if (const auto inner = row.find("components"); inner != row.end() && inner->is_array()) {
      for (const auto& field : *inner) read_text_input(field, modal);
    }
    if (const auto field = row.find("component"); field != row.end()) read_text_input(*field, modal);
  }
  return modal;
}

}  // namespace

// Linear search that returns the first match. The pointer refers into `values`, so it must not
// outlive this object or a change to that list.
const std::string* ModalSubmitData::value(std::string_view input_id) const {
  for (const auto& [id, text] : values) {
    if (id == input_id) return &text;
  }
  return nullptr;
}

Result<Interaction> Interaction::from_json(const Json& value) {
  if (!value.is_object()) return make_error("interaction is not an object");
  Interaction interaction;
  // Treats an absent or null id as unset, not as an error, so guild_id can be missing in a DM.
  // Only a malformed id fails here; the two mandatory ids are checked for presence after the
  // calls.
  const auto read_id = [&](const char* key, std::optional<Snowflake>& out) -> Result<void> {
    const auto found = value.find(key);
    if (found == value.end() || found->is_null()) return success();
    auto read = Snowflake::from_json(*found);
    if (!read) return make_error("interaction `{}`: {}", key, read.error());
    out = *read;
    return success();
  };
  std::optional<Snowflake> id;
  std::optional<Snowflake> application;
  if (auto r = read_id("id", id); !r) return std::move(r).take_error();
  if (auto r = read_id("application_id", application); !r) return std::move(r).take_error();
  if (auto r = read_id("guild_id", interaction.guild_id); !r) return std::move(r).take_error();
  if (auto r = read_id("channel_id", interaction.channel_id); !r) return std::move(r).take_error();
  if (!id || !application) return make_error("interaction without `id` or `application_id`");
  interaction.id = *id;
  interaction.application_id = *application;
  json_decode::RecordReader reader(value, "interaction");
  const int type = reader.required<int>("type");
  interaction.token = reader.required<std::string>("token");
  if (reader.error()) return *reader.error();
  // Must precede the cast: the enum names 1 to 5, and a 6 would become a value that no branch
  // below handles.
  if (type < 1 || type > 5) return make_error("interaction of unknown type {}", type);
  interaction.type = static_cast<InteractionType>(type);
  if (const auto member = value.find("member"); member != value.end() && !member->is_null()) {
    auto parsed = Member::from_json(*member);
    if (!parsed) return std::move(parsed).take_error();
    interaction.member = std::move(*parsed);
  }
  if (const auto user = value.find("user"); user != value.end() && !user->is_null()) {
    auto parsed = User::from_json(*user);
    if (!parsed) return std::move(parsed).take_error();
    interaction.user = std::move(*parsed);
  }
  if (const auto message = value.find("message"); message != value.end() && !message->is_null()) {
    auto parsed = Message::from_json(*message);
    if (!parsed) return std::move(parsed).take_error();
    interaction.message = std::move(*parsed);
  }
  const auto data = value.find("data");
  // Without an object in `data`, command, component and modal stay unset whatever the type says,
  // so handlers must test the optional and not just the type. At most one of the three is set, and
  // a ping's data is not read.
  if (data != value.end() && data->is_object()) {
    if (interaction.type == InteractionType::application_command || interaction.type == InteractionType::autocomplete) {
      auto command = read_command(*data);
      if (!command) return std::move(command).take_error();
      interaction.command = std::move(*command);
    } else if (interaction.type == InteractionType::message_component) {
      auto component = read_component(*data);
      if (!component) return std::move(component).take_error();
      interaction.component = std::move(*component);
    } else if (interaction.type == InteractionType::modal_submit) {
      auto modal = read_modal(*data);
      if (!modal) return std::move(modal).take_error();
      interaction.modal = std::move(*modal);
    }
  }
  return interaction;
}

// Prefers the member's user and falls back to the top-level one, also when a member came without a
// user. Returns null if neither exists; otherwise the pointer lives only as long as this
// interaction keeps that member or user.
const User* Interaction::invoker() const {
  if (member && member->user) return &*member->user;
  if (user) return &*user;
  return nullptr;
}

}  // namespace qbh::discord
