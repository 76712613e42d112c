/*
 * Tests the command-line helpers: ParseTime reads either the fixed "YYYY-MM-DDTHH:MM:SSZ" form or
 * the word "now" into a TimeValue, and FormatTime writes that same text back. Malformed,
 * impossible and out-of-range texts fail with a one-line message and leave the output untouched.
 * Arguments holds the words of a command line. Commands take the options they know through
 * TakeFlag, TakeValue and TakeTimeOption, and Finish then throws UsageError for any word still
 * left, so Finish belongs after every take.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

namespace orbiscape::cli {
namespace {

TEST(CliOptions, ParsesTimes) {
  struct Case {
    const char* text;
    TimeValue time;
  };
  // TimeValue counts seconds from 1904-01-01T00:00:00Z: from 1904 to 2000 there are 96 years with
  // 24 leap days, so 35064 days; 35064 * 86400 + 12 * 3600 = 3029572800 for 2000-01-01T12:00:00Z.
  const Case cases[] = {
      {"1904-01-01T00:00:00Z", 0},
      {"2000-01-01T12:00:00Z", 3029572800u},
      {"2000-02-29T23:59:59Z", 3034713599u},
      {"2040-02-06T06:28:15Z", kLastTimeValue},
      {"now", 12345},  // the given present moment
  };
  // Each text except "now" must come back unchanged from FormatTime; "now" is left out because it
  // parses to the given present moment, 12345, not to a date.
  for (const Case& c : cases) {
    TimeValue t = 0;
    std::string error;
    // The second argument is the present moment that "now" stands for.
    EXPECT_TRUE(ParseTime(c.text, 12345, &t, &error)) << c.text << ": " << error;
    EXPECT_EQ(t, c.time) << c.text;
    if (std::string(c.text) != "now") {
      EXPECT_EQ(FormatTime(t), c.text);
    }
  }
}

TEST(CliOptions, RejectsMalformedAndOutOfRangeTimes) {
  struct Case {
    const char* text;
    const char* reason;  // a part of the message
  };
  const Case cases[] = {
      {"", "expected YYYY-MM-DDTHH:MM:SSZ"},
      {"2000-01-01", "expected YYYY-MM-DDTHH:MM:SSZ"},
      {"2000-01-01T12:00:00", "expected YYYY-MM-DDTHH:MM:SSZ"},
      {"2000-01-01 12:00:00Z", "expected YYYY-MM-DDTHH:MM:SSZ"},
      {"2000-1-01T12:00:00Z", "expected YYYY-MM-DDTHH:MM:SSZ"},
      {"2000-01-01T12:00:00+01", "expected YYYY-MM-DDTHH:MM:SSZ"},
      {"+200-01-01T12:00:00Z", "expected YYYY-MM-DDTHH:MM:SSZ"},
      {"NOW", "expected YYYY-MM-DDTHH:MM:SSZ"},
      {"2001-02-29T00:00:00Z", "no such date"},
      {"2000-13-01T00:00:00Z", "no such date"},
      {"2000-04-31T00:00:00Z", "no such date"},
      {"2000-01-01T24:00:00Z", "no such date"},
      {"2000-01-01T12:60:00Z", "no such date"},
      {"2000-01-01T12:00:60Z", "no such date"},
      {"1903-12-31T23:59:59Z", "outside the supported range"},
      {"2040-02-06T06:28:16Z", "outside the supported range"},
      {"9999-12-31T23:59:59Z", "outside the supported range"},
  };
  for (const Case& c : cases) {
    // A value that no text parses to, so the test can check that a failure leaves the output
    // unchanged.
    TimeValue t = 77;
    std::string error;
    EXPECT_FALSE(ParseTime(c.text, 0, &t, &error)) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
    // Messages are single lines, so the command-line program can print each one as one line of
    // stderr.
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(t, 77u);
  }
}

TEST(CliOptions, CommandsTakeTheirOptionsAndTheRestIsRejected) {
  // "--zoom=2" is the name=value form, which a command that never asks for --zoom should leave
  // behind.
  Arguments args({"--ephemeris", "--time", "2000-01-01T12:00:00Z", "--zoom=2"});
  EXPECT_TRUE(args.Has("--ephemeris"));
  EXPECT_FALSE(args.Has("--output"));
  // TakeFlag answers true and removes the flag, so Has would now be false and Finish will not
  // report it.
  EXPECT_TRUE(args.TakeFlag("--ephemeris"));
  EXPECT_EQ(TakeTimeOption(args), 3029572800u);
  // Finish names a leftover word exactly as it was written, "=2" included.
  try {
    args.Finish();
    ADD_FAILURE() << "the unknown option passed";
  } catch (const UsageError& e) {
    EXPECT_STREQ(e.what(), "unknown option --zoom=2");
  }
  std::string zoom;
  // Finish does not consume what it reports: the option can still be taken after the throw, and
  // the value after '=' is split off.
  EXPECT_TRUE(args.TakeValue("--zoom", &zoom));
  EXPECT_EQ(zoom, "2");
  EXPECT_NO_THROW(args.Finish());
}

TEST(CliOptions, UsageErrors) {
  using Step = void (*)(Arguments&);
  struct Case {
    std::vector<std::string> args;
    Step step;
    const char* message;
  };
  std::string value;
  // Each case builds fresh Arguments and runs one step that must throw. An option word after
  // --time is not taken as its value, and "--time=now" together with "--time now" counts as two
  // uses.
  const Case cases[] = {
      {{"--time"}, [](Arguments& a) { TakeTimeOption(a); }, "--time needs a value"},
      {{"--time", "--ephemeris"}, [](Arguments& a) { TakeTimeOption(a); }, "--time needs a value"},
      {{"--time", "x"}, [](Arguments& a) { TakeTimeOption(a); }, "invalid --time \"x\""},
      {{"--time=now", "--time", "now"}, [](Arguments& a) { TakeTimeOption(a); }, "--time is given more than once"},
      {{"--ephemeris=1"}, [](Arguments& a) { a.TakeFlag("--ephemeris"); }, "--ephemeris takes no value"},
      {{"stray"}, [](Arguments& a) { a.Finish(); }, "unexpected argument stray"},
  };
  for (const Case& c : cases) {
    Arguments args(c.args);
    try {
      c.step(args);
      ADD_FAILURE() << c.message << ": no error";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Absent options are simply absent; "now" is the default time.
  Arguments none(std::vector<std::string>{});
  EXPECT_FALSE(none.TakeFlag("--invert"));
  EXPECT_FALSE(none.TakeValue("--time", &value));
  // The default time is read from the clock when TakeTimeOption runs, so it can only be compared
  // to CurrentTime within a couple of seconds.
  EXPECT_NEAR(static_cast<double>(TakeTimeOption(none)), static_cast<double>(CurrentTime()), 2);
}

}  // namespace
}  // namespace orbiscape::cli
