#pragma once
// The codes a saved number's SAVE clause assumed for the records without a value (no MISSING or
// NOTAPP given: -1 and -2, warnings SW_0160 and SW_0170). Read back from the file, a valid value
// equal to one of them would count as missing or not applicable. The values are watched as they
// are saved; where one takes an assumed code, the complete file is written again with that code
// replaced by one that no value uses, chosen as the conversion chooses a stand-in code
// (qel::standInCode).
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

class TQelDefine;

class TQelSavedCodes {
 public:
  // Which of the DEFINE's codes were assumed.
  TQelSavedCodes(bool missing, bool notapp) : watchMissing_(missing), watchNotapp_(notapp) {}

  // Before the first record: the codes of `define` that its records without a value are saved as.
  void init(const TQelDefine& define);
  // A record saved with a valid value (as the file holds it).
  void valid(double value) {
    if (value == missing_ || value == notapp_) [[unlikely]] {
      taken();  // kept apart from the coded records when the file is written again
      clashed_ = clashed_ || value == watchedMissing_ || value == watchedNotapp_;
    }
    ++rows_;
  }
  // A record saved as the code of its state.
  void coded() { ++rows_; }
  // Whether a valid value took an assumed code.
  bool clashed() const { return clashed_; }

  // The codes a saved file holds.
  struct Codes {
    std::optional<double> missing;
    std::optional<double> notapp;
  };
  // Writes the complete saved file open at descriptor `from` (one INT64 or DOUBLE column, a value
  // per record) again into descriptor `to` (both taken, and closed), with each assumed code that
  // a valid value took replaced by one outside the range of the valid values; the codes it then
  // holds, and in `note` what was replaced ("its assumed MISSING code [-1] is the value of 202
  // records: ..."). Values that leave no such code throw qel::exception naming the file as
  // `shown` and the clash, and so does a file `to` that cannot be written (the system's reason;
  // its close is checked).
  Codes replace(int from, int to, const std::string& shown, std::string& note) const;

 private:
  static constexpr double kUnwatched = std::numeric_limits<double>::quiet_NaN();  // equals no value

  void taken();

  bool watchMissing_;
  bool watchNotapp_;
  std::optional<double> missing_;  // the DEFINE's codes, as saved
  std::optional<double> notapp_;
  double watchedMissing_ = kUnwatched;  // an assumed code, or NaN
  double watchedNotapp_ = kUnwatched;
  int64_t rows_ = 0;
  std::vector<bool> takenRows_;  // records whose valid value equals one of the codes; empty while none does
  bool clashed_ = false;         // a valid value equals an assumed code
};
