#pragma once
// How each result set of a console query is read. The console's client runs with results sent
// unconverted, so it prints every string in hexadecimal and the values are read back byte for byte;
// but the user's own SQL may switch the session's result character set (SET NAMES), and the sets
// printed after that hold strings as text and binary columns in the client's hexadecimal, which must
// not be decoded. So each set is read by what was in force when its statement ran: the client's XML
// names the statement that printed each set, and the statements before it are followed. Where that
// can't be known, a set counts as printed as it is: a text is never decoded.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbh::database {

// What a statement does to the session's result character set.
enum class ResultsEffect {
  none,
  to_unconverted,  // SET NAMES binary and its kin: strings print in hexadecimal again
  to_converted,    // a known switch to a character set, or to NULL (results in each column's own)
  unknown,         // it may switch (a procedure, a prepared statement, a form not followed here)
};

// Whether `text` holds a word through which a statement could switch the result character set; with
// none, every set of the text was printed unconverted.
bool may_switch_results(std::string_view text);
ResultsEffect results_effect(std::string_view statement);

class ResultReadings {
 public:
  // Every set of a run whose statements are our own (the table view's page).
  static ResultReadings all_unconverted();
  // The sets of a run given `input` on its standard input: the user's `query` and what the console
  // adds after it (statements of its own, which never switch).
  ResultReadings(std::string_view query, std::string_view input);

  // Whether the next set, printed for `statement`, was printed unconverted (its strings in
  // hexadecimal). Asked for every set, in output order.
  bool next_set_unconverted(std::string_view statement);

 private:
  ResultReadings() = default;
  void pass(std::size_t statement);

  bool followed_all_ = true;  // no statement may switch: nothing to follow
  std::optional<std::vector<std::string>> statements_;
  std::size_t next_ = 0;      // where the next set's statement is looked for
  std::size_t applied_ = 0;   // statements before this one have had their effect
  bool unconverted_ = true;
};

}  // namespace qbh::database
