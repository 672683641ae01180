#include <gtest/gtest.h>

#include "foundation/errors_listener.h"
#include "foundation/exception.h"

TEST(Exception, TextAndCode) {
  qel::exception plain("plain");
  EXPECT_STREQ(plain.what(), "plain");
  EXPECT_EQ(plain.code, 0);

  qel::exception coded(8, "file [x] not found");
  EXPECT_STREQ(coded.what(), "file [x] not found");
  EXPECT_EQ(coded.code, 8);

  qel::exception copied(std::runtime_error("from runtime"));
  EXPECT_STREQ(copied.what(), "from runtime");
  EXPECT_EQ(copied.code, 0);

  try {
    throw qel::exception(3, "x");
  } catch (const std::runtime_error& e) {  // hosts catch it as a standard error too
    EXPECT_STREQ(e.what(), "x");
  }
}

// qxprocess and every tool judge a failure by its type: a file a finished run could not write
// is status 4, whatever code it carries, a run its host cancelled 5; anything not named is a
// fault of the engine.
TEST(Exception, ExitStatusOfEachKind) {
  const qel::unwritten_exception unwritten(qel::SE_0100, {"file [t.csv] cannot be written"});
  const struct {
    const std::exception& error;
    qel::eExitStatus status;
  } cases[] = {
      {qel::compiler_exception(), qel::ES_COMPILE},
      {qel::datasource_exception("data file [x] cannot be read"), qel::ES_INPUT},
      {unwritten, qel::ES_UNWRITTEN},
      {qel::cancelled_exception(), qel::ES_CANCELLED},
      {qel::dataset_exception("detail"), qel::ES_INTERNAL},
      {qel::exception(3, "x"), qel::ES_INTERNAL},
      {std::runtime_error("x"), qel::ES_INTERNAL},
  };
  for (const auto& c : cases) EXPECT_EQ(qel::exitStatusOf(c.error), c.status) << c.error.what();
  EXPECT_EQ(static_cast<int>(qel::ES_UNWRITTEN), 4);
  EXPECT_EQ(static_cast<int>(qel::ES_CANCELLED), 5);
}

TEST(ValidationContext, ValidUntilAnError) {
  _validation_context ctx;
  EXPECT_TRUE(ctx.valid());
  ctx.add_warning("w1");
  ctx.add_warning("w2");
  EXPECT_TRUE(ctx.valid());
  ctx.add_error("e1");
  EXPECT_FALSE(ctx.valid());
  EXPECT_EQ(ctx.errors(), std::vector<std::string>{"e1"});
  EXPECT_EQ(ctx.warnings(), (std::vector<std::string>{"w1", "w2"}));
  ctx.errors().clear();  // the lists are the caller's to change
  EXPECT_TRUE(ctx.valid());
}

TEST(ErrorsListener, KeepsEveryEntryInOrder) {
  auto listener = qel::makeDefaultErrorListener();
  ASSERT_TRUE(listener);
  EXPECT_FALSE(listener->hasErrors());
  EXPECT_FALSE(listener->hasWarnings());

  TQelVqlErrorsListener& base = *listener;  // the compiler reports through the base
  base.addWarning(qel::SW_0010, "w", 1, 2);
  EXPECT_FALSE(base.hasErrors());
  EXPECT_TRUE(base.hasWarnings());

  base.addError(qel::SE_0100, "line 3:4 variable [v] not found", 3, 4);
  base.addError(qel::SE_0100, "line 3:4 variable [v] not found", 3, 4);
  base.addError(qel::SE_0000, "", UINT64_MAX, 0);
  ASSERT_EQ(listener->errors().size(), 3u);
  const auto& e = listener->errors()[0];
  EXPECT_EQ(e.code, qel::SE_0100);
  EXPECT_EQ(e.line, 3u);
  EXPECT_EQ(e.column, 4u);
  EXPECT_EQ(e.message, "line 3:4 variable [v] not found");
  EXPECT_EQ(listener->errors()[1].message, e.message);  // duplicates are kept
  EXPECT_EQ(listener->errors()[2].line, UINT64_MAX);
  ASSERT_EQ(listener->warnings().size(), 1u);
  EXPECT_EQ(listener->warnings()[0].code, qel::SW_0010);

  base.reset();
  EXPECT_FALSE(base.hasErrors());
  EXPECT_FALSE(base.hasWarnings());
  EXPECT_TRUE(listener->errors().empty());
  EXPECT_TRUE(listener->warnings().empty());
}
