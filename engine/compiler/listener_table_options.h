#pragma once
// The options of one TABLE command compiled into one of its outputs: the options record that
// travels with the output (title, decimals, filter text, styles, output and graph files, weight,
// sort, save file and parameters, disclosure control), the output's setters for tally, weight
// and disclosure control, the compiled FILTER, and the operands of TALLY, WEIGHT and SDC. A
// command that makes several outputs has its options compiled once per output, by a fresh
// object each time. Options are taken in the order written; a repeated option overwrites.
#include <cstdint>
#include <string>
#include <vector>

#include "QelvoraVqlParser.h"

class TQelDictionary;
class TQelEntity;
class TQelOutputInternal;
class TQelVariable;
class TQelVqlParseInternal;
struct TQelOutputConfig;

// The operand of a TALLY or WEIGHT: an option's, or the RUNDEF weight.
struct TQelWeightOperand {
  int32_t source = 0;                // 1 a variable, 2 an entity, 3 a number, 4 the SDC variable
  std::string name;                  // as written; "sdc" for SDCVAR
  TQelVariable* variable = nullptr;  // source 1
  TQelEntity* entity = nullptr;      // source 2
  double value = -1.0;               // source 3
};

class QelvoraVqlListenerTableOptions {
 public:
  QelvoraVqlListenerTableOptions(TQelDictionary* dictionary, TQelVqlParseInternal* parser)
      : dictionary_(dictionary), parser_(parser) {}

  // When the command makes several outputs, the running number (from 1) of this one, which
  // SAVE puts into the file name; 0 for a command of one output.
  void setOutputNumber(int32_t number) { outputNumber_ = number; }

  // Compiles the options into the output, after the output has its kind, name, variables and
  // lowest entity. The quantile classes stored by the QUANTILE kind survive. Returns true.
  bool parse(const std::vector<QelvoraVqlParser::Table_optionsContext*>& options, TQelOutputInternal* output,
             QelvoraVqlParser::Table_itemContext* item);

  // The tokens of the context's source interval, comments included, each followed by a blank,
  // then trimmed: "a>=5" gives "a >= 5".
  static std::string print_filter(antlr4::TokenStream* tokens, antlr4::ParserRuleContext* context);

  // The operand of a TALLY or WEIGHT as written: SDCVAR, a number, an entity (a plain name that
  // names one) or a variable. False after reporting a name that names no single variable
  // (name.*: SE_0230 at `at`) or that the look-up refused.
  bool weightOperand(antlr4::tree::TerminalNode* sdcvar, QelvoraVqlParser::NumeroContext* number,
                     QelvoraVqlParser::VariableContext* variable, TQelWeightOperand& operand, antlr4::Token* at);

  // The disclosure-control method of an SDC option or RUNDEF item: its STRING as written, quotes
  // included, or the configured method when it has none. A method that no algorithm is
  // registered under is SE_1012, at the STRING or else at `at`.
  std::string sdcMethod(antlr4::tree::TerminalNode* text, antlr4::Token* at);

  // TALLY (`tally`) or WEIGHT by the operand, into the output and into `record`; diagnostics at
  // `at`. False when the processing of the options must end (SE_0108).
  bool tallyWeight(bool tally, TQelWeightOperand operand, TQelOutputInternal* output, TQelOutputConfig& record,
                   antlr4::Token* at);

 private:
  // Each returns false when the processing of the options ends.
  void filter(QelvoraVqlParser::Filter_clauseContext* option, TQelOutputInternal* output, TQelOutputConfig& record,
              antlr4::Token* at);
  bool tallyWeightOption(QelvoraVqlParser::Tally_weight_optionContext* option, TQelOutputInternal* output,
                         TQelOutputConfig& record, antlr4::Token* at);
  bool sdc(QelvoraVqlParser::Sdc_optionContext* option, TQelOutputInternal* output, TQelOutputConfig& record,
           antlr4::Token* at);
  void outputFile(QelvoraVqlParser::Outputfile_optionContext* option, TQelOutputConfig& record);
  void outputGraph(QelvoraVqlParser::Outputgraph_optionContext* option, TQelOutputConfig& record);
  void save(QelvoraVqlParser::Tab_save_optionContext* option, TQelOutputInternal* output, TQelOutputConfig& record,
            antlr4::Token* at);
  bool sort(QelvoraVqlParser::Sort_optionContext* option, TQelOutputInternal* output, TQelOutputConfig& record,
            antlr4::Token* at);

  TQelDictionary* dictionary_;    // not owned
  TQelVqlParseInternal* parser_;  // not owned
  int32_t outputNumber_ = 0;
};
