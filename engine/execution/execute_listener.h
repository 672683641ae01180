#pragma once
// The walk over a parsed EXECUTE batch that builds its items and checks each one: the program
// file exists and can be read, every parameter's placeholder occurs in the program (comments
// aside), and no placeholder is left once the parameters are pasted in. Every diagnostic of an
// item is reported at its EXECUTE keyword and none stops the walk.
#include <vector>

#include "QelvoraExecuteParserBaseListener.h"
#include "execution/execute_item.h"

class TQelExecParseInternal;

class TQelvoraExecuteListener : public QelvoraExecuteParserBaseListener {
 public:
  explicit TQelvoraExecuteListener(TQelExecParseInternal* parser) : parser_(parser) {}

  // Builds one item; a program file that is missing or unreadable gives no item.
  void enterExecute_item(QelvoraExecuteParser::Execute_itemContext* ctx) override;
  void exitExecute_item(QelvoraExecuteParser::Execute_itemContext* ctx) override;

  const std::vector<_execute_item>& items() const { return items_; }

 private:
  TQelExecParseInternal* parser_;  // not owned; reports go through it
  std::vector<_execute_item> items_;
};
