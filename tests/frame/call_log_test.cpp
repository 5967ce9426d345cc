/*
 * Tests the optional log of failed calls in three steps: reading the setting that turns it on,
 * deciding from the pool's last message whether a call failed, and writing the line. SetMessage
 * links the last two, since it notes on the pool the number that CallFailed and WriteCallLog go
 * by.
 */
#include "frame/call_log.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/messages.h"
#include "tests/fakes/fake_host.h"

namespace voq {
namespace {

using testing::FakeOutput;
using testing::FakePool;

// The whole value has to match apart from case: a trailing blank, as in "stderr ", leaves the log
// off.
TEST(ReadCallLog, StandardErrorInAnyCaseAloneLogs) {
  struct Case {
    const char* value;
    CallLog wanted;
  };
  for (const Case& c : {Case{nullptr, CallLog::kOff}, Case{"", CallLog::kOff}, Case{"stderr", CallLog::kStandardError},
                        Case{"STDERR", CallLog::kStandardError}, Case{"stderr ", CallLog::kOff},
                        Case{"stdout", CallLog::kOff}, Case{"1", CallLog::kOff}})
    EXPECT_EQ(ReadCallLog(c.value), c.wanted) << (c.value ? c.value : "(unset)");
}

// Which outcomes count as a failure: the last message a call set, by its
// return code; none set, none logged.
TEST(CallFailed, TheLastMessagesCodeOfFourOrMore) {
  struct Case {
    int message;  // -1: none set
    bool failed;
  };
  // The numbers are put on the pool directly, without SetMessage. That is how 44, which has no
  // message of its own, can be tried: it does not count as a failure.
  for (const Case& c : {Case{-1, false}, Case{kMsgOk, false}, Case{kMsgLoaded, false},
                        Case{kMsgParseAlreadyCalled, true}, Case{kMsgCountSaveFailed, true},
                        Case{kMsgUtilsBadOption, true}, Case{kMsgShortOnMemory, true}, Case{kMsgTooManyFields, true},
                        Case{44, false}}) {
    FakePool pool;
    pool.last_message = c.message;
    EXPECT_EQ(CallFailed(pool), c.failed) << c.message;
  }
}

TEST(SetMessage, NotesTheMessageOnItsPool) {
  FakePool pool;
  SetMessage(pool, kMsgUtilsBadOption, "-Q");
  EXPECT_EQ(pool.last_message, kMsgUtilsBadOption);
  SetMessage(pool, 47);  // outside both tables: message 28 is what is set
  EXPECT_EQ(pool.last_message, kMsgSystemError);
  // A later success replaces the failure noted before it, so only the outcome of the last message
  // remains.
  SetMessage(pool, kMsgOk);
  EXPECT_EQ(pool.last_message, kMsgOk);
}

TEST(WriteCallLog, OneLineWithTheFunctionTheIdAndTheTextAsSet) {
  struct Case {
    int message;
    std::string insert;
    std::string line;
  };
  // In the second case the four control bytes each become "?", while the zero byte ends the insert
  // and leaves no mark. In the third, "Stem " takes 5 of the kLongestLoggedText bytes, which
  // leaves that many less 5 for the x's; the dots come on top of the limit.
  const Case cases[] = {
      {kMsgTooManyFields, "2000", "voqserv: VOQParse: VOQPAR055E The form data has more than 2000 elements.\n"},
      // A line end, a tab or a zero byte of an argument keeps the line one line.
      {kMsgStemInvalid, std::string("A\r\nB\t\x7f", 6) + std::string(1, '\0'),
       "voqserv: VOQParse: VOQVOQ041E Invalid stem \"A??B??\" specified\n"},
      {kMsgStemTooLong, std::string(3000, 'x'),
       "voqserv: VOQParse: VOQVOQ040E Stem " + std::string(kLongestLoggedText - 5, 'x') + "...\n"},
  };
  for (const Case& c : cases) {
    FakePool pool;
    SetMessage(pool, c.message, c.insert);
    FakeOutput log;
    WriteCallLog("VOQParse", pool, log);
    EXPECT_EQ(log.text(), c.line);
    // Equal sizes mean that no part of the line was still waiting for a flush.
    EXPECT_EQ(log.flushed, log.text().size());
    EXPECT_EQ(pool.outstanding, 0);
  }
}

TEST(WriteCallLog, TheTablesTextWhenTheVariableCannotBeRead) {
  FakePool pool;
  SetMessage(pool, kMsgUtilsNeedsArgument);
  // Set after SetMessage, so that the number is noted on the pool and only reading the text back
  // fails.
  pool.fail_fetch = true;
  FakeOutput log;
  WriteCallLog("VOQUtils", pool, log);
  EXPECT_EQ(log.text(), "voqserv: VOQUtils: VOQUTI021E VOQUtils requires at least one argument.\n");
}

}  // namespace
}  // namespace voq
